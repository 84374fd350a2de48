#include "ZRCallManagerModule.h"

#include "Assembly.h"
#include "ZRCallManagerVC.h"
#include "ZRCallWindowHooks.h"
#include "ZRCaptureDeviceWatch.h"
#include "ZRTalkInfoVC.h"
#include "ZRSystemVolume.h"
#include "ZRTalkSessionModule.h"
#include "RootSideBar.h"
#include "ZRRootWindowController.h"
#include "ui/view_controller.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCall)

ZRCallWindowHooks& ZRCallWindowHooks::shared()
{
    static ZRCallWindowHooks hooks;
    return hooks;
}

void ZRCallWindowHooks::reportMissing(const char* name) const
{
    if (m_reported.insert(name).second)
        qCWarning(lcCall) << "call window hook" << name << "is not installed: the call goes on without it";
}

namespace
{
template <class Fn> std::function<void()> onRootWindow(Fn fn)
{
    return [fn] {
        if (auto* window = dynamic_cast<ZRRootWindowController*>(Assembly::rootWindowController()))
            fn(window);
    };
}

void installWindowHooks()
{
    ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
    h.hideSideBar = onRootWindow([](ZRRootWindowController* w) { w->hideSideBar(); });
    h.showSideBar = onRootWindow([](ZRRootWindowController* w) { w->showSideBar(); });
    h.talkingUnableCloseDirect = onRootWindow([](ZRRootWindowController* w) { w->talkingUnableCloseDirect(); });
    h.outInCallingUnableCloseDirect =
        onRootWindow([](ZRRootWindowController* w) { w->outInCallingUnableCloseDirect(); });
    h.talkingEnableCloseDirect = onRootWindow([](ZRRootWindowController* w) { w->talkingEnableCloseDirect(); });
    h.talkingEndAndCloseWindows = onRootWindow([](ZRRootWindowController* w) { w->talkingEndAndCloseWindows(); });
    h.wantFullScreem = onRootWindow([](ZRRootWindowController* w) { w->wantFullScreem(); });
    h.wantKeyWindows = onRootWindow([](ZRRootWindowController* w) { w->wantKeyWindows(); });
    h.setMissCallBadge = [](unsigned count)
    {
        if (auto* w = dynamic_cast<ZRRootWindowController*>(Assembly::rootWindowController()))
            if (w->sidebar())
                w->sidebar()->setBadgeValue(int(qMin(count, 0x7fffffffu)));
    };
    // The statistics panel reads the call from the application delegate.
    h.setCallInfo = [](int callId, int callType) {
        if (ApplicationDelegate* app = Assembly::getAppDelegate())
        {
            app->iCallID = callId;
            app->callType = callType;
        }
    };
    // The system's output volume: the sound server's default output.
    h.systemVolume = [] { return SystemVolume::readSystemVolume(); };
    h.setSystemVolume = [](float volume) { SystemVolume::setSystemVolume(volume); };
    // Microphones from the sound server, cameras from the core's list.
    h.watchCaptureDevices = &watchCaptureDevices;
}
} // namespace

void ZRCallManagerModule::configure(ui::Injector& injector)
{
    injector.bindShared<ZRCallManagerModuleRouter>([] { return std::make_shared<ZRCallManagerModuleRouter>(); },
                                                   ui::Injector::Scope::singleton);
    injector.bindShared<ZRCallManagerModuleInteractor>(
        [] { return std::make_shared<ZRCallManagerModuleInteractor>(); });
    injector.bindProtocol<CallManagerModuleInterface, ZRCallManagerPresenter>();
    injector.bindProtocol<CallManagerModuleRouter, ZRCallManagerModuleRouter>();
    injector.bindProtocol<CallManagerModuleInteractorInput, ZRCallManagerModuleInteractor>();
}

void ZRCallManagerModule::registerController()
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRCallManagerVC"),
                                                        [] { return std::make_unique<ZRCallManagerVC>(); });
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRTalkInfoVC"),
                                                        [] { return std::make_unique<ZRTalkInfoVC>(); });
}

void ZRCallManagerModule::registerModule()
{
    ui::Injector::registerModule(std::make_unique<ZRCallManagerModule>());
    ZRTalkSessionModule::registerModule();
    installWindowHooks();
    registerController();
}
