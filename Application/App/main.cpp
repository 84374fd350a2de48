// confclient: the desktop conferencing client. This file is the one place
// the program is wired: it sets up the data folders, binds the user
// interface's modules (each module's registerModule installs its hooks and
// controllers), installs the bridges' tables over the core (the install*
// calls below) and hands over to the application's event loop; everything
// else starts from the application delegate.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>

#include "AppDelegate.h"
#include "AppLanguageManager.h"
#include "ApplicationModule.h"
#include "Assembly.h"
#include "CallServices.h"
#include "CoreLink.h"
#include "RootPlaceholderPage.h"
#include "UiText.h"
#include "ZRAttributeTitleView.h"
#include "ZRControlsLogic.h"
#include "ZRLoginManager.h"
#include "NotificationNames.h"
#include "ZRControlsModule.h"
#include "ZRFloatability.h"
#include "ZRRootModule.h"
#include "AppTheme.h"
#include "ZRCloudController.h"
#include "ZRSettingListController.h"
#include "ZRSettingsModulePresenter.h"
#include "ZRCallManagerLogic.h"
#include "ZRCallManagerModule.h"
#include "SupportLogic.h"
#include "SupportShareRouter.h"
#include "ZRSoundPlayer.h"
#include "CoreBridge.h"
#include "ZRCallLogController.h"
#include "ZRCallRequest.h"
#include "ZRContactController.h"
#include "ZRDialController.h"
#include "ZRPhoneBookLive.h"
#include "ZRRootWindowController.h"
#include "InitManager.h"
#include "ProfileInstance.h"
#include "ProgramEnd.h"
#include "ProgramOptions.h"
#include "ui/keyboard_access.h"

namespace
{
// The user's data folder (the core's application root): in the XDG data
// folder unless APP_ROOT names one. Private to the user.
QString prepareDataRoot()
{
    const char* given = std::getenv("APP_ROOT");
    QString root = given && given[0] == '/' ? QString::fromLocal8Bit(given)
                                            : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                                  QStringLiteral("/confclient");
    QDir().mkpath(root);
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("APP_ROOT", root.toLocal8Bit());
    return root;
}

// How long an idle thread of the background pool waits for more work before
// it ends: Qt's 30 s, or the milliseconds (100 to 30,000) that the
// environment's CONFCLIENT_POOL_IDLE_MS gives (tests shorten it, to see a
// settled program's threads sooner). 0: Qt's own.
int configuredPoolIdleMs()
{
    const char* text = std::getenv("CONFCLIENT_POOL_IDLE_MS");
    if (text == nullptr || *text == 0)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != 0 || value < 100 || value > 30000)
        return 0;
    return int(value);
}

// The shipped defaults: beside the program in the build tree, under
// share/confclient in an installed tree.
QString resourceBundle()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/tarnvik", dir + "/../share/confclient/tarnvik"})
        if (QDir(candidate).exists())
            return QDir(candidate).canonicalPath();
    return QString();
}

// A later start of the profile: as the platform re-opens a running program,
// the main window comes back from the task bar, in front and active.
void reopen(const AppDelegate& delegate)
{
    QWidget* window = ZRGetKeyWindow();
    const bool visible = window != nullptr && window->isVisible() && !window->isMinimized();
    if (!delegate.applicationShouldHandleReopen(visible) || window == nullptr)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

int main(int argc, char** argv)
{
    const ProgramOptions options = parseProgramOptions(argc, argv, std::getenv(kVerboseVariable));
    std::string program = argc > 0 && argv[0] != nullptr && argv[0][0] != 0 ? argv[0] : "confclient";
    program.erase(0, program.rfind('/') + 1);
    switch (options.action)
    {
    case ProgramOptions::Action::Help:
        std::fputs(programUsage(program).c_str(), stdout);
        return 0;
    case ProgramOptions::Action::Version:
        std::fputs(programVersionLine().c_str(), stdout);
        return 0;
    case ProgramOptions::Action::Refused:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                     options.error.c_str(), program.c_str());
        return 2;
    case ProgramOptions::Action::Run:
        break;
    }
    // Blocks of 1 MB and more (video pictures, window-sized images) get pages
    // of their own, which go back when freed. Left to itself glibc raises this
    // threshold to the largest block freed so far, and every later picture is
    // then cut from a thread's heap, which keeps its pages after the free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QApplication::setApplicationName(QStringLiteral("confclient"));
    QApplication::setDesktopFileName(QStringLiteral("confclient"));
    const QString dataRoot = prepareDataRoot();
    // One copy per profile: a later start brings the running one to the front.
    ProfileInstance instance;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    switch (
        instance.claim(dataRoot.toStdString(), runtime != nullptr && runtime[0] == '/' ? runtime : "", 5000))
    {
    case ProfileInstance::Claim::First:
        break;
    case ProfileInstance::Claim::Activated:
        return 0;
    case ProfileInstance::Claim::Unreachable:
        std::fprintf(stderr, "%s: already running with the profile %s, which does not answer\n",
                     program.c_str(), qPrintable(dataRoot));
        return 1;
    case ProfileInstance::Claim::Failed:
        std::fprintf(stderr, "%s: cannot lock the profile %s; later starts will not find this one\n",
                     program.c_str(), qPrintable(dataRoot));
        break;
    }
    routeDiagnosticOutput(options.verbose);

    // The modules join the container before the application starts.
    ApplicationModule::registerModule();
    ZRRootModule::registerModule();
    ui::Injector::registerModule(std::make_unique<ZRControlsModule>());
    ZRSettingsModule::registerModule();
    ZRCallManagerModule::registerModule();

    QApplication app(argc, argv);
    if (const int idleMs = configuredPoolIdleMs(); idleMs > 0)
        QThreadPool::globalInstance()->setExpiryTimeout(idleMs);
    app.setWindowIcon(QIcon(QStringLiteral(":/confclient.svg")));
    // Outside a desktop session Qt knows no icon theme: take the freedesktop one.
    if (!QIcon::hasThemeIcon(QStringLiteral("call-start-symbolic")))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QFont font(QStringLiteral("Noto Sans"));
    font.setPointSize(10);
    app.setFont(font);
    AppTheme::install(app);
    ui::KeyboardAccess::install();
    endOnTerminationSignals(app);

    const QString bundle = resourceBundle();
    if (bundle.isEmpty())
        qWarning("the shipped defaults (tarnvik) are missing; the core starts with its built-in values");

    installCoreBridge();
    forwardCoreNotifications();
    installCallBridge();
    installSupportBridge();
    if (!bundle.isEmpty())
        ZRSoundPlayer::defaultPlayer().setSoundFolder(bundle + QStringLiteral("/sounds"));
    // The Device page's speaker test plays the ring tone.
    CoreBridge::shared().playRing = [](const void* owner) { ZRSoundPlayer::defaultPlayer().playRing(owner); };
    CoreBridge::shared().cancelRing = [](const void* owner) { ZRSoundPlayer::defaultPlayer().cancelRing(owner); };
    AppLanguageManager::setBundlePath(QStringLiteral(":/bundle"));
    // The shared widgets' texts go through the same tables.
    uiText::setTranslator([](const QString& key) { return _getLocalizeSting(key); });
    registerLoginControllers();
    registerSettingsControllers();
    // The list pages first: the Root module fills only the pages nobody registered.
    installLivePhoneBookSource();
    installFallbackCallPlacer();
    registerDialControllers();
    registerContactControllers();
    registerCallLogControllers();
    ZRCallLogController::badgeSetter() = [](int value) {
        if (auto* root = dynamic_cast<ZRRootWindowController*>(Assembly::rootWindowController()))
            if (root->sidebar())
                root->sidebar()->setBadgeValue(value);
    };
    registerRootControllers();
    // The share pages join the in-call controller (share button, hang-up, end of share).
    SupportModule::install();
    // The floating full-text tip the link labels show; the title bar's
    // status line.
    FloatabilityView::installAsFloatingTip();
    installAttributeTitleView();
    // Registration changes as a screen reader tells them: "SIP: Registered".
    ZRAttributeTitleView::setAccountStateText([](int protocol, int state) {
        if (protocol == notify::kProtocolSip)
            return QStringLiteral("SIP: %1").arg(ZRLoginManager::sipAccountStateText(state));
        if (protocol == notify::kProtocolH323)
            return QStringLiteral("H.323: %1").arg(ZRLoginManager::getSipAccountStateDescription(state));
        return QString();
    });

    AppDelegate delegate(bundle, dataRoot);
    Assembly::setAppDelegate(&delegate);
    // The More menu's device choices in the Device page's description; a
    // call placed only while the delegate's network monitor (the title bar's
    // network notices) finds the network.
    installCallServiceHooks(delegate);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    endOnDisplayLoss([&delegate] { delegate.applicationWillTerminate(); });
    instance.listen(&app, [&delegate] { reopen(delegate); });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.applicationDidBecomeActive();
    });
    QTimer::singleShot(0, &app, [&delegate] {
        delegate.applicationDidFinishLaunching();
        // Launching activates the application, as the platform does it.
        delegate.applicationDidBecomeActive();
    });
    const int result = app.exec();
    delegate.applicationWillTerminate();
    InitManager::getInstance().releaseKeyWindowController();
    Assembly::setAppDelegate(nullptr);
    removeCallServiceHooks();
    // The container's shared controllers go now, while the application and
    // the notification center they leave still exist (not with the statics).
    ui::Injector::setDefaultInjector(nullptr);
    return result;
}
