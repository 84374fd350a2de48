#pragma once
// What the user interface's shell asks of the core, as one table of calls.
// The program installs the core's entry points at start (installCoreBridge
// in the App folder); until then, and in tests that install their own, the
// table answers as a core that is absent: never ready, no devices, no crash
// on record, nothing stored.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CoreBridge
{
    using NameList = std::optional<std::vector<std::string>>;

    std::function<bool()> isInitSucess = [] { return false; };
    std::function<void(const char* bundle, const char* root, const char* deviceId)> SyncConfig =
        [](const char*, const char*, const char*) {};
    std::function<void()> StartLogicService = [] {};
    std::function<void()> StopLogicService = [] {};

    std::function<int()> getCameraState = [] { return 1; };
    std::function<NameList()> getAudioInputDeviceList = [] { return NameList(); };
    std::function<NameList()> getAudioOutputDeviceList = [] { return NameList(); };
    // Whether the desktop's sound server answers (a short deadline when it is stuck).
    std::function<bool()> isSoundServerReachable = [] { return true; };

    std::function<bool()> isExistCrashForReport = [] { return false; };
    std::function<bool()> disposeCrashReports = [] { return false; };
    // Builds the archive for the log mail: the diagnostic logs only, never the
    // configuration or data folders. Its path, empty when none was made.
    std::function<std::string()> generateMailLogArchive = [] { return std::string(); };

    std::function<bool(const char* file, const char* section, const char* key, const char* value)>
        setStringConfig = [](const char*, const char*, const char*, const char*) { return false; };
    std::function<std::string(const char* file, const char* section, const char* key, const char* def)>
        getStringConfig = [](const char*, const char*, const char*, const char* def) {
            return std::string(def ? def : "");
        };

    // Settings pages: the accounts' switch and registration states (-1 when
    // the core cannot tell), devices and the local address.
    struct AccountProfileState
    {
        bool m_bEnable = false;
    };
    std::function<std::optional<AccountProfileState>(int index)> getSipProfile = [](int) {
        return std::optional<AccountProfileState>();
    };
    std::function<int(int index)> getSipAccountState = [](int) { return -1; };
    // Why the account's registration failed (ZRLoginManager's FailReason), else 0.
    std::function<int(int index)> getSipAccountFailReason = [](int) { return 0; };
    // What that reason names (a refused setting, a certificate's names), else empty.
    std::function<std::string(int index)> getSipAccountFailDetail = [](int) { return std::string(); };
    std::function<std::optional<AccountProfileState>(int ignored)> getH323Profile = [](int) {
        return std::optional<AccountProfileState>();
    };
    std::function<int(int ignored)> getH323AccountState = [](int) { return -1; };
    std::function<int(int ignored)> getH323AccountFailReason = [](int) { return 0; };
    std::function<NameList()> getCameraList = [] { return NameList(); };
    std::function<bool(const char* name)> setAudioInputDevice = [](const char*) { return false; };
    std::function<bool(const char* name)> setAudioOutputDevice = [](const char*) { return false; };
    std::function<NameList()> getNetIPList = [] { return NameList(); };
    std::function<std::string()> getCurrentUseIP = [] { return std::string(); };
    std::function<void(const char* address)> setCurrentUseIP = [](const char*) {};
    // What the interface watcher saw: the network came (true) or went.
    std::function<void(bool reachable)> setNetworkReachable = [](bool) {};
    // The Device page's tests: the levels of the devices in use (0 to 128),
    // a recording that makes the microphone's level move, and the ring tone.
    std::function<int()> getAudioOutputDeviceVol = [] { return 0; };
    std::function<int()> getAudioInputDeviceVol = [] { return 0; };
    std::function<bool()> startAudioInputRecord = [] { return false; };
    std::function<void()> stopAudioInputRecord = [] {};
    std::function<void(const void* owner)> playRing = [](const void*) {};
    std::function<void(const void* owner)> cancelRing = [](const void*) {};

    // Cloud account login: the logins only start the work; the outcome comes
    // as "CloudContactAccountNotify". Statuses: 0 logged out, 1 logging in,
    // 2 logged in, 3 cloud off, 4 network lost.
    std::function<bool(const char* pin)> asyncLoginByPinCode = [](const char*) { return false; };
    std::function<bool(const char* number, const char* password, bool remember)> asyncLoginByNumber =
        [](const char*, const char*, bool) { return false; };
    std::function<void()> cancelLogin = [] {};
    std::function<NameList()> getNumberList = [] { return NameList(); };
    // The mask "********" when a password is stored for the number.
    std::function<std::optional<std::string>(const char* number)> getPasswordByNumber = [](const char*) {
        return std::optional<std::string>();
    };
    std::function<bool(const char* number)> deleteAccountByNumber = [](const char*) { return false; };
    std::function<std::optional<std::string>()> getCurrentNumber = [] { return std::optional<std::string>(); };
    std::function<int()> getCurrentStatus = [] { return 0; };
    std::function<std::optional<std::string>()> getLastErrorMsg = [] { return std::optional<std::string>(); };

    // The process's table.
    static CoreBridge& shared();
};
