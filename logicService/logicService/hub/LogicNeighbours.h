#pragma once
// What the core's bridge calls of its neighbours that live outside this
// folder: the media services (VideoD, AudioD), the phone book and cloud
// directory services, the pinyin table and the call-log recorder. The media
// and phone-book libraries provide these; the tests provide stand-ins.
#include <cstdint>

#include "LogicStatistics.h"
#include "_chGeometry.h"

// The content-share stream record of a call, as the media services build it.
struct ShareInfo
{
    int idCall = -1;
    bool bAsSender = false;
};

void startVideo();
void stopVideo();
void startAudio();
void stopAudio();
bool StartMediaStream(int idCall, bool bKeepAudio);
void UpdateCodecList(int idCall);
ShareInfo toShareInfo(int idCall, bool bAsSender);
void mediaOpenShareStream(int idCall, const ShareInfo& info);
void mediaStartShareRecv(int idCall, const ShareInfo& info);
void mediaStartShareSend(int idCall, const ShareInfo& info, unsigned long hWindow);
void mediaStopShareStream(int idCall);
void mediaStartShareAsSource(unsigned long hWindow, int nWidth, int nHeight);
void mediaStopShareAsSource();
void mediaSendKeyFrame(int idCall, bool bMainStream);
void mediaResetVideoBitrate(int idCall, bool bMainStream, unsigned uBitrate);
void mediaUpdateEncParams(int idCall, bool bMainStream, int nWidth, int nHeight, int nFrameRate);
uint64_t getEncNegoResolutionById(int idCall);
void mediaDestroySession(int idCall);
void mediaMuteVideoInput(bool bMute);
void mediaSetVideoRunningStatus(bool bRunning);

// One stream's numbers and the five of a call, in the media services' order
// (audio send, audio receive, video send, video receive, content).
typedef statisticsStream StreamInfo;
struct SessionInfo
{
    StreamInfo stream[STAT_STREAM_COUNT];
};
// Fills what the media services know of the call's streams.
bool mediaGetSessionStatistics(int idCall, SessionInfo& info);

class VideoD_VideoInterface
{
public:
    static bool vmdIsVideoReady();
};

// Renders the video of that surface type into the rectangle of the view.
void setDisplayLayout(void* pView, const chRect& rect, int layoutType);
void mediaUpdateCapturedOrientation(int nOrientation);

void pb_startService();
void pb_stopService();
void cloud_startService();
void cloud_stopService();
void initChineseToMandarinLatin(const char* lpszPath);

class CallLogManager
{
public:
    static CallLogManager* getInstance();
    static void releaseInstance();
};
