#include "hub_doubles.h"

#include "LogicNeighbours.h"
#include "QxsTalkApi.h"
#include "_TalkData.h"

neighbourDouble& neighbourDouble::get()
{
    static neighbourDouble s_double;
    return s_double;
}

void neighbourDouble::record(std::string strCall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listCall.push_back(std::move(strCall));
}

std::vector<std::string> neighbourDouble::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listCall;
}

std::vector<std::string> neighbourDouble::calls(const std::string& strPrefix)
{
    std::vector<std::string> list;
    for (const std::string& s : calls())
        if (s.compare(0, strPrefix.size(), strPrefix) == 0)
            list.push_back(s);
    return list;
}

void neighbourDouble::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listCall.clear();
    mapEncNego.clear();
    fnStartMediaStream = nullptr;
    fnOnCloudStop = nullptr;
    bVideoReady = true;
    mapSession.clear();
}

namespace
{
template <class... A> void rec(const char* lpszName, A... args)
{
    std::string s = lpszName;
    ((s += " " + std::to_string(args)), ...);
    neighbourDouble::get().record(s);
}
} // namespace

void startVideo() { rec("startVideo"); }
void stopVideo() { rec("stopVideo"); }
void startAudio() { rec("startAudio"); }
void stopAudio() { rec("stopAudio"); }

bool StartMediaStream(int idCall, bool bKeepAudio)
{
    rec("StartMediaStream", idCall, (int)bKeepAudio);
    if (neighbourDouble::get().fnStartMediaStream)
        return neighbourDouble::get().fnStartMediaStream(idCall);
    TalkAutoLock lock;
    return tk_getCallData(idCall) != nullptr;
}

void UpdateCodecList(int idCall) { rec("UpdateCodecList", idCall); }

ShareInfo toShareInfo(int idCall, bool bAsSender)
{
    ShareInfo info;
    info.idCall = idCall;
    info.bAsSender = bAsSender;
    return info;
}

void mediaOpenShareStream(int idCall, const ShareInfo& info) { rec("mediaOpenShareStream", idCall, (int)info.bAsSender); }
void mediaStartShareRecv(int idCall, const ShareInfo& info) { rec("mediaStartShareRecv", idCall, (int)info.bAsSender); }
void mediaStartShareSend(int idCall, const ShareInfo& info, unsigned long hWindow)
{
    rec("mediaStartShareSend", idCall, (int)info.bAsSender, hWindow);
}
void mediaStopShareStream(int idCall) { rec("mediaStopShareStream", idCall); }
void mediaStartShareAsSource(unsigned long hWindow, int nWidth, int nHeight)
{
    rec("mediaStartShareAsSource", hWindow, nWidth, nHeight);
}
void mediaStopShareAsSource() { rec("mediaStopShareAsSource"); }
void mediaSendKeyFrame(int idCall, bool bMainStream) { rec("mediaSendKeyFrame", idCall, (int)bMainStream); }
void mediaResetVideoBitrate(int idCall, bool bMainStream, unsigned uBitrate)
{
    rec("mediaResetVideoBitrate", idCall, (int)bMainStream, uBitrate);
}
void mediaUpdateEncParams(int idCall, bool bMainStream, int nWidth, int nHeight, int nFrameRate)
{
    rec("mediaUpdateEncParams", idCall, (int)bMainStream, nWidth, nHeight, nFrameRate);
}
uint64_t getEncNegoResolutionById(int idCall)
{
    auto& map = neighbourDouble::get().mapEncNego;
    auto it = map.find(idCall);
    return it == map.end() ? 0 : it->second;
}
void mediaDestroySession(int idCall) { rec("mediaDestroySession", idCall); }
void mediaMuteVideoInput(bool bMute) { rec("mediaMuteVideoInput", (int)bMute); }
void mediaSetVideoRunningStatus(bool bRunning) { rec("mediaSetVideoRunningStatus", (int)bRunning); }

void pb_startService() { rec("pb_startService"); }
void pb_stopService() { rec("pb_stopService"); }
void cloud_startService() { rec("cloud_startService"); }
void cloud_stopService()
{
    rec("cloud_stopService");
    if (neighbourDouble::get().fnOnCloudStop)
        neighbourDouble::get().fnOnCloudStop();
}
void initChineseToMandarinLatin(const char* lpszPath) { neighbourDouble::get().record(std::string("initChineseToMandarinLatin ") + lpszPath); }

CallLogManager* CallLogManager::getInstance()
{
    rec("CallLogManager::getInstance");
    static CallLogManager s_manager;
    return &s_manager;
}
void CallLogManager::releaseInstance() { rec("CallLogManager::releaseInstance"); }

bool VideoD_VideoInterface::vmdIsVideoReady()
{
    return neighbourDouble::get().bVideoReady;
}

bool mediaGetSessionStatistics(int idCall, SessionInfo& info)
{
    rec("mediaGetSessionStatistics", idCall);
    auto& map = neighbourDouble::get().mapSession;
    auto it = map.find(idCall);
    if (it == map.end())
        return false;
    info = it->second;
    return true;
}

void setDisplayLayout(void* pView, const chRect& rect, int layoutType)
{
    rec("setDisplayLayout", (int)(pView != nullptr), rect.left, rect.top, rect.right, rect.bottom, layoutType);
}

void mediaUpdateCapturedOrientation(int nOrientation)
{
    rec("mediaUpdateCapturedOrientation", nOrientation);
}
