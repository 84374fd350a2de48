#pragma once
// What the in-call controller asks of the main window and of the pages
// beside it. The module installs the main window's verbs; tests install
// doubles. An empty entry does nothing (or answers as its comment says); the
// entries a call's behaviour rests on are asked through
// ZR_REQUIRED_CALL_HOOK, which says in the log, once per table and by the
// entry's name, that one was found empty. Only screens and the two volume
// entries are optional (Qt's own screens; no mixer). Main thread.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QRect>

struct ZRCallWindowHooks
{
    std::function<void()> hideSideBar;
    std::function<void()> showSideBar;
    std::function<void()> talkingUnableCloseDirect;
    std::function<void()> talkingEnableCloseDirect;
    std::function<void()> talkingEndAndCloseWindows;
    std::function<void()> wantFullScreem;
    std::function<void()> wantKeyWindows;
    // The application delegate's record of the call the statistics panel shows.
    std::function<void(int callId, int callType)> setCallInfo;
    // The phone book's name of a number (the cloud directory too when asked); empty when none.
    std::function<QString(const QString& number, bool cloud)> searchContactNameByNumber;
    std::function<void()> outInCallingUnableCloseDirect;
    // The system's output volume (0.0 to 1.0); empty when there is no mixer.
    std::function<std::optional<float>()> systemVolume;
    std::function<void(float)> setSystemVolume;
    // The device settings ("Speaker", "Microphone", "Camera") of the settings model.
    std::function<QString(const QString& key)> deviceSetting;
    std::function<void(const QString& key, const QString& value)> saveDeviceSetting;
    // Starts reporting capture devices plugged in or pulled out (main thread;
    // model id, name); the result stops it. Empty: nothing is watched.
    using CaptureDeviceHandler =
        std::function<void(bool connected, const QString& modelId, const QString& name)>;
    std::function<std::function<void()>(CaptureDeviceHandler)> watchCaptureDevices;
    // The missed-call count on the main window's side bar (0 hides it).
    std::function<void(unsigned count)> setMissCallBadge;
    // Whether a content share of the user's is running (the share controller's source).
    std::function<bool()> isSharingContent;
    // The screens' geometries, the primary first (tests give two).
    std::function<std::vector<QRect>()> screens;
    // Whether the network can carry a call now.
    std::function<bool()> isNetworkReachable;

    static ZRCallWindowHooks& shared();

    // The entry as it is; when it is empty, its name goes to the log the
    // first time it is asked for. Use ZR_REQUIRED_CALL_HOOK.
    template <class Fn> const Fn& required(const Fn& entry, const char* name) const
    {
        if (!entry)
            reportMissing(name);
        return entry;
    }

private:
    void reportMissing(const char* name) const;
    mutable std::set<std::string> m_reported;
};

// A required entry of a hooks table, named once for the log: the name can
// never drift from the entry asked for.
#define ZR_REQUIRED_CALL_HOOK(hooks, entry) (hooks).required((hooks).entry, #entry)
