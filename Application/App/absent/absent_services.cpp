// The services beside the core that this build of the program does not
// carry yet: the media services (VideoD, AudioD), the phone book and cloud
// directory services with the pinyin table and the call-log recorder, BFCP
// floor control and far-end camera control.
//
// Each entry point answers as the absent service would: nothing starts, every
// question reports failure or "none", every command is refused. They are weak
// and sit in a library linked last, so a real service linked into the program
// replaces them.
#include <cstring>

#include "LogicNeighbours.h"
#include "_QxsDialling.h"
#include "bfcp_service.h"
#include "sipua_neighbours.h"

#define ABSENT __attribute__((weak))

// ---- VideoD and AudioD -----------------------------------------------------

ABSENT void startVideo() {}
ABSENT void stopVideo() {}
ABSENT void startAudio() {}
ABSENT void stopAudio() {}
ABSENT bool StartMediaStream(int, bool)
{
    return false;
}
ABSENT void UpdateCodecList(int) {}
ABSENT ShareInfo toShareInfo(int idCall, bool bAsSender)
{
    ShareInfo info;
    info.idCall = idCall;
    info.bAsSender = bAsSender;
    return info;
}
ABSENT void mediaOpenShareStream(int, const ShareInfo&) {}
ABSENT void mediaStartShareRecv(int, const ShareInfo&) {}
ABSENT void mediaStartShareSend(int, const ShareInfo&, unsigned long) {}
ABSENT void mediaStopShareStream(int) {}
ABSENT void mediaStartShareAsSource(unsigned long, int, int) {}
ABSENT void mediaStopShareAsSource() {}
ABSENT void mediaSendKeyFrame(int, bool) {}
ABSENT void mediaResetVideoBitrate(int, bool, unsigned) {}
ABSENT void mediaUpdateEncParams(int, bool, int, int, int) {}
ABSENT uint64_t getEncNegoResolutionById(int)
{
    return 0;
}
ABSENT void mediaDestroySession(int) {}
ABSENT void mediaMuteVideoInput(bool) {}
ABSENT void mediaSetVideoRunningStatus(bool) {}

ABSENT bool mediaSetAudioMute(bool)
{
    return false;
}
ABSENT bool mediaSetVolumn(int)
{
    return false;
}
ABSENT int mediaGetVolumn()
{
    return 0;
}
ABSENT bool mediaSetAudioMode(int)
{
    return false;
}
ABSENT bool mediaStartRingPlay(const chConstStringT<char>&, bool)
{
    return false;
}
ABSENT bool mediaStopRingPlay()
{
    return false;
}
ABSENT bool mediaPlayDTMFTone(char)
{
    return false;
}
ABSENT bool mediaSendDTMFKey(int, char, bool)
{
    return false;
}
ABSENT bool mediaSetAudioRunningStatus(bool)
{
    return false;
}
// No sound service: no device lists.
ABSENT bool mediaGetAudioInputDeviceList(AudioDeviceNameList&)
{
    return false;
}
ABSENT bool mediaGetAudioOutputDeviceList(AudioDeviceNameList&)
{
    return false;
}
ABSENT bool mediaSetAudioInputDevice(const chConstStringT<char>&)
{
    return false;
}
ABSENT bool mediaSetAudioOutputDevice(const chConstStringT<char>&)
{
    return false;
}
ABSENT bool mediaGetAudioInputDeviceName(chReferenceStringT<char>&)
{
    return false;
}
ABSENT bool mediaGetAudioOutputDeviceName(chReferenceStringT<char>&)
{
    return false;
}
ABSENT bool mediaStartAudioInputRecord()
{
    return false;
}
ABSENT bool mediaStopAudioInputRecord()
{
    return false;
}
ABSENT int mediaGetAudioInputDeviceVol()
{
    return 0;
}
ABSENT int mediaGetAudioOutputDeviceVol()
{
    return 0;
}
// No video service: no camera session (a state outside the normal 0 to 2).
ABSENT int mediaGetCameraState()
{
    return -1;
}
ABSENT bool mediaGetCurrentCamera(chReferenceStringT<char>&)
{
    return false;
}
ABSENT bool mediaSetCameraClose(bool)
{
    return false;
}
ABSENT bool mediaSwitchCamera(const chConstStringT<char>&)
{
    return false;
}
ABSENT bool mediaResetCameraSource()
{
    return false;
}
ABSENT void getCameraDeviceNameList(mediaNameList&) {}
ABSENT bool mediaGetSessionStatistics(int, SessionInfo&)
{
    return false;
}
ABSENT bool VideoD_VideoInterface::vmdIsVideoReady()
{
    return false;
}
ABSENT void setDisplayLayout(void*, const chRect&, int) {}
ABSENT void mediaUpdateCapturedOrientation(int) {}

// ---- Phone book, cloud directory, pinyin, call log ---------------------------

ABSENT void pb_startService() {}
ABSENT void pb_stopService() {}
ABSENT void cloud_startService() {}
ABSENT void cloud_stopService() {}
ABSENT void initChineseToMandarinLatin(const char*) {}
ABSENT chReferenceStringT<char> pb_getCloudNumberByExtNum(const chConstStringT<char>&)
{
    return chReferenceStringT<char>();
}

namespace
{
struct AbsentCloudAccount : CloudAccountHelper
{
};
} // namespace

ABSENT CloudAccountHelper* CloudAccountHelper::getInstance()
{
    static AbsentCloudAccount s_account;
    return &s_account;
}
ABSENT bool CloudAccountHelper::asyncLoginByPinCode(const chConstStringT<char>&)
{
    return false;
}
ABSENT bool CloudAccountHelper::asyncLoginByNumber(const chConstStringT<char>&, const chConstStringT<char>&, bool)
{
    return false;
}
ABSENT bool CloudAccountHelper::syncLastAccountState()
{
    return false;
}
ABSENT void CloudAccountHelper::cancelLogin() {}
ABSENT mediaNameList CloudAccountHelper::getNumberList()
{
    return mediaNameList();
}
ABSENT bool CloudAccountHelper::deleteAccountByNumber(const chConstStringT<char>&)
{
    return false;
}
ABSENT chReferenceStringT<char> CloudAccountHelper::getCurrentNumber()
{
    return chReferenceStringT<char>();
}
ABSENT int CloudAccountHelper::getCurrentStatus()
{
    return 0;
}
ABSENT chReferenceStringT<char> CloudAccountHelper::getPasswordByNumber(const chConstStringT<char>&)
{
    return chReferenceStringT<char>();
}
ABSENT chReferenceStringT<char> CloudAccountHelper::getLastErrorMsg()
{
    return chReferenceStringT<char>();
}

ABSENT CallLogManager* CallLogManager::getInstance()
{
    return nullptr;
}
ABSENT void CallLogManager::releaseInstance() {}

namespace
{
constexpr int kAbsent = -1;
}

// ---- BFCP floor control and far-end camera control ---------------------------

ABSENT int bfcp_init(const bfcp_cfg_t*, bfcp_state_cb_t, void*)
{
    return kAbsent;
}
ABSENT void bfcp_exit() {}
ABSENT int bfcp_session_create(int, int, int, int, int)
{
    return kAbsent;
}
ABSENT int bfcp_session_get_port(int)
{
    return 0;
}
// No role: the record holds the defaults "c-s", "actpass", "new".
ABSENT int bfcp_get_floor_param(int, bfcp_floor_param_t* out)
{
    if (out)
    {
        std::memset(out, 0, sizeof(*out));
        out->floorctrl = 0;
        out->setup = 2;
        out->connection = 0;
    }
    return 0;
}
ABSENT int bfcp_on_receive_sdp(int, const bfcp_floor_param_t*)
{
    return kAbsent;
}
ABSENT void bfcp_end_call(int) {}
ABSENT void bfcp_start(int) {}
ABSENT void bfcp_stop(int) {}

ABSENT void* FECC_init(fecc_event_cb_t, void*)
{
    return nullptr;
}
ABSENT void FECC_exit(void*) {}
ABSENT int CameraStartAction(void*, int, int)
{
    return kAbsent;
}
ABSENT int CameraStopAction(void*, int)
{
    return kAbsent;
}
ABSENT int CameraStoreAsPreset(void*, int, int)
{
    return kAbsent;
}
ABSENT int CameraActivatePreset(void*, int, int)
{
    return kAbsent;
}
