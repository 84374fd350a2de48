#pragma once
// The watch over calls whose far end may be gone, on the LogicService
// thread. The media services report a stream dead after a second without a
// packet (VideoD's transport at each of its once-a-second checks, AudioD's
// reception watch likewise); a dip of the network brings such reports too.
// A reported call is looked at again every recheck period until the far end
// is heard on any stream (sound received within the last second, or video
// reported alive), the call is held or gone, or nothing came on any stream,
// the content stream aside, for the whole silence limit: the call is then
// hung up, and its finish carries kTalkFinishNoMedia (TalkDataDef.h).
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "_chThread.h"
#include "_chThreadTimer.h"

class LogicMediaWatch : public chMessageHandler
{
public:
    // A far end silent this long on every stream is gone.
    static constexpr int kSilenceLimitMs = 30000;
    // Sound received this recently is a far end that talks.
    static constexpr int kAudioAliveMs = 1000;
    // How long a stream was silent when the first dead report came (the
    // report period of the media services).
    static constexpr int kReportPeriodMs = 1000;

    using clock = std::chrono::steady_clock;

    // The limit is kSilenceLimitMs, or the milliseconds that the
    // environment's CONFCLIENT_MEDIA_SILENCE_MS gives (tests shorten it).
    LogicMediaWatch();
    ~LogicMediaWatch() override;
    LogicMediaWatch(const LogicMediaWatch&) = delete;
    LogicMediaWatch& operator=(const LogicMediaWatch&) = delete;

    int silenceLimitMs() const { return m_nLimitMs; }
    int recheckMs() const;

    // A stream of the call reported dead (MEDIA_MSG_AUDIO_DEAD, MEDIA_MSG_VIDEO_DEAD).
    void onStreamDead(int idCall);
    // The call's main video reported alive (MEDIA_MSG_VIDEO_ALIVE).
    void onVideoAlive(int idCall);
    // Whether the watch hung up that call for silence (asked once, at its
    // finish).
    bool takeEnded(int idCall);
    // Stops watching (the thread ends).
    void stop();

private:
    bool onRecheck(msgObject& objMessage);
    void recheck();

    struct watched
    {
        clock::time_point since;  // the silence began about then
        bool bVideoHeard = false; // video reported alive since the last look
    };
    int m_nLimitMs;
    std::map<int, watched> m_mapCalls;
    std::set<int> m_setEnded;
    chThreadTimer m_timer;
};
