// The audio/video pairing registry: who is told when a side comes or goes,
// refusals, and the registry's own life by reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QxsAVSyncManger.h"

namespace
{
struct Side : CQXSAvSyncCallback
{
    void OnPeerRegisted(QXSAVSYNC_MEDIA_TYPE type, uint64_t id, webrtc::VoEVideoSync* sync) override
    {
        seen.push_back("reg " + std::to_string(type) + " " + std::to_string(id));
        peer = sync;
    }
    void OnPeerUnregisted(QXSAVSYNC_MEDIA_TYPE type) override { seen.push_back("unreg " + std::to_string(type)); }
    std::vector<std::string> seen;
    webrtc::VoEVideoSync* peer = nullptr;
};
} // namespace

TEST(AvSync, PairsAreToldOfEachOther)
{
    IQxsAvSyncInst* reg = IQxsAvSyncInst::CreateInstance();
    ASSERT_NE(reg, nullptr);
    QxsDummySync audioSync, videoSync;
    Side audio, video;
    EXPECT_EQ(reg->RegisteModule(QXSAVSYNC_MEDIA_AUDIO, 7, 11, &audioSync, &audio), 0);
    EXPECT_TRUE(audio.seen.empty()) << "alone: nobody is told";
    EXPECT_EQ(reg->RegisteModule(QXSAVSYNC_MEDIA_AUDIO, 7, 12, &audioSync, &audio), -1) << "audio twice";
    EXPECT_EQ(reg->RegisteModule(QXSAVSYNC_MEDIA_VIDEO, 7, 22, &videoSync, &video), 0);
    EXPECT_EQ(audio.seen, std::vector<std::string>{"reg 2 22"});
    EXPECT_EQ(audio.peer, &videoSync);
    EXPECT_EQ(video.seen, std::vector<std::string>{"reg 1 11"}) << "the first registration stands";
    EXPECT_EQ(video.peer, &audioSync);

    const struct
    {
        const char* name;
        int type;
        uint64_t key;
        bool nullSync;
        int want;
    } refusals[] = {{"bad type", 3, 7, false, -1}, {"null sync", 2, 8, true, -2}};
    for (const auto& r : refusals)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(reg->RegisteModule(static_cast<QXSAVSYNC_MEDIA_TYPE>(r.type), r.key, 1,
                                     r.nullSync ? nullptr : &videoSync, &video),
                  r.want);
    }

    EXPECT_EQ(reg->UnRegisterModule(QXSAVSYNC_MEDIA_VIDEO, 7), 0);
    EXPECT_EQ(audio.seen.back(), "unreg 2");
    EXPECT_EQ(reg->UnRegisterModule(QXSAVSYNC_MEDIA_VIDEO, 7), -3) << "video already gone";
    EXPECT_EQ(reg->UnRegisterModule(QXSAVSYNC_MEDIA_AUDIO, 7), 0);
    EXPECT_EQ(reg->UnRegisterModule(QXSAVSYNC_MEDIA_AUDIO, 7), -2) << "the key went with its last side";
    EXPECT_EQ(reg->UnRegisterModule(static_cast<QXSAVSYNC_MEDIA_TYPE>(0), 7), -1);
    reg->DestroyInstance();
}

TEST(AvSync, TheRegistryLivesByItsReferences)
{
    IQxsAvSyncInst* a = IQxsAvSyncInst::CreateInstance();
    IQxsAvSyncInst* b = IQxsAvSyncInst::CreateInstance();
    ASSERT_EQ(a, b);
    QxsDummySync sync;
    ASSERT_EQ(a->RegisteModule(QXSAVSYNC_MEDIA_VIDEO, 1, 1, &sync, nullptr), 0);
    a->DestroyInstance();
    EXPECT_EQ(CQxsAVSyncManger::s_pInstance, b) << "one reference left";
    b->DestroyInstance();
    EXPECT_EQ(CQxsAVSyncManger::s_pInstance, nullptr);
    IQxsAvSyncInst* fresh = IQxsAvSyncInst::CreateInstance();
    EXPECT_EQ(static_cast<CQxsAVSyncManger*>(fresh)->KeyCount(), 0u) << "a new, empty registry";
    fresh->DestroyInstance();
}
