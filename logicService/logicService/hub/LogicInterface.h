#pragma once
// The user interface's entry points over the running core: call control, the
// statistics panel of a call and the layout of the video surfaces. Each one
// that needs the core first checks that it is ready ("service not ready,
// skip!") and then answers as the core does.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TalkDataDef.h"

// Texts cross as UTF-8; a null text argument reads as empty. A result that
// may be missing (the platform's nil) is an empty optional or a null pointer.
//
// Waiting on the TalkD thread: the entry points marked "Waits for TalkD" hand
// a stack command to the TalkD thread and block the caller (the user
// interface's thread) until TalkD has run it. Only answer has a deadline
// (talkAnswerDeadlineMs, 5 s); the others wait as long as TalkD takes. Every
// other entry point runs on the caller's thread under the talk-data lock or
// in the media services and waits for no other thread.

// Places a call; the first argument is ignored. The new call id, or the
// negative error of the call manager (-1 when the core is not ready).
int makeCall(int nIgnored, bool bVideo, const char* lpszUrl, int nDialType);
// Waits for TalkD, at most its deadline: false when the call was not
// answered by then (logged "not answered: TalkD did not reply within").
bool answer(int idCall);
// Always true once the core is ready, whatever the call manager did.
// Waits for TalkD (the refusal sent to the stack).
bool refuse(int idCall);
// Waits for TalkD (the release sent to the stack).
void hangup(int idCall);
bool isDndOn();
bool setDndOn();
bool setDndOff();
bool isHasTalk();
// A call has a video stream.
bool isVideoTalking();
// A snapshot of the call; null when the core is not ready or there is no such call.
std::shared_ptr<TalkData> getCallData(int idCall);

// Microphone, camera and speaker.
bool mute();
bool umute();
bool muteVideo();
bool unmuteVideo();
bool setCameraClose(bool bClose);
// 1 while the camera sends a placeholder picture instead of its own.
int getCameraState();
void switchCamera(const char* lpszName);
// The camera in use; empty when it is no longer among the cameras present.
std::string getCurrentCamera();
std::vector<std::string> getCameraList();
void resetCamera();
void setVolumn(int nVolume);
int getVolumn();
void setAudioMode(int nMode);
// Plays a sound file over and over until stopPlayFile.
void playFile(const char* lpszPath);
void stopPlayFile();
// The digit's tone, played locally only.
void playDtmf(char cKey);
// Sends the digit into the call, the way the call's protocol and the
// account's DTMF mode ask for. Waits for TalkD when the digit goes in the
// call's signalling (SIP INFO or H.323); a digit sent in the media does not.
void sendDtmf(int idCall, char cKey);

// Sound devices.
std::optional<std::vector<std::string>> getAudioInputDeviceList();
std::optional<std::vector<std::string>> getAudioOutputDeviceList();
bool setAudioInputDevice(const char* lpszName);
bool setAudioOutputDevice(const char* lpszName);
std::string getAudioInputDeviceName();
std::string getAudioOutputDeviceName();
// The microphone test.
bool startAudioInputRecord();
void stopAudioInputRecord();
// Levels from 0 to 128.
int getAudioInputDeviceVol();
int getAudioOutputDeviceVol();

// Content sharing of a window or screen (the handle names it).
bool isSupportDataShare();
// Wait for TalkD when they open or close the call's content stream.
bool startDataShare(unsigned long hHandle);
bool updateDataShare(unsigned long hHandle);
void stopDataShare();

// The statistics panel's texts of a call; null when the core or the video
// service is not ready, or there is no such call.
std::shared_ptr<TalkStatistics> getCallStatistics(int idCall);

// Fits the video of that surface type into the view, centred, and hands the
// rectangle to the display layout. The middle argument is ignored.
void setLayout(void* pView, int nIgnored, int layoutType);
// The aspect ratio of a surface for the first call (-1 when there is none).
float getRatio(int layoutType);
void updateCaptureOrientation(int nOrientation);

// Account pages. A password reads as the mask "********"; the mask written
// back leaves the stored password as it is.
std::shared_ptr<SipAccountProfile> getSipProfile(int nIndex);
void setSipProfile(int nIndex, const std::shared_ptr<SipAccountProfile>& pProfile);
// There is one H.323 account: the index is ignored.
std::shared_ptr<H323AccountProfile> getH323Profile(int nIgnored);
void setH323Profile(int nIgnored, const std::shared_ptr<H323AccountProfile>& pProfile);
std::shared_ptr<CallFeatures> getCallFeatures();
void setCallFeatures(const std::shared_ptr<CallFeatures>& pFeatures);

// Registration states; -1 when the core is not ready or there is no such account.
int getSipAccountState(int nIndex);
// Why the SIP account's registration failed (AccountFailReason of TalkD:
// 1 the server's certificate is not trusted, 2 the password was refused, 3 no
// answer, 4 the server's name not resolved, 5 a server error, 6 another
// refusal), 0 when it did not fail or no cause is known.
int getSipAccountFailReason(int nIndex);
// What that reason names, for 8 (the refused setting as stored, "key =
// value") and 9 (the names the server's certificate carries); else empty.
std::string getSipAccountFailDetail(int nIndex);
// The same for the H.323 account (its gatekeeper registration).
int getH323AccountFailReason(int nIgnored);
int getH323AccountState(int nIgnored);
bool isSipAccountRegister();
bool isH323AccountRegister();
bool isCloudAccountRegister();

// Cloud account login: the logins only start the work, whose outcome arrives
// as cloud account notifications.
bool asyncLoginByPinCode(const char* lpszPin);
// The mask "********" as password logs in with the password stored for the number.
bool asyncLoginByNumber(const char* lpszNumber, const char* lpszPassword, bool bRemember);
bool syncLastAccountState();
void cancelLogin();
std::optional<std::vector<std::string>> getNumberList();
bool deleteAccountByNumber(const char* lpszNumber);
std::optional<std::string> getCurrentNumber();
int getCurrentStatus();
// The mask "********" when a password is stored for the number, else empty.
std::optional<std::string> getPasswordByNumber(const char* lpszNumber);
std::optional<std::string> getLastErrorMsg();

// The running state the user interface gives for the engines.
void audioEngineStatus(bool bRunning);
void videoEngineStatus(bool bRunning);
