#include <pj/types.h>
#include <pj/util.h>

#include <gtest/gtest.h>

#include <string>

namespace {
std::string hex(const pj_uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(Hashes, KnownVectors)
{
    pj_uint8_t d[20];
    // RFC 2202, test case 2.
    pj_hmac_sha1((const pj_uint8_t*)"what do ya want for nothing?", 28, (const pj_uint8_t*)"Jefe", 4, d);
    EXPECT_EQ(hex(d, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // The same digest fed in pieces.
    pj_hmac_sha1_context ctx;
    pj_hmac_sha1_init(&ctx, (const pj_uint8_t*)"Jefe", 4);
    pj_hmac_sha1_update(&ctx, (const pj_uint8_t*)"what do ya ", 11);
    pj_hmac_sha1_update(&ctx, (const pj_uint8_t*)"want for nothing?", 17);
    pj_uint8_t d2[20];
    pj_hmac_sha1_final(&ctx, d2);
    EXPECT_EQ(hex(d2, 20), hex(d, 20));

    pj_md5_context md5;
    pj_md5_init(&md5);
    pj_md5_update(&md5, (const pj_uint8_t*)"abc", 3);
    pj_md5_final(&md5, d);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");

    EXPECT_EQ(pj_crc32_calc((const pj_uint8_t*)"123456789", 9), 0xCBF43926u);
}

TEST(Base64, RoundTripsAndRefusesBadInput)
{
    struct Case
    {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        char out[32];
        int len = sizeof out;
        ASSERT_EQ(pj_base64_encode((const pj_uint8_t*)c.plain, (int)std::strlen(c.plain), out, &len), PJ_SUCCESS);
        EXPECT_EQ(std::string(out, len), c.coded);
        pj_uint8_t back[32];
        int blen = sizeof back;
        pj_str_t in = pj_str(c.coded);
        ASSERT_EQ(pj_base64_decode(&in, back, &blen), PJ_SUCCESS);
        EXPECT_EQ(std::string((char*)back, blen), c.plain);
    }
    pj_uint8_t back[8];
    int blen = sizeof back;
    pj_str_t bad = pj_str("Zm9*");
    EXPECT_EQ(pj_base64_decode(&bad, back, &blen), PJ_EINVAL);
    char small[3];
    int slen = sizeof small;
    EXPECT_EQ(pj_base64_encode((const pj_uint8_t*)"foo", 3, small, &slen), PJ_ETOOSMALL);
}

TEST(StatusText, KnownCodesAndUnregisteredSpacesAsNumbers)
{
    char buf[80];
    pj_str_t t = pj_strerror(PJ_EGONE, buf, sizeof buf);
    EXPECT_NE(std::string(t.ptr, t.slen).find("PJ_EGONE"), std::string::npos);
    t = pj_strerror(370030, buf, sizeof buf);
    EXPECT_EQ(std::string(t.ptr, t.slen), "Unknown error 370030");
}
} // namespace
