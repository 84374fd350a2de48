// SRTP both ways: what we protect an independent libsrtp2 context opens, and
// what it protects we open; wrong keys and tampering are refused.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "rtptrans/QxsTransportRecords.h"
#include "srtp_session.h"
#include "test_table.h"

using namespace rtptrans;

namespace
{
std::vector<uint8_t> Key(size_t n, uint8_t seed)
{
    std::vector<uint8_t> k(n);
    for (size_t i = 0; i < n; ++i)
        k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

std::vector<uint8_t> RtpPacket(uint16_t seq)
{
    std::vector<uint8_t> p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x10, 0, 0xde, 0xad, 0xbe, 0xef};
    for (int i = 0; i < 100; ++i)
        p.push_back(static_cast<uint8_t>(i));
    return p;
}

// A plain libsrtp2 context, set up the way any other endpoint would.
struct RawSrtp
{
    srtp_t ctx = nullptr;
    RawSrtp(uint32_t suite, std::vector<uint8_t> key, bool outbound)
    {
        srtp_init();
        srtp_policy_t pol;
        std::memset(&pol, 0, sizeof(pol));
        switch (suite)
        {
        case QXS_SRTP_AES_CM_128_HMAC_SHA1_80: srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp); break;
        case QXS_SRTP_AES_CM_128_HMAC_SHA1_32: srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&pol.rtp); break;
        case QXS_SRTP_AES_256_CM_HMAC_SHA1_80: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&pol.rtp); break;
        default: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&pol.rtp); break;
        }
        if (suite == QXS_SRTP_AES_256_CM_HMAC_SHA1_80 || suite == QXS_SRTP_AES_256_CM_HMAC_SHA1_32)
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&pol.rtcp);
        else
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
        pol.key = key.data();
        pol.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        pol.window_size = 128;
        EXPECT_EQ(srtp_create(&ctx, &pol), srtp_err_status_ok);
    }
    ~RawSrtp() { srtp_dealloc(ctx); }
};
} // namespace

TEST(SrtpSession, EachSuiteInteroperatesBothWays)
{
    const struct
    {
        uint32_t suite;
        size_t keyLen;
        size_t tag;
    } cases[] = {{QXS_SRTP_AES_CM_128_HMAC_SHA1_80, 30, 10},
                 {QXS_SRTP_AES_CM_128_HMAC_SHA1_32, 30, 4},
                 {QXS_SRTP_AES_256_CM_HMAC_SHA1_80, 46, 10},
                 {QXS_SRTP_AES_256_CM_HMAC_SHA1_32, 46, 4}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ASSERT_EQ(SrtpKeyLength(c.suite), c.keyLen);
        const auto key = Key(c.keyLen, 3);
        SrtpSession ours_out, ours_in;
        ASSERT_TRUE(ours_out.Init(c.suite, key.data(), key.size(), true));
        ASSERT_TRUE(ours_in.Init(c.suite, key.data(), key.size(), false));
        RawSrtp raw_in(c.suite, key, false), raw_out(c.suite, key, true);

        // Ours -> theirs.
        auto plain = RtpPacket(1);
        std::vector<uint8_t> buf(plain.begin(), plain.end());
        buf.resize(plain.size() + SrtpSession::kMaxTrailer);
        size_t len = plain.size();
        ASSERT_TRUE(ours_out.ProtectRtp(buf.data(), len, buf.size()));
        EXPECT_EQ(len, plain.size() + c.tag);
        EXPECT_NE(0, std::memcmp(buf.data() + 12, plain.data() + 12, 100)) << "payload left in the clear";
        int n = static_cast<int>(len);
        ASSERT_EQ(srtp_unprotect(raw_in.ctx, buf.data(), &n), srtp_err_status_ok);
        ASSERT_EQ(static_cast<size_t>(n), plain.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), plain.data(), plain.size()));

        // Theirs -> ours.
        plain = RtpPacket(2);
        buf.assign(plain.begin(), plain.end());
        buf.resize(plain.size() + SrtpSession::kMaxTrailer);
        n = static_cast<int>(plain.size());
        ASSERT_EQ(srtp_protect(raw_out.ctx, buf.data(), &n), srtp_err_status_ok);
        len = static_cast<size_t>(n);
        ASSERT_TRUE(ours_in.UnprotectRtp(buf.data(), len));
        ASSERT_EQ(len, plain.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), plain.data(), plain.size()));
    }
}

TEST(SrtpSession, RtcpRoundTripAndTamperingRefused)
{
    const auto key = Key(30, 9);
    SrtpSession out, in;
    ASSERT_TRUE(out.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), key.size(), true));
    ASSERT_TRUE(in.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), key.size(), false));
    std::vector<uint8_t> rr = {0x80, 201, 0, 1, 1, 2, 3, 4};
    std::vector<uint8_t> buf(rr);
    buf.resize(200);
    size_t len = rr.size();
    ASSERT_TRUE(out.ProtectRtcp(buf.data(), len, buf.size()));
    std::vector<uint8_t> tampered(buf.begin(), buf.begin() + len);
    tampered[6] ^= 1;
    size_t tlen = tampered.size();
    EXPECT_FALSE(in.UnprotectRtcp(tampered.data(), tlen));
    ASSERT_TRUE(in.UnprotectRtcp(buf.data(), len));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), rr);
}

TEST(SrtpSession, WrongKeyReplayAndBadSetUpRefused)
{
    const auto key = Key(30, 1), other = Key(30, 2);
    SrtpSession out, wrong, in;
    ASSERT_TRUE(out.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), key.size(), true));
    ASSERT_TRUE(wrong.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, other.data(), other.size(), false));
    ASSERT_TRUE(in.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), key.size(), false));
    auto p = RtpPacket(5);
    p.resize(p.size() + SrtpSession::kMaxTrailer);
    size_t len = 112;
    ASSERT_TRUE(out.ProtectRtp(p.data(), len, p.size()));
    auto copy = p;
    size_t clen = len;
    EXPECT_FALSE(wrong.UnprotectRtp(copy.data(), clen));
    copy = p;
    clen = len;
    ASSERT_TRUE(in.UnprotectRtp(copy.data(), clen));
    copy = p;
    clen = len;
    EXPECT_FALSE(in.UnprotectRtp(copy.data(), clen)) << "replayed packet accepted";

    SrtpSession bad;
    EXPECT_FALSE(bad.Init(QXS_SRTP_AES_CM_128_HMAC_SHA1_80, key.data(), 29, true)) << "short key";
    EXPECT_FALSE(bad.Init(QXS_SRTP_AES_256_CM_HMAC_SHA1_80, key.data(), 30, true)) << "128-bit key for a 256 suite";
    EXPECT_FALSE(bad.Init(5, key.data(), 30, true)) << "unknown suite";
    EXPECT_FALSE(bad.Init(QXS_SRTP_NONE, key.data(), 30, true));
    EXPECT_FALSE(bad.Active());
    size_t small = 112;
    auto q = RtpPacket(6);
    EXPECT_FALSE(out.ProtectRtp(q.data(), small, q.size())) << "no room for the tag";
}
