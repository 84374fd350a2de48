// The process-wide registry of audio/video endpoint pairs.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "IQxsAvSync.h"

class CQxsAVSyncManger final : public IQxsAvSyncInst
{
public:
    struct EndpointItem
    {
        webrtc::VoEVideoSync* m_pSync = nullptr;
        CQXSAvSyncCallback* m_pCallback = nullptr;
        uint32_t m_enMediaType = 0;
        uint64_t m_ullId = 0;

        void Reset()
        {
            m_pSync = nullptr;
            m_pCallback = nullptr;
            m_enMediaType = 0;
        }
    };
    struct EndpointsPair
    {
        EndpointItem audio;
        EndpointItem video;

        EndpointItem& Side(QXSAVSYNC_MEDIA_TYPE type) { return type == QXSAVSYNC_MEDIA_AUDIO ? audio : video; }
        EndpointItem& Other(QXSAVSYNC_MEDIA_TYPE type) { return type == QXSAVSYNC_MEDIA_AUDIO ? video : audio; }
        bool Empty() const { return audio.m_pSync == nullptr && video.m_pSync == nullptr; }
    };

    long AddReferCount() override { return ++m_lRefs; }
    long ReleaseReferCount() override;
    long GetReferCount() const override { return m_lRefs; }
    int RegisteModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key, uint64_t id, webrtc::VoEVideoSync* sync,
                      CQXSAvSyncCallback* callback) override;
    int UnRegisterModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key) override;
    void DestroyInstance() override;

    size_t KeyCount();

    // The registry lock; also held while an instance is made or released.
    static std::recursive_mutex& Lock();
    static CQxsAVSyncManger* s_pInstance;

private:
    ~CQxsAVSyncManger() override;

    std::atomic<long> m_lRefs{0};
    std::map<uint64_t, EndpointsPair> m_Pairs;
};

// The do-nothing sync interface every video channel owns.
class QxsDummySync final : public webrtc::VoEVideoSync
{
public:
    int Release() override { return 0; }
    int GetPlayoutBufferSize(int&) override { return 0; }
    int SetMinimumPlayoutDelay(int, int) override { return 0; }
    int GetDelayEstimate(int, int&) override { return 0; }
    int SetInitTimestamp(int, unsigned int) override { return 0; }
    int SetInitSequenceNumber(int, short) override { return 0; }
    int GetPlayoutTimestamp(int, unsigned int&) override { return 0; }
    int GetRtpRtcp(int, webrtc::RtpRtcp*&) override { return 0; }
};
