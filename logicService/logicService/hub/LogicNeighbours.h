#pragma once
// What the core's bridge calls of its neighbours that live outside this
// folder: the media services (VideoD, AudioD), the phone book and cloud
// directory services, the pinyin table and the call-log recorder. The media
// and phone-book libraries provide these; the tests provide stand-ins.
#include <cstdint>
#include <string>
#include <vector>

#include "LogicStatistics.h"
#include "_chGeometry.h"
#include "_chString.h"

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
// How the start of a call's streams went: a failed start hung the call up;
// NoEncryption when it failed because a stream's media encryption could not
// be started.
enum class MediaStart
{
    Started,
    Failed,
    NoEncryption,
};
MediaStart StartMediaStream(int idCall, bool bKeepAudio);
// The far end's audio before the answer, received only; true when it plays.
bool StartEarlyMedia(int idCall);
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
// A receiver report of the call's sound, to its main video's send rate.
struct MediaVoiceReportMsg;
void mediaVoiceReport(int idCall, const MediaVoiceReportMsg& report);
void mediaUpdateEncParams(int idCall, bool bMainStream, int nWidth, int nHeight, int nFrameRate);
uint64_t getEncNegoResolutionById(int idCall);
void mediaDestroySession(int idCall);
void mediaMuteVideoInput(bool bMute);
void mediaSetVideoRunningStatus(bool bRunning);

// Device and camera names, in the order the system reports them.
typedef std::vector<std::string> mediaNameList;

// The sound devices of one direction as AudioD reports them.
class AudioDeviceNameList
{
public:
    void addDeviceName(const chConstStringT<char>& strName) { m_listName.emplace_back(strName.c_str(), strName.length()); }
    // Appends the names to the list, in order.
    void getDeviceNameList(mediaNameList& list) const { list.insert(list.end(), m_listName.begin(), m_listName.end()); }

private:
    mediaNameList m_listName;
};

// AudioD: each waits for the service's answer.
bool mediaSetAudioMute(bool bMute);
bool mediaSetVolumn(int nVolume);
int mediaGetVolumn();
bool mediaSetAudioMode(int nMode);
bool mediaStartRingPlay(const chConstStringT<char>& strPath, bool bRepeat);
bool mediaStopRingPlay();
// The digit's tone played locally only.
bool mediaPlayDTMFTone(char cKey);
// The digit sent in the call's audio: an RFC 2833 event or an in-band tone.
bool mediaSendDTMFKey(int idCall, char cKey, bool bRfc2833);
// Milliseconds since the call's audio last arrived; -1 when the call has no
// audio stream.
int mediaGetAudioReceiveIdle(int idCall);
bool mediaSetAudioRunningStatus(bool bRunning);
bool mediaGetAudioInputDeviceList(AudioDeviceNameList& list);
bool mediaGetAudioOutputDeviceList(AudioDeviceNameList& list);
bool mediaSetAudioInputDevice(const chConstStringT<char>& strName);
bool mediaSetAudioOutputDevice(const chConstStringT<char>& strName);
bool mediaGetAudioInputDeviceName(chReferenceStringT<char>& strName);
bool mediaGetAudioOutputDeviceName(chReferenceStringT<char>& strName);
bool mediaStartAudioInputRecord();
bool mediaStopAudioInputRecord();
int mediaGetAudioInputDeviceVol();
int mediaGetAudioOutputDeviceVol();

// VideoD: the two questions wait for the answer, the other commands are
// posted and report 1 at once.
// 1 while the camera session sends a placeholder picture instead of its own.
int mediaGetCameraState();
bool mediaGetCurrentCamera(chReferenceStringT<char>& strName);
bool mediaSetCameraClose(bool bClose);
bool mediaSwitchCamera(const chConstStringT<char>& strName);
bool mediaResetCameraSource();
// Appends the names of the cameras present (none when they cannot be listed).
void getCameraDeviceNameList(mediaNameList& list);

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
// The contact file the phone book could not hold whole, once.
bool pb_takePartlyReadFile(std::string* pPath, int* pContactsRead);
void cloud_startService();
void cloud_stopService();
void initChineseToMandarinLatin(const char* lpszPath);

// The process-wide cloud account: logins run on its own thread and report
// through "cloud_account_msg_group".
class CloudAccountHelper
{
public:
    static CloudAccountHelper* getInstance();
    bool asyncLoginByPinCode(const chConstStringT<char>& strPin);
    // bRemember keeps the password with the account.
    bool asyncLoginByNumber(const chConstStringT<char>& strNumber, const chConstStringT<char>& strPassword,
                            bool bRemember);
    bool syncLastAccountState();
    void cancelLogin();
    // The numbers of the stored accounts, in stored order.
    mediaNameList getNumberList();
    // False when the number is not stored.
    bool deleteAccountByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getCurrentNumber();
    int getCurrentStatus();
    // Empty when the number is empty or not stored.
    chReferenceStringT<char> getPasswordByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getLastErrorMsg();

protected:
    CloudAccountHelper() = default;
};

class CallLogManager
{
public:
    static CallLogManager* getInstance();
    static void releaseInstance();
};
