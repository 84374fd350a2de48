#include "LogicMediaWatch.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "LogicNeighbours.h"
#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "zizTrace.h"

#define WATCH_TAG "I:LogicService"

namespace
{
int configuredLimitMs()
{
    const char* text = getenv("CONFCLIENT_MEDIA_SILENCE_MS");
    if (text == nullptr || *text == 0)
        return LogicMediaWatch::kSilenceLimitMs;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (*end != 0 || value < 100 || value > 3600 * 1000)
        return LogicMediaWatch::kSilenceLimitMs;
    return int(value);
}

// A call on hold, either way, sends or receives nothing on purpose: the far
// end's hold, or ours (no stream the far end sends on).
bool isHeld(const talk::CallCopy& call)
{
    return call.remoteHold || (!call.audio.receive.hasData && !call.video.receive.hasData);
}
} // namespace

LogicMediaWatch::LogicMediaWatch() : m_nLimitMs(configuredLimitMs()) {}

LogicMediaWatch::~LogicMediaWatch()
{
    stop();
}

int LogicMediaWatch::recheckMs() const
{
    return std::clamp(m_nLimitMs / 10, 50, 1000);
}

void LogicMediaWatch::onStreamDead(int idCall)
{
    if (m_mapCalls.count(idCall) != 0)
        return;
    m_mapCalls[idCall].since = clock::now() - std::chrono::milliseconds(kReportPeriodMs);
    zizModuleTrace(6, WATCH_TAG, "media silent, watching callid:%d (limit %d ms)", idCall, m_nLimitMs);
    if (!m_timer.IsTimerRuning())
        m_timer.SetTimer(recheckMs(), this, static_cast<msgMethod>(&LogicMediaWatch::onRecheck));
}

void LogicMediaWatch::onVideoAlive(int idCall)
{
    auto it = m_mapCalls.find(idCall);
    if (it != m_mapCalls.end())
        it->second.bVideoHeard = true;
}

bool LogicMediaWatch::takeEnded(int idCall)
{
    return m_setEnded.erase(idCall) != 0;
}

void LogicMediaWatch::stop()
{
    m_timer.KillTimer();
    m_mapCalls.clear();
}

bool LogicMediaWatch::onRecheck(msgObject&)
{
    recheck();
    if (m_mapCalls.empty())
        m_timer.KillTimer();
    return true;
}

void LogicMediaWatch::recheck()
{
    const clock::time_point now = clock::now();
    std::vector<int> listGone;
    for (auto it = m_mapCalls.begin(); it != m_mapCalls.end();)
    {
        const int idCall = it->first;
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        const bool bExists = call && call->isTalking();
        const bool bHeld = bExists && isHeld(*call);
        if (!bExists || bHeld)
        {
            it = m_mapCalls.erase(it);
            continue;
        }
        const int nAudioIdle = mediaGetAudioReceiveIdle(idCall);
        if (it->second.bVideoHeard || (nAudioIdle >= 0 && nAudioIdle < kAudioAliveMs))
        {
            zizModuleTrace(6, WATCH_TAG, "media back (audio idle %d ms, video %d), callid:%d", nAudioIdle,
                           int(it->second.bVideoHeard), idCall);
            it = m_mapCalls.erase(it);
            continue;
        }
        const auto silentMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.since).count();
        if (silentMs >= m_nLimitMs)
        {
            zizModuleTrace(5, WATCH_TAG, "no media from the far end for %lld ms: hang up, callid:%d",
                           (long long)silentMs, idCall);
            listGone.push_back(idCall);
            it = m_mapCalls.erase(it);
            continue;
        }
        ++it;
    }
    for (int idCall : listGone)
    {
        m_setEnded.insert(idCall);
        tk_hangupCall(idCall, false);
    }
}
