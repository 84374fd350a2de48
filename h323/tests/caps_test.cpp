// Capabilities from the line block, the options and the codec definitions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "h323_caps.h"
#include "h323_endpoint.h"

namespace
{
void entry(_H323CodecCfg& e, const char* name, int rate = 8000, const char* para = "", int pt = 0)
{
    memset(&e, 0, sizeof(e));
    snprintf(e.name, sizeof(e.name), "%s", name);
    e.sample_rate = rate;
    e.payload_type = pt;
    snprintf(e.para, sizeof(e.para), "%s", para);
}

class CapsTest : public ::testing::Test
{
protected:
    // A fresh endpoint each time: one that another test initialised registers
    // no codecs, and the options of an earlier test would stay set.
    void SetUp() override
    {
        h323_endpoint_free();
        H323ResetCodecsForTest();
        h323_capabilities().Clear();
        line = std::make_unique<_H323LineCfg>();
        H323CodecsRegister(line.get());
    }
    void TearDown() override
    {
        h323_capabilities().Clear();
        H323ResetCodecsForTest();
        h323_endpoint_free();
    }
    std::unique_ptr<_H323LineCfg> line;
};

TEST_F(CapsTest, AudioFormsOneAlternativeSetWithG7221At32kHzAsG7221C)
{
    entry(line->audio[0], "PCMU");
    entry(line->audio[1], "G7221", 32000, "bitrate=32000");
    entry(line->audio[2], "OPUS");
    entry(line->audio[3], "G7221", 32000);
    entry(line->audio[4], "G722", 16000);
    H323LineCfgChange(line.get());
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_AUDIO),
              (std::vector<std::string>{"G.711-uLaw-64k", "G.722.1c", "G.722-64k"}));
    std::set<int> sets;
    for (const H323CapEntry& e : h323_capabilities().Entries())
        if (e.mainType == H323_MAIN_AUDIO)
            sets.insert(e.simultaneous);
    EXPECT_EQ(sets.size(), 1u);
    EXPECT_EQ(H323SetCapability(0, kH323NewSet, "OPUS", ""), -1);
}

TEST_F(CapsTest, G7221NamesFollowTheBitRate)
{
    entry(line->audio[0], "G7221", 16000);
    H323LineCfgChange(line.get());
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_AUDIO), (std::vector<std::string>{"G.722.1-24k"}));
    entry(line->audio[0], "G7221", 16000, "bitrate=32000");
    H323LineCfgChange(line.get());
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_AUDIO), (std::vector<std::string>{"G.722.1-32k"}));
}

TEST_F(CapsTest, HighProfileIsAnnouncedBeforeBaseline)
{
    entry(line->video[0], "H264", 90000, "profile=64");
    entry(line->video[1], "H264", 90000, "profile=8");
    H323LineCfgChange(line.get());
    EXPECT_STREQ(line->video[0].para, "profile=8");
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_VIDEO),
              (std::vector<std::string>{"H.264-1080HP", "H.264-1080BP"}));
}

TEST_F(CapsTest, NonCodecCapabilitiesFollowThePhoneBlock)
{
    entry(line->video[0], "H263");
    H323LineCfgChange(line.get());
    _H323PhoneCfg phone{};
    phone.h239_enable = 1;
    phone.fecc_enable = 1;
    phone.user_cap_enable = 0;
    h323_endpoint().nackCap_ = 1;
    H323CapsUpdate(&phone);
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_EXTENDED_VIDEO), (std::vector<std::string>{"H.263-720-H239"}));
    EXPECT_EQ(h323_capabilities().Names(H323_MAIN_DATA), (std::vector<std::string>{"H.224"}));
    EXPECT_TRUE(h323_capabilities().Names(H323_MAIN_USER_INPUT).empty());
    int nack = 0;
    for (const H323CapEntry& e : h323_capabilities().Entries())
        nack += e.name == "GenericControl" && e.data == std::string("\x26\x00\x0d\x05\x01", 5);
    EXPECT_EQ(nack, 1);
    h323_endpoint().nackCap_ = 0;
}

TEST_F(CapsTest, OptionsApplyRangesRatesAndTypeOfService)
{
    H323EndPointUA& ep = h323_endpoint();
    H323SetOptions(13, 50250, 50348);
    EXPECT_EQ(ep.rtpMin_, 0) << "a range below 100 ports is refused";
    H323SetOptions(13, 50250, 50349);
    EXPECT_EQ(ep.udpMax_, 50299);
    EXPECT_EQ(ep.rtpMin_, 50300);
    EXPECT_EQ(ep.rtpMax_, 50349);
    H323SetOptions(13, 50499, 50250);
    EXPECT_EQ(ep.rtpMax_, 50349);
    H323SetOptions(20, 46);
    EXPECT_EQ(ep.tos_, 184);
    H323SetOptions(8, 2048000, 1000000);
    EXPECT_EQ(ep.GetInitialBandwidth(), 960000u);
    EXPECT_EQ(H323SetOptions(99), 0);
}

TEST_F(CapsTest, APhoneChangeAppliesTheCallRatesAndSkipsAnUnchangedBlock)
{
    _H323PhoneCfg phone{};
    phone.max_callout_bitrate = 1024000;
    phone.max_callin_bitrate = 1536000;
    phone.min_udp_port = 50250;
    phone.max_udp_port = 50499;
    H323PhoneCfgChange(nullptr, &phone);
    EXPECT_EQ(h323_endpoint().maxOut_, 1024000);
    EXPECT_EQ(h323_endpoint().maxIn_, 1536000);
    _H323PhoneCfg other = phone;
    other.max_callin_bitrate = 640000;
    H323PhoneCfgChange(&phone, &phone);
    EXPECT_EQ(h323_endpoint().maxIn_, 1536000);
    H323PhoneCfgChange(&phone, &other);
    EXPECT_EQ(h323_endpoint().maxIn_, 640000);
}

TEST_F(CapsTest, PayloadTypesOfTheCodecDefinitions)
{
    EXPECT_EQ(H323CodecPayload("H.264-1080HP"), 98);
    EXPECT_EQ(H323CodecPayload("H.265-1080HP"), 99);
    EXPECT_EQ(H323CodecPayload("G.722.1-24k"), 122);
    EXPECT_EQ(H323CodecPayload("G.722.1c"), 123);
    EXPECT_EQ(H323CodecPayload("AAC-LC"), 124);
    EXPECT_EQ(H323CodecPayload("H.263-720"), 34);
    SetVideoCodecPara("H264", 1, 109);
    EXPECT_EQ(H323CodecPayload("H.264-720HP-H239"), 109);
    SetAudioCodecPara("G722", 1, 100);
    EXPECT_EQ(H323CodecPayload("G.722-64k"), 9);
    unsigned n = 0;
    GetH264PlunginCodecDef(&n);
    EXPECT_EQ(n, 32u);
    GetH263PlunginCodecDef(&n);
    EXPECT_EQ(n, 12u);
    GetH265PlunginCodecDef(&n);
    EXPECT_EQ(n, 4u);
    GetAudioPlunginCodecDef(&n);
    EXPECT_EQ(n, 14u);
}

TEST(Camera, ActionsAndLevels)
{
    EXPECT_EQ(H323CameraActionOf(0xC0, 0, 0, 0), 1);
    EXPECT_EQ(H323CameraActionOf(0x80, 0x30, 0, 0), 0) << "pan wins";
    EXPECT_EQ(H323CameraActionOf(0, 0, 0x0C, 0), 5);
    EXPECT_EQ(H323CameraActionOf(0, 0, 0, 0), -1);
    EXPECT_EQ(H323H241FromLevelIdc(31), 71);
    EXPECT_EQ(H323LevelIdcFromH241(85), 40);
    EXPECT_EQ(H323LevelIdcFromH241(19), 0);
}

TEST(PartyName, AliasesAndAddresses)
{
    const struct
    {
        const char* party;
        bool gk;
        const char* alias;
        const char* address;
    } cases[] = {
        {"10.0.0.5##8001", false, "8001", "10.0.0.5"}, {"1002", true, "1002", ""},
        {"10.1.1.1:1720", false, "", "10.1.1.1:1720"}, {"bob@10.1.1.1", false, "bob", "10.1.1.1"},
        {"h323:1002", true, "1002", ""},                {"1002", false, "", "1002"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.party);
        std::string alias, address;
        EXPECT_TRUE(ParsePartyName(c.party, c.gk, alias, address));
        EXPECT_EQ(alias, c.alias);
        EXPECT_EQ(address, c.address);
    }
    std::string a, b;
    EXPECT_FALSE(ParsePartyName("", true, a, b));
}
} // namespace

namespace
{
TEST(CodecDefinitions, ControlsHandOutTheOptionTables)
{
    unsigned n = 0;
    const H323CodecDef* audio = GetAudioPlunginCodecDef(&n);
    auto tableOf = [](const H323CodecDef& def) {
        const H323CodecOptionTable* table = nullptr;
        unsigned length = sizeof(void*);
        EXPECT_EQ(def.control(&def, nullptr, "get_codec_options", &table, &length), 1) << def.format;
        return table;
    };
    EXPECT_EQ(tableOf(audio[0]), &OptionTable1632k); // G.722.1-32k
    EXPECT_EQ(tableOf(audio[2]), &OptionTable1624k); // G.722.1-24k
    EXPECT_EQ(tableOf(audio[4]), &OptionTable32k);   // G.722.1c
    EXPECT_EQ(tableOf(audio[10]), &G729_OptionTable);

    const H323CodecDef* h264 = GetH264PlunginCodecDef(&n);
    const H323CodecOptionTable* untouched = nullptr;
    unsigned shortLength = 4;
    EXPECT_EQ(get_codec_options(&h264[0], nullptr, "get_codec_options", &untouched, &shortLength), 0);
    EXPECT_EQ(untouched, nullptr);
    const H323CodecOptionTable* options = tableOf(h264[30]); // H.264-1080HP
    ASSERT_NE(options, nullptr);
    EXPECT_STREQ(options->options[0].name, "Target Bit Rate");
    EXPECT_STREQ(options->options[0].value, "2084000");
    EXPECT_STREQ(options->options[1].value, "0.0.8.241.0.0.0.0");
    // The 1080 High-profile capability: profile 8, level 85, MBPS 492, FS 32.
    ASSERT_EQ(h264[30].genericCount, 10u);
    EXPECT_EQ(h264[30].generic[0].id, 41);
    EXPECT_EQ(h264[30].generic[0].value, 8);
    EXPECT_EQ(h264[30].generic[1].value, 85);
    EXPECT_EQ(h264[30].generic[2].value, 492);
    EXPECT_EQ(h264[30].generic[3].value, 32);
    EXPECT_EQ(h264[30].generic[9].value, 3000);
    EXPECT_STREQ(h264[0].format, "H.264-QCIFBP");
    EXPECT_EQ(h264[0].generic[0].value, 64);
}
} // namespace

// The table as the stack's capability set each call copies: table order, the
// codecs the stack has classes for, H.264 with its generic parameters, the
// content formats with the H.239 control after them.
TEST_F(CapsTest, TheTableBecomesTheStacksCapabilitySet)
{
    entry(line->audio[0], "PCMU");
    entry(line->audio[1], "G7221", 32000);
    entry(line->audio[2], "G722", 16000);
    entry(line->video[0], "H264", 90000, "profile-level-id=640028");
    H323LineCfgChange(line.get());
    _H323PhoneCfg phone{};
    phone.fecc_enable = 1;
    phone.h239_enable = 1;
    phone.user_cap_enable = 1;
    h323_endpoint().nackCap_ = 1;
    H323CapsUpdate(&phone);
    h323_endpoint().nackCap_ = 0;

    h323::H323Capabilities caps;
    const std::vector<std::string> left = H323BuildStackCapabilities(H323CapabilitySnapshot(), caps);
    std::vector<std::string> names;
    for (size_t i = 0; i < caps.GetSize(); ++i)
        names.push_back(caps[i].GetFormatName());
    EXPECT_EQ(names, (std::vector<std::string>{"G.711-uLaw-64k", "G.722-64k", "H.264-1080HP", "H.224", "UserInput/basicString",
                                               "UserInput/dtmf", "NACK", "H.239-H.264-1080HP-H239",
                                               "H.239 Control"}));
    EXPECT_EQ(left, (std::vector<std::string>{"G.722.1c", "UserInput/iA5String", "UserInput/generalString",
                                              "UserInput/hookflash", "UserInput/RFC2833"}));
    const h323::H323Capability* h264 = caps.FindCapability("H.264-1080HP");
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->GetMediaFormat().GetOptionInteger("Generic Parameter 41"), 8);
    EXPECT_EQ(h264->GetMediaFormat().GetOptionInteger("Generic Parameter 42"), 85);
    EXPECT_EQ(h264->GetDefaultSessionID(), 2u);

    // Without H.239 in the table no content capability is announced; a second
    // build replaces the first.
    phone.h239_enable = 0;
    H323CapsUpdate(&phone);
    H323BuildStackCapabilities(H323CapabilitySnapshot(), caps);
    EXPECT_EQ(caps.FindCapability("H.239 Control"), nullptr);
    EXPECT_EQ(caps.FindCapability(h323::H323Capability::e_ExtendedVideo), nullptr);
    EXPECT_NE(caps.FindCapability("G.711-uLaw-64k"), nullptr);
}

// H.263 as main video and content: the definition's picture sizes and bit rate;
// with H.263 alone, the content capabilities are its content format and the
// H.239 control, with H.264 1080 beside it the H.264 content format comes first.
TEST_F(CapsTest, H263VideoListBuildsH263MainAndContentCapabilities)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> video; // name, parameters
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{{"H263", ""}}, {"H.263-720", "H.239-H.263-720-H239", "H.239 Control"}},
        {{{"H264", "profile=64"}, {"H263", ""}},
         {"H.264-1080BP", "H.263-720", "H.239-H.264-1080BP-H239", "H.239-H.263-720-H239", "H.239 Control"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected.front());
        for (auto& v : line->video)
            memset(&v, 0, sizeof(v));
        for (size_t i = 0; i < c.video.size(); ++i)
            entry(line->video[i], c.video[i].first, 90000, c.video[i].second);
        H323LineCfgChange(line.get());
        _H323PhoneCfg phone{};
        phone.h239_enable = 1;
        H323CapsUpdate(&phone);

        h323::H323Capabilities caps;
        const std::vector<std::string> left = H323BuildStackCapabilities(H323CapabilitySnapshot(), caps);
        std::vector<std::string> names;
        for (size_t i = 0; i < caps.GetSize(); ++i)
            names.push_back(caps[i].GetFormatName());
        EXPECT_EQ(names, c.expected);
        EXPECT_TRUE(left.empty()) << left.front();

        auto* h263 = dynamic_cast<const h323::H323H263PluginCapability*>(caps.FindCapability("H.263-720"));
        ASSERT_NE(h263, nullptr);
        EXPECT_EQ(h263->GetDefaultSessionID(), 2u);
        EXPECT_EQ(h263->GetMediaFormat().bandwidth, 984000u);
        // SQCIF not offered; QCIF, CIF and 4CIF at every frame.
        EXPECT_EQ((std::array<unsigned, 4>{h263->GetMPI(0), h263->GetMPI(1), h263->GetMPI(2), h263->GetMPI(3)}),
                  (std::array<unsigned, 4>{0, 1, 1, 1}));
        auto* content =
            dynamic_cast<const h323::H323CodecExtendedVideoCapability*>(caps.FindCapability("H.239-H.263-720-H239"));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->GetDefaultSessionID(), 32u);
        EXPECT_EQ(content->GetContentFormat().GetMediaFormat().bandwidth, 327600u);
        EXPECT_EQ(content->GetMediaFormat().GetOptionInteger("CIF4 MPI"), 1);
    }
}

// The capability set each line's video list builds: every H.264 capability
// announced, main video and content, with the profile, level, MBPS, frame
// size and maximum bit rate (in bit/s) the far end reads.
TEST_F(CapsTest, EachVideoListAnnouncesTheLevelsOfItsH264Rows)
{
    using Params = std::map<int, int>;
    constexpr int kBaseline = 64, kHigh = 8;
    struct Announced
    {
        const char* name;
        Params params; // 41 profile, 42 level, 3 MBPS, 4 FS
        int64_t maxBitRate;
    };
    const Params bp1080 = {{41, kBaseline}, {42, 85}, {3, 492}, {4, 32}};
    const Params hp1080 = {{41, kHigh}, {42, 85}, {3, 492}, {4, 32}};
    const struct
    {
        const char* name;
        std::vector<const char*> video; // the parameters of each "H264" entry
        std::vector<Announced> announced;
    } configs[] = {
        {"baseline",
         {"profile=64"},
         {{"H.264-1080BP", bp1080, 2048000}, {"H.239-H.264-1080BP-H239", bp1080, 2084000}}},
        {"high",
         {"profile=8"},
         {{"H.264-1080HP", hp1080, 2048000}, {"H.239-H.264-1080HP-H239", hp1080, 2084000}}},
        {"high and baseline",
         {"profile=8", "profile=64"},
         {{"H.264-1080HP", hp1080, 2048000},
          {"H.264-1080BP", bp1080, 2048000},
          {"H.239-H.264-1080HP-H239", hp1080, 2084000},
          {"H.239-H.264-1080BP-H239", bp1080, 2084000}}},
    };
    for (const auto& config : configs)
    {
        SCOPED_TRACE(config.name);
        for (auto& v : line->video)
            memset(&v, 0, sizeof(v));
        for (size_t i = 0; i < config.video.size(); ++i)
            entry(line->video[i], "H264", 90000, config.video[i]);
        H323LineCfgChange(line.get());
        _H323PhoneCfg phone{};
        phone.h239_enable = 1;
        H323CapsUpdate(&phone);
        h323::H323Capabilities caps;
        H323BuildStackCapabilities(H323CapabilitySnapshot(), caps);

        std::vector<std::string> announced;
        for (size_t i = 0; i < caps.GetSize(); ++i)
            if (caps[i].GetFormatName().find("H.264") != std::string::npos)
                announced.push_back(caps[i].GetFormatName());
        std::vector<std::string> wanted;
        for (const Announced& a : config.announced)
            wanted.push_back(a.name);
        EXPECT_EQ(announced, wanted);

        for (const Announced& a : config.announced)
        {
            SCOPED_TRACE(a.name);
            const h323::H323Capability* cap = caps.FindCapability(a.name);
            ASSERT_NE(cap, nullptr);
            const h323::H323MediaFormat& format = cap->GetMediaFormat();
            for (const auto& [id, value] : a.params)
                EXPECT_EQ(format.GetOptionInteger("Generic Parameter " + std::to_string(id), -1), value)
                    << "parameter " << id;
            EXPECT_EQ(format.GetOptionInteger("Max Bit Rate", -1), a.maxBitRate);
        }
    }
}
