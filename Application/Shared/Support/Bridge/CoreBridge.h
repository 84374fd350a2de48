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

    // The process's table.
    static CoreBridge& shared();
};
