// libsrtp2 opened by hand: the process's library protects and checks packets
// (the failure paths: ondemand's tests).
#include "srtplib/srtp_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace srtplib
{

// A packet protected by one session is taken by another with the same key,
// and refused once a byte of it changed.
TEST(SrtpLibraryTest, TheProcessLibraryProtectsAndChecksPackets)
{
    const SrtpLibrary* srtp = Srtp();
    ASSERT_NE(nullptr, srtp) << SrtpLibraryError();
    EXPECT_TRUE(SrtpLibraryError().empty());
    unsigned char key[SRTP_MAX_KEY_LEN];
    for (unsigned i = 0; i < sizeof key; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    srtp_t sessions[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i)
    {
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp->set_rtp_default(&policy.rtp);
        srtp->set_rtp_default(&policy.rtcp);
        policy.key = key;
        policy.ssrc.type = i == 0 ? ssrc_any_outbound : ssrc_any_inbound;
        policy.window_size = 128;
        ASSERT_EQ(srtp_err_status_ok, srtp->create(&sessions[i], &policy));
    }
    // Version 2, payload type 0, sequence 1, time stamp 160, SSRC 0x11223344.
    std::vector<uint8_t> packet = {0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa0, 0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < 160; ++i)
        packet.push_back(static_cast<uint8_t>(i));
    const std::vector<uint8_t> plain = packet;
    packet.resize(plain.size() + SRTP_MAX_TRAILER_LEN);
    int len = static_cast<int>(plain.size());
    ASSERT_EQ(srtp_err_status_ok, srtp->protect(sessions[0], packet.data(), &len));
    EXPECT_EQ(static_cast<int>(plain.size()) + 10, len); // the 80-bit tag
    std::vector<uint8_t> damaged(packet.begin(), packet.begin() + len);
    damaged[20] ^= 1;
    int damagedLen = len;
    EXPECT_NE(srtp_err_status_ok, srtp->unprotect(sessions[1], damaged.data(), &damagedLen));
    ASSERT_EQ(srtp_err_status_ok, srtp->unprotect(sessions[1], packet.data(), &len));
    packet.resize(static_cast<size_t>(len));
    EXPECT_EQ(plain, packet);
    for (srtp_t s : sessions)
        EXPECT_EQ(srtp_err_status_ok, srtp->dealloc(s));
}
} // namespace srtplib
