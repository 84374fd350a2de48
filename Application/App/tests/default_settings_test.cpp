// What a fresh install offers: the shipped account settings merged into an
// empty profile are what the SIP offer and the H.323 capabilities are built
// from, codecs in order of preference; a profile of an older build gets them
// too, and the user's own values stay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LogicConfigSync.h"
#include "ZIZIniFile.h"
#include "cu_sdp.h"
#include "h323_caps.h"
#include "h323_config.h"
#include "h323_endpoint.h"
#include "sdp_fixture.h"
#include "sip_cfg.h"
#include "sip_phone_ctx.h"
#include "test_root_ready.h"

namespace
{
const std::string kBundle = CONFCLIENT_SHIPPED_DEFAULTS;

// An empty application root (no configuration yet), as a new user has.
void emptyProfile()
{
    std::error_code ignored;
    for (const char* sub : {"/config", "/data", "/phone"})
        std::filesystem::remove_all(testRoot() + sub, ignored);
    ASSERT_EQ(mkdir((testRoot() + "/config").c_str(), 0700), 0);
}

std::string withoutCr(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

std::string userValue(const char* file, const char* section, const char* key)
{
    const iniFile ini{chConstStringT<char>((testRoot() + "/config/" + file).c_str())};
    return ini.GetTextValue(phraseConstStringA(section), phraseConstStringA(key), chConstStringT<char>("(none)")).c_str();
}

// Reads the SIP account of a fresh profile through the stack's own reader and
// builds the call offer from it. This test reads account.ini through the
// settings store; it is the only test here that does (the store keeps a
// document once loaded).
TEST(ShippedDefaults, FreshProfileOffersTheShippedCodecsInOrderOnSipAndH323)
{
    ASSERT_TRUE(g_bRootReady);
    emptyProfile();
    SyncConfig(kBundle.c_str(), testRoot().c_str(), "ABC123");

    // SIP: the account's lists as the stack reads them, and the offer.
    auto line = std::make_unique<line_cfg>();
    memset(line.get(), 0, sizeof(line_cfg));
    cfg_server_read_line_cfg(line.get(), 0);
    const struct
    {
        const char* name;
        int payload;
        int rate;
    } audio[] = {{"G722", 9, 8000}, {"PCMU", 0, 8000}, {"PCMA", 8, 8000}}, video[] = {{"H264", 96, 90000}, {"H263", 34, 90000}};
    for (size_t i = 0; i < std::size(audio); ++i)
    {
        SCOPED_TRACE(audio[i].name);
        EXPECT_STREQ(line->audio_codecs[i].payload_type, audio[i].name);
        EXPECT_EQ(line->audio_codecs[i].rtpmap, audio[i].payload);
        EXPECT_EQ(line->audio_codecs[i].samplerate, audio[i].rate);
    }
    EXPECT_STREQ(line->audio_codecs[std::size(audio)].payload_type, "");
    for (size_t i = 0; i < std::size(video); ++i)
    {
        SCOPED_TRACE(video[i].name);
        EXPECT_STREQ(line->video_codecs[i].payload_type, video[i].name);
        EXPECT_EQ(line->video_codecs[i].rtpmap, video[i].payload);
        EXPECT_EQ(line->video_codecs[i].samplerate, video[i].rate);
    }
    EXPECT_EQ(line->dtmf_type, 1) << "telephone events";
    EXPECT_EQ(line->dtmf_payload, 101);

    phone_cfg phone{};
    cu_ua_t ua;
    ua.line = [&line](int) { return line.get(); };
    ua.phone = &phone;
    nat_ctx_t nat{};
    call_neg_t neg{};
    neg.nat = &nat;
    neg.local_port[LOCAL_AUDIO_PORT] = 11780;
    neg.local_port[LOCAL_VIDEO_PORT] = 11782;
    snprintf(neg.sdp_ip, sizeof(neg.sdp_ip), "192.0.2.10");
    sip_stack_external_info_set_video_capacity(1);
    cu_sdp_t* sdp = nullptr;
    ASSERT_EQ(cs_create_local_sdp(&ua, 0, 1, 1, &neg, &sdp), 0);
    const std::string body = withoutCr(printSdp(sdp->msg));
    cu_sdp_free(sdp);
    for (const char* expected : {"m=audio 11780 RTP/AVP 9 0 8 101\n",
                                 "a=rtpmap:9 G722/8000\na=rtpmap:0 PCMU/8000\n"
                                 "a=rtpmap:8 PCMA/8000\n",
                                 "a=rtpmap:101 telephone-event/8000\n", "m=video 11782 RTP/AVP 96 97 34\n",
                                 "a=rtpmap:96 H264/90000\n", "a=rtpmap:97 H264/90000\n",
                                 "a=rtpmap:34 H263/90000\n", "packetization-mode=1", "packetization-mode=0"})
        EXPECT_NE(body.find(expected), std::string::npos) << expected << " in\n" << body;

    // H.323: the same codecs, in the same order, as capabilities.
    h323_endpoint_free();
    H323ResetCodecsForTest();
    h323_capabilities().Clear();
    auto h323 = std::make_unique<_H323LineCfg>();
    cfg_get_codec_special(h323->audio, 0);
    cfg_get_codec_special(h323->video, 1);
    for (size_t i = 0; i < std::size(audio); ++i)
    {
        SCOPED_TRACE(audio[i].name);
        EXPECT_STREQ(h323->audio[i].name, audio[i].name);
        EXPECT_EQ(h323->audio[i].payload_type, audio[i].payload);
    }
    for (size_t i = 0; i < std::size(video); ++i)
        EXPECT_STREQ(h323->video[i].name, video[i].name) << i;
    H323CodecsRegister(h323.get());
    H323LineCfgChange(h323.get());
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_AUDIO),
              (std::vector<std::string>{"G.722-64k", "G.711-uLaw-64k", "G.711-ALaw-64k"}));
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_VIDEO), (std::vector<std::string>{"H.264-1080BP", "H.263-720"}));
    h323_capabilities().Clear();
    H323ResetCodecsForTest();
    h323_endpoint_free();
}

// An account made by an older build has no codec keys: the upgrade gives it
// the shipped lists and keeps everything the user set.
TEST(ShippedDefaults, OlderProfileGetsTheCodecsAndKeepsItsOwnSettings)
{
    ASSERT_TRUE(g_bRootReady);
    emptyProfile();
    testFolder::writeAll(testRoot() + "/config/system.ini", "[Version]\nProductVersion = 0.0.1\n");
    testFolder::writeAll(testRoot() + "/config/account.ini",
                         "[1]\nenable = 1\nuser_name = carol\nsip_server.1.address = 192.0.2.7\ndtmf.type = 2\n");
    testFolder::writeAll(testRoot() + "/config/account_h323.ini", "[gk_server]\n1.address = 192.0.2.8\n");
    SyncConfig(kBundle.c_str(), testRoot().c_str(), "ABC123");

    const struct
    {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"account.ini", "1", "user_name", "carol"},
        {"account.ini", "1", "sip_server.1.address", "192.0.2.7"},
        {"account.ini", "1", "dtmf.type", "2"}, // the user's choice stays
        {"account.ini", "1", "codec.1.payload_type", "G722"},
        {"account.ini", "1", "codec.3.payload_type", "PCMA"},
        {"account.ini", "1", "video.1.payload_type", "H264"},
        {"account.ini", "17", "codec.2.payload_type", "PCMU"},
        {"account_h323.ini", "gk_server", "1.address", "192.0.2.8"},
        {"account_h323.ini", "Audio", "0.payload_type", "G722"},
        {"account_h323.ini", "Video", "1.payload_type", "H263"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " [" + c.section + "] " + c.key);
        EXPECT_EQ(userValue(c.file, c.section, c.key), c.value);
    }
    // The same version again changes nothing the user set since.
    iniFile user{chConstStringT<char>((testRoot() + "/config/account.ini").c_str())};
    user.SetTextValue(phraseConstStringA("1"), phraseConstStringA("codec.1.enable"), phraseConstStringA("0"));
    ASSERT_TRUE(user.SaveToFile(chConstStringT<char>((testRoot() + "/config/account.ini").c_str())));
    SyncConfig(kBundle.c_str(), testRoot().c_str(), "ABC123");
    EXPECT_EQ(userValue("account.ini", "1", "codec.1.enable"), "0");
}
} // namespace
