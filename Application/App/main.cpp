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
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <memory>
#include <cstdlib>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AppDelegate.h"
#include "AppLanguageManager.h"
#include "ApplicationModule.h"
#include "Assembly.h"
#include "CallServices.h"
#include "CoreLink.h"
#include "RootPlaceholderPage.h"
#include "UiText.h"
#include "ZRControlsLogic.h"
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

namespace
{
int s_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(s_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program the ordinary way: the event loop quits,
// the delegate stops the core.
void quitOnTerminationSignals(QApplication& app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(s_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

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
} // namespace

int main(int argc, char** argv)
{
    // Blocks of 1 MB and more (video pictures, window-sized images) get pages
    // of their own, which go back when freed. Left to itself glibc raises this
    // threshold to the largest block freed so far, and every later picture is
    // then cut from a thread's heap, which keeps its pages after the free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QApplication::setApplicationName(QStringLiteral("confclient"));
    QApplication::setDesktopFileName(QStringLiteral("confclient"));
    const QString dataRoot = prepareDataRoot();

    // The modules join the container before the application starts.
    ApplicationModule::registerModule();
    ZRRootModule::registerModule();
    ui::Injector::registerModule(std::make_unique<ZRControlsModule>());
    ZRSettingsModule::registerModule();
    ZRCallManagerModule::registerModule();

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/confclient.svg")));
    // Outside a desktop session Qt knows no icon theme: take the freedesktop one.
    if (!QIcon::hasThemeIcon(QStringLiteral("call-start-symbolic")))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QFont font(QStringLiteral("Noto Sans"));
    font.setPointSize(10);
    app.setFont(font);
    AppTheme::install(app);
    quitOnTerminationSignals(app);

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

    AppDelegate delegate(bundle, dataRoot);
    Assembly::setAppDelegate(&delegate);
    // The More menu's device choices in the Device page's description; a
    // call placed only while the delegate's network monitor (the title bar's
    // network notices) finds the network.
    installCallServiceHooks(delegate);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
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
