#include "SupportSuspendingWindowController.h"

#include "AppTheme.h"

#include "AssetCatalog.h"
#include "AppLanguageManager.h"
#include "UiText.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "LoginAnimation.h"
#include "SupportControl.h"
#include "SupportExpendManager.h"
#include "SupportPromptManager.h"
#include "SupportWindowServer.h"
#include "ZRCallManagerDataSource.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

QString supportSharedTimeText(qint64 ticks)
{
    auto two = [](qint64 v) { return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v); };
    const qint64 s = ticks % 60;
    const qint64 m = (ticks / 60) % 60;
    const qint64 h = (ticks / 60) / 60;
    return _getLocalizeSting(QStringLiteral("Sharing  %1:%2:%3")).arg(two(h), two(m), two(s));
}

void SuspendingOnOrOffView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The upper corners lie above the view and do not show.
    path.addRoundedRect(QRectF(0, -4, width(), height() + 4), 4, 4);
    p.fillPath(path, ColorCatalog::supportGreenColor());
}

SuspendingOnOrOffViewController::~SuspendingOnOrOffViewController()
{
    if (sharedTimer)
        sharedTimer->invalidate();
}

void SuspendingOnOrOffViewController::viewDidLoad()
{
    QWidget* row = view();
    row->setObjectName(QStringLiteral("SuspendingOnOrOffViewController"));
    row->resize(SupportSuspendingWindowController::kWidth, kHeight);
    auto* band = new SuspendingOnOrOffView(row);
    band->setGeometry(0, 0, SupportSuspendingWindowController::kWidth, kHeight);

    m_arrows = new ZRSwitchButton(row);
    m_arrows->setObjectName(QStringLiteral("shareBarArrows"));
    uiText::setAccessibleName(m_arrows, QStringLiteral("Collapse"));
    m_arrows->setNormalImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsTop_nor")));
    m_arrows->setSelectImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsTop_sel")));
    m_arrows->setStayImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsTop_stay")));
    m_arrows->setFocusNormalImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsBottom_nor")));
    m_arrows->setFocusSelectImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsBottom_sel")));
    m_arrows->setFocusStayImage(AssetCatalog::imageNamed(QStringLiteral("Support_arrowsBottom_stay")));
    m_arrows->setGeometry(30, 0, 90, kHeight);
    QObject::connect(m_arrows, &ZRSwitchButton::action, this, [this](ZRSwitchButton* b) { extendMethod(b); });
    SupportExpendManager::getInstance().setArrowsButton(m_arrows);

    m_timeText = new QLabel(supportSharedTimeText(0), row);
    m_timeText->setObjectName(QStringLiteral("shareBarTime"));
    m_timeText->setTextFormat(Qt::PlainText);
    m_timeText->setAlignment(Qt::AlignCenter);
    m_timeText->setFont(FontCatalog::defaultFontWithSize(12));
    AppTheme::setStyles(m_timeText, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    m_timeText->setGeometry((SupportSuspendingWindowController::kWidth - 200) / 2, (kHeight - 20) / 2, 200,
                            20);

    m_stop = new ZRTitleButton(row);
    m_stop->setObjectName(QStringLiteral("shareBarStop"));
    m_stop->setTitle(_getLocalizeSting(QStringLiteral("Stop")));
    uiText::setAccessibleName(m_stop, QStringLiteral("Stop"));
    m_stop->setTitleNormalColor(ColorCatalog::supportCloseButtonStayColor());
    m_stop->setTitleHighLightColor(Qt::white);
    m_stop->setTitleStayColor(Qt::white);
    m_stop->setBackgroundNormalColor(Qt::white);
    m_stop->setBackgroundHighLightColor(ColorCatalog::supportCloseButtonHighLightColor());
    m_stop->setBackgroundStayColor(ColorCatalog::supportCloseButtonStayColor());
    m_stop->setGeometry(SupportSuspendingWindowController::kWidth - 40 - 70, (kHeight - 28) / 2, 70, 28);
    QObject::connect(m_stop, &ZRTitleButton::action, this, [this](ZRTitleButton*) { exitSupport(); });

    m_sharedTime = 0;
    QPointer<SuspendingOnOrOffViewController> weak(this);
    sharedTimer = ZRTimer::scheduledTimerWithTimeInterval(
        1.0,
        [weak](ZRPlatformTimer*)
        {
            if (weak)
                weak->updateSharedTime();
        },
        QVariant(), true);
}

void SuspendingOnOrOffViewController::extendMethod(ZRSwitchButton* sender)
{
    if (block)
        block(sender);
}

void SuspendingOnOrOffViewController::exitSupport()
{
    // The bar that holds this row goes with the share: finish the click first.
    QMetaObject::invokeMethod(
        &SupportControl::getInstance(), [] { SupportControl::getInstance().exitSupport(); },
        Qt::QueuedConnection);
}

void SuspendingOnOrOffViewController::updateSharedTime()
{
    ++m_sharedTime;
    if (m_timeText)
        m_timeText->setText(supportSharedTimeText(m_sharedTime));
}

SupportSuspendingWindowController::SupportSuspendingWindowController()
{
    m_window = new SupportSuspendingView(nullptr);
    m_window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    m_window->setObjectName(QStringLiteral("SupportSuspendingWindowController"));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAttribute(Qt::WA_TranslucentBackground);

    m_functionListBar = std::make_unique<SuspendingFunctionListViewController>();
    m_functionListBar->setBarWindow(m_window);
    m_functionListBar->view()->setParent(m_window);
    m_switchBar = std::make_unique<SuspendingOnOrOffViewController>();
    m_switchBar->view()->setParent(m_window);
    QPointer<SupportSuspendingWindowController> weak(this);
    m_switchBar->block = [weak](ZRSwitchButton* arrows)
    {
        if (weak)
            weak->expandingAction(arrows);
    };

    SupportExpendManager& expend = SupportExpendManager::getInstance();
    expend.setTarget(this);
    expend.setAction(
        [weak](ZRSwitchButton* arrows)
        {
            if (weak)
                weak->expandingAction(arrows);
        });
    expend.changeDelayState(true);

    const QRect screen = firstScreen();
    m_window->setGeometry(screen.x() + screen.width() / 2 - kWidth / 2, screen.y() + kTopGap, kWidth,
                          kExpandedHeight);
    layoutRows(SuspendingFunctionListViewController::kHeight);

    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kDidEnterOrExitFulllScreamNotification), this, [this](const ui::Notification&) {
            if (ZRCallManagerDataSource::getInstance().getFullScreamState())
                willEnterFullScreenNotification();
            else
                didExitFullScreenNotification();
        });
}

SupportSuspendingWindowController::~SupportSuspendingWindowController()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
    if (m_animation)
        m_animation->stopAnimation();
    m_functionListBar.reset();
    m_switchBar.reset();
    SupportExpendManager& expend = SupportExpendManager::getInstance();
    expend.setChangeSharedButton(nullptr);
    expend.setArrowsButton(nullptr);
    expend.setAction(nullptr);
    expend.setTarget(nullptr);
    expend.changeDelayState(false);
    SupportPromptManager::getInstance().updatePromptWindowController(false, 0);
    delete m_window.data();
}

QRect SupportSuspendingWindowController::firstScreen() const
{
    const std::vector<SupportScreenInfo> screens = SupportWindowServer::shared().screens();
    if (!screens.empty())
        return screens.front().frame;
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->geometry();
    return QRect(0, 0, 1280, 720);
}

void SupportSuspendingWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
}

void SupportSuspendingWindowController::layoutRows(int functionRowHeight)
{
    m_functionListBar->view()->setGeometry(0, 0, kWidth, functionRowHeight);
    m_functionListBar->view()->setVisible(functionRowHeight > 0);
    m_switchBar->view()->setGeometry(0, functionRowHeight, kWidth, SuspendingOnOrOffViewController::kHeight);
    m_switchBar->view()->show();
}

void SupportSuspendingWindowController::expandingAction(ZRSwitchButton* arrows)
{
    const bool collapse = arrows && arrows->stateType() == 1;
    m_functionListBar->setIsEnable(!collapse);
    QPointer<SupportSuspendingWindowController> weak(this);
    const int full = SuspendingFunctionListViewController::kHeight;
    const int from = m_functionListBar->view()->isVisible() ? m_functionListBar->view()->height() : 0;
    const int to = collapse ? 0 : full;
    if (m_animation)
        m_animation->stopAnimation();
    m_animation = LoginAnimation::animationWithDuration(
        0.2f, LoginAnimation::kCurveEaseInOut,
        [weak, from, to](float p)
        {
            if (!weak)
                return;
            const int row = from + static_cast<int>((to - from) * p);
            const QRect screen = weak->firstScreen();
            weak->m_window->setGeometry(weak->m_window->x(), screen.y() + kTopGap, kWidth,
                                        row + SuspendingOnOrOffViewController::kHeight);
            weak->layoutRows(row);
        },
        [weak, to](bool)
        {
            if (!weak)
                return;
            const QRect screen = weak->firstScreen();
            weak->m_window->setGeometry(weak->m_window->x(), screen.y() + kTopGap, kWidth,
                                        to + SuspendingOnOrOffViewController::kHeight);
            weak->layoutRows(to);
        });
}

void SupportSuspendingWindowController::willEnterFullScreenNotification()
{
    m_window->setWindowOpacity(0);
    m_window->hide();
}

void SupportSuspendingWindowController::didExitFullScreenNotification()
{
    m_window->setWindowOpacity(1);
    m_window->show();
}
