#include "ZRRootWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QShortcut>

#include "AppLanguageManager.h"
#include "InitManager.h"
#include "OverlayView.h"
#include "ZRTitlebarView.h"
#include "ui/injector.h"
#include "ui/keyboard_access.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"
#include "ui/user_defaults.h"
#include "NotificationNames.h"

using ui::Attribute;

ZRRootWindowController::ZRRootWindowController()
{
    // Wiring: the presenter from the container, the router's window. Each
    // side-bar click reaches the router once, through the side bar's delegate.
    auto injector = ui::Injector::defaultInjector();
    if (injector)
        m_eventHandler = injector->get<RootModuleInterface>();
    if (m_eventHandler)
        m_eventHandler->setRootWindowInterface(this);
    if (injector)
        if (auto router = injector->get<RootModuleRouter>())
            router->setMainWindowInterface(this);
}

ZRRootWindowController::~ZRRootWindowController()
{
    if (auto injector = ui::Injector::defaultInjector())
        if (auto router = injector->get<RootModuleRouter>(); router && router->mainWindowInterface() == this)
            router->setMainWindowInterface(nullptr);
}

RootFrameWindow* ZRRootWindowController::frameWindow() const
{
    return static_cast<RootFrameWindow*>(const_cast<ZRRootWindowController*>(this)->window());
}

ZRRootContentController* ZRRootWindowController::contentController() const
{
    return static_cast<ZRRootContentController*>(contentViewController());
}

QWidget* ZRRootWindowController::loadWindow()
{
    return new RootFrameWindow;
}

void ZRRootWindowController::installContentView(QWidget* view)
{
    frameWindow()->setContentView(view);
}

void ZRRootWindowController::windowDidLoad()
{
    RootFrameWindow* frame = frameWindow();
    // The frame: 36-point title bar, window buttons 7 points in from either
    // side and centred, the title centred and shown.
    frame->setTrafficLightButtonsLeftMargin(7);
    frame->setFullScreenButtonRightMargin(7);
    frame->setTitleBarHeight(36);
    frame->setCenterFullScreenButton(true);
    frame->setVerticallyCenterTitle(true);
    frame->setShowsTitle(true);
    // No painted title: the middle of the bar is the status line's. The
    // window manager still names the window after the application.
    frame->setWindowTitle(QString());
    InitManager::getInstance().titleBarView = frame->titleBarView();
    // The frame's close button only minimises: Quit (the platform's quit key,
    // also in the title bar's menu) ends the program. While a call forbids
    // closing, either asks the call screens first; a yes then does what was
    // asked: the close minimises, the quit quits.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    auto* quit = new QAction(_getLocalizeSting(QStringLiteral("Quit")), frame);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(quitKeys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : quitKeys.first());
    quit->setShortcutContext(Qt::ApplicationShortcut);
    frame->addAction(quit);
    QObject::connect(quit, &QAction::triggered, frame, [frame] {
        if (frame->allColoseWindows())
            QCoreApplication::quit();
        else
            ui::NotificationCenter::defaultCenter().post(
                QLatin1String(notify::kDidClickWindowCloseBtnNotification), frame,
                {{QStringLiteral("quit"), true}});
    });
    // Every close or quit question says which of the two was asked.
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kDidClickWindowCloseBtnNotification), frame,
        [frame](const ui::Notification& note) {
            frame->setProperty("quitAsked", note.userInfo.value(QStringLiteral("quit")).toBool());
        });
    if (QWidget* titleBar = frame->titleBarView())
    {
        auto* minimise = new QAction(_getLocalizeSting(QStringLiteral("Minimize")), titleBar);
        QObject::connect(minimise, &QAction::triggered, frame, [frame] { frame->performMiniaturize(); });
        titleBar->addAction(minimise);
        titleBar->addAction(quit);
        titleBar->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    if (QWidget* close = frame->closeButtonToLayout())
        close->setToolTip(_getLocalizeSting(QStringLiteral("Close: the program keeps running. Quit (%1) ends it."))
                              .arg(quit->shortcut().toString(QKeySequence::NativeText)));
    auto content = std::make_unique<ZRRootContentController>();
    ZRRootContentController* contentController = content.get();
    setContentViewController(std::move(content));
    QWidget* contentView = contentController->view();

    // Side bar: pinned to the content's left, top and bottom, 64 wide.
    m_sidebar = new RootSideBar(contentView);
    m_sidebar->setBadgeValue(static_cast<int>(ui::UserDefaults::standard().integer("MissCall", 0)));
    m_sidebar->setDelegate([this](int tag) { sideBarItemIndexSelected(tag); });
    ui::RelationalLayout* layout = ui::RelationalLayout::of(contentView);
    layout->constrain(m_sidebar, Attribute::top, nullptr, Attribute::top);
    layout->constrain(m_sidebar, Attribute::bottom, nullptr, Attribute::bottom);
    layout->constrain(m_sidebar, Attribute::left, nullptr, Attribute::left);
    layout->constrain(m_sidebar, Attribute::width, 64);
    contentController->setSideBar(m_sidebar);
    contentController->setNoticeHost(this);
    contentController->setNoticeChanged([this] { layoutPageColumn(); });

    // Overlays above the content: first the top view, then the shade view.
    InitManager& registry = InitManager::getInstance();
    auto* top = new OverlayView(frame);
    top->setObjectName(QStringLiteral("topView"));
    ui::RelationalLayout::pinEdges(top, contentView);
    registry.topView = top;
    auto* shade = new OverlayView(frame);
    shade->setObjectName(QStringLiteral("shadeView"));
    ui::RelationalLayout::pinEdges(shade, contentView);
    registry.shadeView = shade;
    top->raise();
    shade->raise();

    // The window opens on the page its side bar highlights: the dial page.
    if (!m_sidebar->barButtonItems().isEmpty())
        m_sidebar->barBtnItemAction(m_sidebar->barButtonItems().first());
}

void ZRRootWindowController::layoutPageColumn()
{
    QWidget* page = InitManager::getInstance().primaryView;
    ZRRootContentController* content = contentController();
    if (!page || !content || page->parentWidget() != content->view())
        return;
    // The page ends above the device notice while it shows, so that the
    // notice covers none of its rows.
    ui::RelationalLayout* layout = ui::RelationalLayout::of(content->view());
    if (content->noticeShown())
        layout->constrain(page, Attribute::bottom, content->alterView(), Attribute::top,
                          -ZRRootContentController::kNoticeGap);
    else
        layout->constrain(page, Attribute::bottom, nullptr, Attribute::bottom);
}

void ZRRootWindowController::addChildViewController(ui::ViewController* controller)
{
    ZRRootContentController* content = contentController();
    QWidget* contentView = content->view();
    QWidget* page = controller->view();
    page->setParent(contentView);
    ui::RelationalLayout* layout = ui::RelationalLayout::of(contentView);
    QWidget* titleBar = InitManager::getInstance().titleBarView;
    if (titleBar && titleBar->window() == contentView->window())
        layout->constrain(page, Attribute::top, titleBar, Attribute::bottom);
    else
        layout->constrain(page, Attribute::top, nullptr, Attribute::top);
    layout->constrain(page, Attribute::bottom, nullptr, Attribute::bottom);
    layout->constrain(page, Attribute::left, m_sidebar, Attribute::right);
    layout->constrain(page, Attribute::width, ZRRootContentController::kPageColumnWidth);
    page->show();
    page->update();
    // Tab goes from the side bar into the page.
    ui::KeyboardAccess::followInTabChain(m_sidebar, page);
    InitManager::getInstance().primaryView = page;
    setDeviceNotificationBar(true);
    // A page opened by keys takes the focus, so that the next key acts on it.
    ui::KeyboardAccess::focusPageFromKeyboard(page);
}

void ZRRootWindowController::selectSettingsRow(int row)
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kSettingsPageRequestNotification),
                                                 this, {{QStringLiteral("row"), row}});
}

void ZRRootWindowController::presentSettingsPage(int tag)
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kSettingsPageRequestNotification),
                                                 this, {{QStringLiteral("tag"), tag}});
}

void ZRRootWindowController::setDeviceNotificationBar(bool show)
{
    ZRRootContentController* content = contentController();
    content->noteDismissal();
    content->setNotice(QString());
    m_alterView = content->alterView();
    if (m_alterView && !content->alterViewText().isEmpty())
        m_alterView->setVisible(show);
    layoutPageColumn();
}

bool ZRRootWindowController::hasSecondaryView()
{
    return !InitManager::getInstance().secondaryView.isNull();
}

QWidget* ZRRootWindowController::pageListView()
{
    return InitManager::getInstance().tableView;
}

void ZRRootWindowController::sideBarItemIndexSelected(int tag)
{
    if (m_eventHandler)
        m_eventHandler->presentViewControllerWith(tag);
}

void ZRRootWindowController::showSideBar()
{
    qInfo("showSideBar");
    m_sidebar->show();
    if (m_eventHandler)
        m_eventHandler->hideUserInterface(false);
    if (QWidget* secondary = InitManager::getInstance().secondaryView)
        secondary->show();
    setDeviceNotificationBar(true);
    // Back from a call screen: the page shown takes the keyboard's focus,
    // never the side bar's first button or a hidden control.
    QPointer<QWidget> page = InitManager::getInstance().primaryView.data();
    QMetaObject::invokeMethod(
        m_sidebar.data(), [page] { ui::KeyboardAccess::focusPageFromKeyboard(page); }, Qt::QueuedConnection);
}

void ZRRootWindowController::hideSideBar()
{
    // The focus in what goes (the side bar, the page, the notice) is let go
    // at once rather than handed from one going control to the next (a
    // screen reader would name each); the call screen takes it.
    if (QWidget* focus = QApplication::focusWidget())
    {
        QWidget* page = InitManager::getInstance().primaryView.data();
        QWidget* const goingViews[] = {m_sidebar.data(), page, m_alterView.data()};
        for (QWidget* going : goingViews)
            if (going && (going == focus || going->isAncestorOf(focus)))
            {
                focus->clearFocus();
                break;
            }
    }
    m_sidebar->hide();
    if (m_eventHandler)
        m_eventHandler->hideUserInterface(true);
    if (QWidget* secondary = InitManager::getInstance().secondaryView)
        secondary->hide();
    setDeviceNotificationBar(false);
}

void ZRRootWindowController::wantFullScreem()
{
    frameWindow()->toggleFullScreen();
}

void ZRRootWindowController::wantbackGround()
{
    frameWindow()->performMiniaturize();
}

void ZRRootWindowController::wantKeyWindows()
{
    QWidget* w = frameWindow();
    // A window in the task bar comes back first: raising alone leaves it there.
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
}

void ZRRootWindowController::wantCloseWindows()
{
    frameWindow()->checkPerformClose();
}

void ZRRootWindowController::talkingUnableCloseDirect()
{
    frameWindow()->setAllColoseWindows(false);
}

void ZRRootWindowController::outInCallingUnableCloseDirect()
{
    frameWindow()->setAllColoseWindows(false);
}

void ZRRootWindowController::talkingEnableCloseDirect()
{
    frameWindow()->setAllColoseWindows(true);
}

void ZRRootWindowController::talkingEndAndCloseWindows()
{
    RootFrameWindow* frame = frameWindow();
    frame->setAllColoseWindows(true);
    if (frame->property("quitAsked").toBool())
    {
        frame->setProperty("quitAsked", false);
        frame->checkPerformClose(); // the last window closes: the program ends
        return;
    }
    // The close button's own behaviour, now that no call holds the window.
    frame->closeWindow();
}
