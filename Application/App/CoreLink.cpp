#include "CoreLink.h"


#include <stdlib.h>
#include <unistd.h>

#include "CoreBridge.h"
#include "LogicCapture.h"
#include "LogicConfigSync.h"
#include "LogicCrashReport.h"
#include "LogicDiagnose.h"
#include "LogicInterface.h"
#include "LogicNotification.h"
#include "LogicService.h"
#include "LogicSettingsInterface.h"
#include "PhoneBookApi.h"
#include "ProgramEnd.h"
#include "ZipArchive.h"
#include "mediasdk/MediaSdk.h"
#include "paudio/system_audio.h"
#include "ui/notification_center.h"

namespace
{
// The archive the log mail carries: the diagnostic logs and nothing else (no
// configuration, no data files, so no stored password in any form).
std::string buildMailLogArchive()
{
    const std::string temp = getDiagnoseTempPath();
    const std::string logs = getDiagnoseInfoPath();
    if (temp.empty() || logs.empty())
        return std::string();
    // A name of its own in the private folder (0600), so two archives never
    // meet and nothing else can take the name first; the reader removes it.
    std::string path = temp + "/mail-logs-XXXXXX.zip";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return std::string();
    close(fd);
    void* zip = createZipFile(path.c_str());
    addDirToZip(zip, logs.c_str(), "logs");
    if (!closeZipFile(zip))
    {
        unlink(path.c_str());
        return std::string();
    }
    return path;
}
} // namespace

void installCoreBridge()
{
    // The core's start sends the media libraries' trace lines into its own
    // trace through the SDK, which links the media libraries.
    SetLogicMediaTraceInstaller(&MediaEngineGlobal::SetTraceReceiver);
    // A termination signal ends a phone book read under way at once: the
    // window may wait for the store while a huge contact file is read.
    setTerminationSignalHook(&pb_cancelLoad);
    CoreBridge& b = CoreBridge::shared();
    b.isInitSucess = [] { return isInitSucess(); };
    b.SyncConfig = [](const char* bundle, const char* root, const char* id) { SyncConfig(bundle, root, id); };
    b.StartLogicService = [] { StartLogicService(); };
    b.StopLogicService = [] {
        StopLogicService();
        // The output capture the core's diagnostics started ends with the
        // core: its thread must not outlive main.
        if (isOutputCaptureRunning())
            stopOutputCapture();
    };
    b.getCameraState = [] { return getCameraState(); };
    b.getAudioInputDeviceList = [] { return getAudioInputDeviceList(); };
    b.getAudioOutputDeviceList = [] { return getAudioOutputDeviceList(); };
    b.isSoundServerReachable = [] { return paudio::outputControl().ready(); };
    b.getAudioOutputDeviceVol = [] { return getAudioOutputDeviceVol(); };
    b.getAudioInputDeviceVol = [] { return getAudioInputDeviceVol(); };
    b.startAudioInputRecord = [] { return startAudioInputRecord(); };
    b.stopAudioInputRecord = [] { stopAudioInputRecord(); };
    b.isExistCrashForReport = [] { return isExistCrashForReport(); };
    b.disposeCrashReports = [] { return disposeCrashReports(); };
    b.generateMailLogArchive = [] { return buildMailLogArchive(); };
    b.setStringConfig = [](const char* f, const char* s, const char* k, const char* v) {
        return setStringConfig(f, s, k, v);
    };
    b.getStringConfig = [](const char* f, const char* s, const char* k, const char* d) {
        return getStringConfig(f, s, k, d);
    };
    b.getSipProfile = [](int index) {
        std::optional<CoreBridge::AccountProfileState> state;
        if (const auto profile = getSipProfile(index))
            state = CoreBridge::AccountProfileState{profile->m_bEnable()};
        return state;
    };
    b.getSipAccountState = [](int index) { return getSipAccountState(index); };
    b.getSipAccountFailReason = [](int index) { return getSipAccountFailReason(index); };
    b.getSipAccountFailDetail = [](int index) { return getSipAccountFailDetail(index); };
    b.getH323Profile = [](int index) {
        std::optional<CoreBridge::AccountProfileState> state;
        if (const auto profile = getH323Profile(index))
            state = CoreBridge::AccountProfileState{profile->m_bEnable()};
        return state;
    };
    b.getH323AccountState = [](int index) { return getH323AccountState(index); };
    b.getH323AccountFailReason = [](int index) { return getH323AccountFailReason(index); };
    b.getCameraList = [] {
        if (!isInitSucess())
            return CoreBridge::NameList();
        return CoreBridge::NameList(getCameraList());
    };
    b.setAudioInputDevice = [](const char* name) { return setAudioInputDevice(name); };
    b.setAudioOutputDevice = [](const char* name) { return setAudioOutputDevice(name); };
    b.getNetIPList = [] { return CoreBridge::NameList(getNetIPList()); };
    b.getCurrentUseIP = [] { return getCurrentUseIP(); };
    b.setCurrentUseIP = [](const char* address) { setCurrentUseIP(address); };
    b.setNetworkReachable = [](bool reachable) { setNetworkReachable(reachable); };
    b.asyncLoginByPinCode = [](const char* pin) { return asyncLoginByPinCode(pin); };
    b.asyncLoginByNumber = [](const char* number, const char* password, bool remember) {
        return asyncLoginByNumber(number, password, remember);
    };
    b.cancelLogin = [] { cancelLogin(); };
    b.getNumberList = [] { return getNumberList(); };
    b.getPasswordByNumber = [](const char* number) { return getPasswordByNumber(number); };
    b.deleteAccountByNumber = [](const char* number) { return deleteAccountByNumber(number); };
    b.getCurrentNumber = [] { return getCurrentNumber(); };
    b.getCurrentStatus = [] { return getCurrentStatus(); };
    b.getLastErrorMsg = [] { return getLastErrorMsg(); };
}

void forwardCoreNotifications()
{
    LogicNotificationCenter::defaultCenter().addObserver(std::string(), [](const LogicNotification& note) {
        QVariantMap info;
        for (const auto& [key, value] : note.mapInfo)
        {
            const QString name = QString::fromStdString(key);
            if (const int* n = std::get_if<int>(&value))
                info.insert(name, *n);
            else if (const double* d = std::get_if<double>(&value))
                info.insert(name, *d);
            else if (const std::string* s = std::get_if<std::string>(&value))
                info.insert(name, QString::fromStdString(*s));
            // Call snapshots stay with the core; observers ask for them by call id.
        }
        ui::NotificationCenter::defaultCenter().post(QString::fromStdString(note.strName), nullptr, info);
    });
}
