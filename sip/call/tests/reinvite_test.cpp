// The SDES key refresh of a re-INVITE: each medium's first key line gets the
// next tag and a fresh key of the same length; suite, lifetime and MKI stay.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cu_call_ctl.h"
#include "cu_sdp.h"

namespace
{
std::string body(const std::string& audioCrypto, const std::string& videoCrypto)
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                    "m=audio 4000 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    if (!audioCrypto.empty())
        s += "a=crypto:" + audioCrypto + "\r\n";
    s += "m=video 4002 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\n";
    if (!videoCrypto.empty())
        s += "a=crypto:" + videoCrypto + "\r\n";
    return s;
}

std::string crypto(const cu_sdp_t* sdp, int media)
{
    const sdp_attribute_t* a = cu_media_attr(sdp->media(media), "crypto");
    return a && a->a_att_value ? a->a_att_value : "";
}
} // namespace

TEST(KeyRefresh, NextTagFreshKeySameSuiteAndTail)
{
    const std::string key(40, 'A');
    struct Case
    {
        const char* name;
        std::string before;
        std::string tagSuite;  // expected before " inline:"
        std::string tail;      // expected after the key
    } cases[] = {
        {"lifetime and MKI", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31|1:1", "2 AES_CM_128_HMAC_SHA1_80",
         "|2^31|1:1"},
        {"key only", "7 AES_CM_128_HMAC_SHA1_32 inline:" + key, "8 AES_CM_128_HMAC_SHA1_32", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cu_sdp_t* sdp = cu_sdp_parse(body(c.before, "").c_str());
        ASSERT_NE(sdp, nullptr);
        ASSERT_TRUE(cu_refresh_sdes_keys(sdp));
        const std::string after = crypto(sdp, 0);
        const std::regex shape(c.tagSuite + " inline:([A-Za-z0-9+/]{40})" + std::regex_replace(c.tail, std::regex(R"([\^|])"), R"(\$&)"));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(after, m, shape)) << after;
        EXPECT_NE(m[1].str(), key) << "a new key";
        cu_sdp_free(sdp);
    }
}

TEST(KeyRefresh, EveryMediumOnlyItsFirstLineAndNoneWithoutKeys)
{
    const std::string key(40, 'B');
    cu_sdp_t* sdp = cu_sdp_parse(body("1 AES_CM_128_HMAC_SHA1_80 inline:" + key, "3 AES_CM_128_HMAC_SHA1_80 inline:" + key).c_str());
    ASSERT_NE(sdp, nullptr);
    cu_media_add_attr(sdp->media(0), "crypto", ("2 AES_CM_128_HMAC_SHA1_32 inline:" + key).c_str());
    ASSERT_TRUE(cu_refresh_sdes_keys(sdp));
    EXPECT_EQ(0u, crypto(sdp, 0).rfind("2 AES_CM_128_HMAC_SHA1_80 inline:", 0));
    EXPECT_EQ(0u, crypto(sdp, 1).rfind("4 AES_CM_128_HMAC_SHA1_80 inline:", 0));
    EXPECT_NE(crypto(sdp, 0).substr(33), crypto(sdp, 1).substr(33)) << "each line its own key";
    const sdp_attribute_t* second = static_cast<sdp_attribute_t*>(osip_list_get(&sdp->media(0)->a_attributes, 2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ("2 AES_CM_128_HMAC_SHA1_32 inline:" + key, second->a_att_value) << "only the first line changes";
    cu_sdp_free(sdp);

    cu_sdp_t* plain = cu_sdp_parse(body("", "").c_str());
    ASSERT_TRUE(cu_refresh_sdes_keys(plain));
    EXPECT_EQ("", crypto(plain, 0));
    cu_sdp_free(plain);
}
