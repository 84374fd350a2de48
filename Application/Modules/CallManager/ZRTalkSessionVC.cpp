#include "ZRTalkSessionVC.h"

#include <QPointer>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "ZRMoreMenuView.h"
#include "ui/announcer.h"
#include "ui/dispatch.h"
#include "ui/keyboard_access.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"
#include "NotificationNames.h"

#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

Q_LOGGING_CATEGORY(lcTalkBar, "confclient.talkbar")

namespace
{
// The talk session's layer lies over the whole call area, but only its shown
// children (the bar's band, the pop-ups) take the pointer: everywhere else
// clicks and double clicks reach the video views under it.
class TalkSessionLayer final : public QWidget
{
public:
    TalkSessionLayer() { setObjectName(QStringLiteral("ZRTalkSessionView")); }

protected:
    void childEvent(QChildEvent* event) override
    {
        QWidget::childEvent(event);
        if (event->added() && event->child()->isWidgetType())
            event->child()->installEventFilter(this);
        if (event->added() || event->removed())
            updateMask();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->parent() == this)
            switch (event->type())
            {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize: updateMask(); break;
            default: break;
            }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { updateMask(); }

private:
    void updateMask()
    {
        QRegion taken;
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
                taken += w->geometry();
        taken &= rect();
        // An empty mask means no mask at all: with nothing shown the layer
        // steps out of the pointer's way altogether.
        setAttribute(Qt::WA_TransparentForMouseEvents, taken.isEmpty());
        if (taken.isEmpty())
            clearMask();
        else
            setMask(taken);
    }
};

// Watches the call view's window for what shows the bar: the pointer moving
// over the call view (wherever it is: the video under the bar's layer takes
// the pointer) and keys typed in the window.
class ActivityWatch final : public QObject
{
public:
    ActivityWatch(QWidget* view, std::function<void()> onActivity)
        : QObject(view), m_view(view), m_onActivity(std::move(onActivity))
    {
        qApp->installEventFilter(this);
    }
    ~ActivityWatch() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseMove && event->type() != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !m_view || !m_view->isVisible() || widget->window() != m_view->window())
            return false;
        if (event->type() == QEvent::KeyPress)
        {
            // A key reaches the focus widget (or the window without one) once.
            QWidget* focus = QApplication::focusWidget();
            if (widget == focus || (!focus && widget->isWindow()))
                m_onActivity();
            return false;
        }
        // One move goes up the widgets under the pointer: it counts once.
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (global == m_last)
            return false;
        m_last = global;
        if (QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size()).contains(global))
            m_onActivity();
        return false;
    }

private:
    QPointer<QWidget> m_view;
    std::function<void()> m_onActivity;
    QPoint m_last{-1, -1};
};

// The keyboard's way through an open pop-up of the bar: the pop-up took
// the focus on its first control; Tab and Shift+Tab go through its controls
// and, past either end, leave it (to the bar's control after the button that
// opened it, or back to that button); Escape closes it and gives the focus
// back to that button. The pop-up closes as the focus leaves it so.
class PopupKeys final : public QObject
{
public:
    PopupKeys(QWidget* owner, std::function<void()> closed) : QObject(owner), m_closed(std::move(closed))
    {
        qApp->installEventFilter(this);
    }
    ~PopupKeys() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }
    void open(QWidget* popup, QWidget* opener, QWidget* bar)
    {
        m_popup = popup;
        m_opener = opener;
        m_bar = bar;
        if (QWidget* first = ui::KeyboardAccess::firstTabStop(popup))
            first->setFocus(Qt::OtherFocusReason);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !m_popup || !m_popup->isVisible())
            return false;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || watched != focus || !m_popup->isAncestorOf(focus))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (mods != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Escape)
        {
            leave(m_opener, Qt::OtherFocusReason);
            return true;
        }
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
            return false;
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const QList<QWidget*> stops = tabStops();
        const qsizetype at = stops.indexOf(focus);
        if (forward && at >= 0 && at + 1 < stops.size())
            stops[at + 1]->setFocus(Qt::TabFocusReason);
        else if (!forward && at > 0)
            stops[at - 1]->setFocus(Qt::BacktabFocusReason);
        else if (forward)
            leave(after(m_opener), Qt::TabFocusReason);
        else
            leave(m_opener, Qt::BacktabFocusReason);
        return true;
    }

private:
    static bool takesTab(const QWidget* w)
    {
        return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
               w->width() > 0 && w->height() > 0;
    }
    QList<QWidget*> tabStops() const
    {
        QList<QWidget*> out;
        for (QWidget* w = m_popup->nextInFocusChain(); w && w != m_popup; w = w->nextInFocusChain())
            if (m_popup->isAncestorOf(w) && takesTab(w) && !out.contains(w))
                out << w;
        return out;
    }
    // The bar's next control after the button, round to its first.
    QWidget* after(QWidget* button) const
    {
        if (!button || !m_bar)
            return button;
        for (QWidget* w = button->nextInFocusChain(); w && w != button; w = w->nextInFocusChain())
            if (m_bar->isAncestorOf(w) && takesTab(w))
                return w;
        return button;
    }
    void leave(QWidget* to, Qt::FocusReason reason)
    {
        // The focus moves first: a pop-up hidden with the focus in it
        // would hand the focus on to whatever follows it.
        if (to)
            to->setFocus(reason);
        if (m_popup)
            m_popup->hide();
        m_popup = nullptr;
        if (m_closed)
            m_closed();
    }

    QPointer<QWidget> m_popup;
    QPointer<QWidget> m_opener;
    QPointer<QWidget> m_bar;
    std::function<void()> m_closed;
};

constexpr char kPadKeys[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'};
constexpr int kBarHeight = 80;
constexpr int kRowWidth = 670;

// The theme's symbolic glyph drawn in one colour (the bar is dark).
QIcon tinted(const QString& name, const QColor& color, int size)
{
    QPixmap glyph = QIcon::fromTheme(name).pixmap(size, size);
    if (glyph.isNull())
        return QIcon();
    QPainter painter(&glyph);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(glyph.rect(), color);
    painter.end();
    QIcon icon(glyph);
    return icon;
}

QIcon light(const QString& name, int size = 28)
{
    QIcon icon = tinted(name, Qt::white, size);
    icon.addPixmap(tinted(name, QColor(0x80, 0x80, 0x80), size).pixmap(size, size), QIcon::Disabled);
    return icon;
}

void styleBarButton(QToolButton* button, const QString& caption, const QString& icon)
{
    uiText::setText(button, caption);
    uiText::setAccessibleName(button, caption);
    button->setIcon(light(icon));
    button->setIconSize(QSize(28, 28));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { color: #ffffff; background: transparent; border: none; }"
                                         "QToolButton:disabled { color: #808080; }"));
}

// The pop-ups' sizes (width by height) above their buttons.
QSize popupSize(ZRControlPanBtnType type, QWidget* popup)
{
    switch (type)
    {
    case ZRControlPanBtnType::Volume:
        return QSize(100, 260);
    case ZRControlPanBtnType::DTMF:
        return popup->size();
    case ZRControlPanBtnType::More:
        return QSize(300, qMax(popup->sizeHint().height(), 60));
    default:
        return popup->sizeHint();
    }
}
} // namespace

std::optional<char> dtmfKeyForIndex(int index)
{
    if (index < 0 || index >= int(sizeof kPadKeys))
        return std::nullopt;
    return kPadKeys[index];
}

std::optional<int> dtmfIndexForKey(QChar key)
{
    for (int i = 0; i < int(sizeof kPadKeys); ++i)
        if (key == QLatin1Char(kPadKeys[i]))
            return i;
    return std::nullopt;
}

std::optional<int> dtmfIndexForKeyEvent(const QKeyEvent& event)
{
    // The character the layout made of the key and its modifiers; a key
    // that gives none (typed with Ctrl) by the symbol Qt names it with.
    if (event.text().size() == 1)
        return dtmfIndexForKey(event.text().at(0));
    if (!event.text().isEmpty())
        return std::nullopt;
    const int key = event.key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Asterisk || key == Qt::Key_NumberSign)
        return dtmfIndexForKey(QChar(key));
    return std::nullopt;
}

int volumeFromSliderPosition(int position)
{
    return int(qBound(0, position, 100) * 5.12);
}

int sliderPositionFromVolume(int volume)
{
    // Cut, not rounded: 261 is 50, 5 is 0.
    return qBound(0, qBound(0, volume, 512) * 100 / 512, 100);
}

namespace
{
// A pop-up that hides itself once the pointer, having been inside, leaves it.
void autoHide(QWidget* popup, bool* mouseIn)
{
    if (!*mouseIn)
        return;
    *mouseIn = false;
    popup->hide();
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidAutoHideSubMenuView));
}
} // namespace

// ---- controller -----------------------------------------------------------------

ZRTalkSessionVC::ZRTalkSessionVC()
{
    m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
    ZRTalkSessionModule::registerModule();
    const std::shared_ptr<ui::Injector> injector = ui::Injector::defaultInjector();
    m_eventHandler = injector->get<TalkSessionModuleInterface>();
    Q_ASSERT_X(m_eventHandler, "ZRTalkSessionVC", "self.eventHandler");
    m_eventHandler->setUserInterface(this);
    if (const std::shared_ptr<ZRTalkSessionModuleRouter> shared = injector->get<ZRTalkSessionModuleRouter>())
    {
        shared->setUserInterface(this, this);
        shared->cleanCacheVC();
        m_router = shared;
    }
}

ZRTalkSessionVC::~ZRTalkSessionVC()
{
    if (m_autoHideToken)
        ui::NotificationCenter::defaultCenter().removeObserver(m_autoHideToken);
    if (const std::shared_ptr<ZRTalkSessionModuleRouter> shared = router())
    {
        shared->dismissProfileInterface(true);
        // The pop-ups of this call go with it.
        if (shared->userInterface() == this)
        {
            shared->cleanCacheVC();
            shared->setUserInterface(nullptr, nullptr);
        }
    }
    m_eventHandler.reset();
    if (isViewLoaded())
        delete view();
}

std::shared_ptr<ZRTalkSessionModuleRouter> ZRTalkSessionVC::router() const
{
    return m_router.lock();
}

template <class T> static T* popupView(ui::ViewController* controller)
{
    return controller && controller->isViewLoaded() ? dynamic_cast<T*>(controller->view()) : nullptr;
}

ZRVolumeProfileView* ZRTalkSessionVC::volumeView() const
{
    const auto r = router();
    return r ? popupView<ZRVolumeProfileView>(r->volumeController()) : nullptr;
}

ZRDTMFView* ZRTalkSessionVC::dtmfView() const
{
    const auto r = router();
    return r ? popupView<ZRDTMFView>(r->dtmfController()) : nullptr;
}

ZRMoreSubMenuView* ZRTalkSessionVC::moreView() const
{
    const auto r = router();
    return r ? popupView<ZRMoreSubMenuView>(r->subMenuController()) : nullptr;
}

QWidget* ZRTalkSessionVC::loadView()
{
    return new TalkSessionLayer;
}

void ZRTalkSessionVC::viewDidLoad()
{
    const ZRCallType callType = ZRCallManagerDataSource::getInstance().getCallType();
    auto* band = new ZRTalkBGMouseInOutView(view());
    band->setObjectName(QStringLiteral("ZRTalkBGMouseInOutView"));
    band->onEnter = [this] { mouseInView(); };
    band->onMove = [this] { mouseMove(); };
    band->onLeave = [this](bool stillInWindow) { mouseOutView(stillInWindow); };
    ui::RelationalLayout* layout = ui::RelationalLayout::of(view());
    layout->constrain(band, ui::Attribute::left, nullptr, ui::Attribute::left);
    layout->constrain(band, ui::Attribute::right, nullptr, ui::Attribute::right);
    layout->constrain(band, ui::Attribute::bottom, nullptr, ui::Attribute::bottom);
    layout->constrain(band, ui::Attribute::height, kBarHeight);
    m_band = band;
    auto* bar = new ZRTalkControlBar(callType == ZRCallType::None ? ZRCallType::Video : callType, band);
    bar->setObjectName(QStringLiteral("ZRTalkControlBar"));
    bar->onSelect = [this](ZRControlPanBtnType type) { didSelectBarBtnItem(type); };
    bar->onMoveIn = [this](ZRControlPanBtnType type) { didMoveInBarBtnItem(type); };
    bar->onMute = [this](bool selected)
    {
        // The user's own choice from now on.
        m_mutedForMissingMicrophone = false;
        didClickMuteAudioBtn(selected);
    };
    ui::RelationalLayout::pinEdges(bar);
    bar->setMuted(ZRCallManagerDataSource::getInstance().getSpeakermuteState());
    m_bar = bar;
    for (const char* name :
         {notify::kDidEnterStableConnectNotification, notify::kDidEnterStableDisConnectNotification})
        ui::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), view(),
            [this](const ui::Notification& note) { handleCapDeviceChangeNotification(note.name); });
    // The keyboard's way to the bar, and the focus holding it.
    auto* key = new QShortcut(
        controlBarKey(), view(), [this] { focusControlBar(); }, Qt::WindowShortcut);
    key->setObjectName(QStringLiteral("controlBarKey"));
    QObject::connect(qApp, &QApplication::focusChanged, view(), [this](QWidget*, QWidget* now) {
        focusInBarChanged(now && m_bar && m_bar->isAncestorOf(now));
    });
    watchActivity();
}

QKeySequence ZRTalkSessionVC::controlBarKey()
{
    return QKeySequence(Qt::Key_F6);
}

void ZRTalkSessionVC::watchActivity()
{
    if (!m_activityWatch)
        m_activityWatch = new ActivityWatch(view(), [this] { userActivity(); });
}

void ZRTalkSessionVC::userActivity()
{
    ++m_activity;
    if (m_bar && m_bar->isHidden())
    {
        m_bar->show();
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kTalkBarDidShowNotification));
    }
    checkIfShow();
}

void ZRTalkSessionVC::focusInBarChanged(bool inBar)
{
    if (inBar == m_focusInBar)
        return;
    m_focusInBar = inBar;
    if (inBar)
    {
        if (m_bar && m_bar->isHidden())
            m_bar->show();
        return;
    }
    checkIfShow();
}

bool ZRTalkSessionVC::focusInBar() const
{
    QWidget* focus = QApplication::focusWidget();
    const ui::KeyboardAccess* access = ui::KeyboardAccess::current();
    return m_bar && focus && m_bar->isAncestorOf(focus) && access && access->keyboardMode();
}

void ZRTalkSessionVC::focusControlBar()
{
    if (!m_bar || !isViewLoaded())
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_bar->isAncestorOf(focus))
    {
        // Back where the focus came from; else (it came from a call screen
        // that is gone) to the next control of the window after the bar.
        QWidget* back = m_focusBeforeBar && m_focusBeforeBar->isVisible() ? m_focusBeforeBar.data() : nullptr;
        for (QWidget* w = focus->nextInFocusChain(); !back && w && w != focus; w = w->nextInFocusChain())
            if (!view()->isAncestorOf(w) && w->window() == focus->window() && w->isVisible() &&
                w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w->width() > 0 && w->height() > 0)
                back = w;
        if (back)
            back->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    m_focusBeforeBar = focus;
    view()->show();
    m_bar->show();
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kTalkBarDidShowNotification));
    if (QWidget* first = m_bar->firstControl())
        first->setFocus(Qt::ShortcutFocusReason);
}

void ZRTalkSessionVC::viewWillAppear()
{
    autoHideControlPan();
    m_eventHandler->addObserver();
    if (!m_autoHideToken)
        m_autoHideToken = ui::NotificationCenter::defaultCenter().addObserver(
            QLatin1String(notify::kDidAutoHideSubMenuView), nullptr,
            [this](const ui::Notification&) { didAudioHiddenSubView(); });
}

void ZRTalkSessionVC::viewDidDisappear()
{
    m_eventHandler->removeObserver();
    if (m_autoHideToken)
        ui::NotificationCenter::defaultCenter().removeObserver(m_autoHideToken);
    m_autoHideToken = 0;
}

void ZRTalkSessionVC::showTalkControlBar()
{
    // The pointer's moves over the call view reach the watch even where
    // nothing under it tracks the pointer.
    if (QWidget* callView = view()->parentWidget())
        callView->setMouseTracking(true);
    view()->show();
    if (m_bar)
        m_bar->show();
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kTalkBarDidShowNotification));
}

void ZRTalkSessionVC::hidenTalkControlBar()
{
    closePopups();
    if (m_bar)
        m_bar->hide();
    if (isViewLoaded())
        view()->hide();
}

bool ZRTalkSessionVC::isBarShown() const
{
    return m_bar && !m_bar->isHidden();
}

void ZRTalkSessionVC::dissMissProfileInterface()
{
    m_eventHandler->dismissProfileInterface(true);
}

void ZRTalkSessionVC::closePopups()
{
    dissMissProfileInterface();
    m_didShowSubmenu = false;
}

ZRControlPanView* ZRTalkSessionVC::barButton(int contrlPanBtnType) const
{
    return m_bar ? m_bar->button(ZRControlPanBtnType(contrlPanBtnType)) : nullptr;
}

void ZRTalkSessionVC::showProfileInterface(ui::ViewController* popup, ZRControlPanView* upperMenuBtn)
{
    m_didShowSubmenu = true;
    if (!popup || !upperMenuBtn)
        return;
    const ZRControlPanBtnType type = upperMenuBtn->type();
    if (type != ZRControlPanBtnType::Volume && type != ZRControlPanBtnType::DTMF &&
        type != ZRControlPanBtnType::More)
        return;
    if (auto* more = dynamic_cast<ZRSubMenuProfileController*>(popup))
        more->showSubMenu(true);
    // One pop-up at a time: the others close.
    if (const auto r = router())
        for (ui::ViewController* other : {r->volumeController(), r->dtmfController(), r->subMenuController()})
            if (other && other != popup && other->isViewLoaded())
                other->view()->hide();
    QWidget* v = popup->view();
    if (v->parentWidget() != view())
        v->setParent(view());
    v->resize(popupSize(type, v));
    // Centred on the button, its bottom 4 above the button's top.
    const QPoint at = upperMenuBtn->mapTo(view(), QPoint(upperMenuBtn->width() / 2, 0));
    v->move(qBound(0, at.x() - v->width() / 2, qMax(0, view()->width() - v->width())),
            qMax(0, at.y() - 4 - v->height()));
    v->show();
    v->raise();
    v->update();
    // The pop-up takes the keyboard on its first control, and its title is told.
    if (!m_popupKeys)
        m_popupKeys = new PopupKeys(view(), [] {
            ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidAutoHideSubMenuView));
        });
    static_cast<PopupKeys*>(m_popupKeys.data())->open(v, upperMenuBtn, m_bar);
    ui::announce(v, upperMenuBtn->accessibleName());
}

void ZRTalkSessionVC::didMoveInBarBtnItem(ZRControlPanBtnType type)
{
    ZRControlPanView* button = barButton(int(type));
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDicMoveControlPanMenuNotification),
                                                 button, {{QStringLiteral("clickBtn"), int(type)}});
}

void ZRTalkSessionVC::didAudioHiddenSubView()
{
    m_didShowSubmenu = false;
    checkIfShow();
}

void ZRTalkSessionVC::didSelectBarBtnItem(ZRControlPanBtnType type)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    ZRControlPanView* button = barButton(int(type));
    // The notices carry the button's type; the router finds the button again.
    const auto notice = [button, type](const char* name)
    {
        ui::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), button,
                                                     {{QStringLiteral("clickBtn"), int(type)}});
    };
    switch (type)
    {
    case ZRControlPanBtnType::Volume:
        notice(notify::kClickVolumeBtn);
        break;
    case ZRControlPanBtnType::VideoMute:
        if (data.getCallType() != ZRCallType::Video)
            break;
        if (data.getCamearState() == 0)
            data.videoMute();
        else
            data.videoUnmute();
        break;
    case ZRControlPanBtnType::EndCall:
        data.huangUp();
        break;
    case ZRControlPanBtnType::DTMF:
        notice(notify::kClickDTMFBtn);
        break;
    case ZRControlPanBtnType::ScreenShare:
        // The share pages' router opens the source picker at the clicked button.
        if (data.getCallType() == ZRCallType::Video)
            // The button itself rides along, guarded: the picker opens over it.
            ui::NotificationCenter::defaultCenter().post(
                QLatin1String(notify::kClickScreamBtn), button,
                {{QStringLiteral("clickBtn"), int(type)},
                 {QStringLiteral("clickBtnView"), QVariant::fromValue(QPointer<QObject>(button))}});
        break;
    case ZRControlPanBtnType::More:
        notice(notify::kClickMoreBtn);
        break;
    }
}

void ZRTalkSessionVC::handleCapDeviceChangeNotification(const QString& name)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    // The list starts with the system-default entry; the microphones follow.
    const std::optional<QStringList> inputs = ZRCallManagerDataSource::getAudioInputDeviceList();
    const int entries = inputs ? int(inputs->size()) : 0;
    if (name == QLatin1String(notify::kDidEnterStableDisConnectNotification))
    {
        if (entries > 1 || data.getSpeakermuteState())
            return;
        didClickMuteAudioBtn(true);
        m_mutedForMissingMicrophone = data.getSpeakermuteState();
    }
    else if (name == QLatin1String(notify::kDidEnterStableConnectNotification))
    {
        if (entries <= 1 || !m_mutedForMissingMicrophone)
            return;
        m_mutedForMissingMicrophone = false;
        didClickMuteAudioBtn(false);
    }
}

void ZRTalkSessionVC::didClickMuteAudioBtn(bool selected)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    if (selected)
    {
        data.speakerMute();
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidLocalMuteVoiceNotification));
    }
    else
    {
        data.speakerUnmute();
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidLocalUMuteVoiceNotification));
    }
    // The button shows what the core did, not what was asked.
    if (m_bar)
        m_bar->setMuted(data.getSpeakermuteState());
}

void ZRTalkSessionVC::mouseInView()
{
    view()->show();
    if (m_bar)
        m_bar->show();
    m_mouseInArea = true;
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kTalkBarDidShowNotification));
}

void ZRTalkSessionVC::mouseMove()
{
    m_mouseInArea = true;
}

void ZRTalkSessionVC::mouseOutView(bool stillInWindow)
{
    if (!stillInWindow)
    {
        ui::NotificationCenter::defaultCenter().post(
            QLatin1String(notify::kDicMoveControlPanMenuNotification));
        closePopups();
    }
    m_mouseInArea = false;
    checkIfShow();
}

void ZRTalkSessionVC::autoHideControlPan()
{
    QPointer<ZRTalkSessionVC> self(this);
    const quint64 activity = m_activity;
    m_schedule(kAutoHideMilliseconds, [self, activity] {
        if (self && self->m_activity == activity && !self->holdsBar() && self->m_bar)
            self->m_bar->hide();
    });
}

void ZRTalkSessionVC::checkIfShow()
{
    if (m_didShowSubmenu)
        return;
    delayedCheck();
}

void ZRTalkSessionVC::delayedCheck()
{
    QPointer<ZRTalkSessionVC> self(this);
    const quint64 activity = m_activity;
    m_schedule(kAutoHideMilliseconds, [self, activity] {
        // Activity since this check was made has a check of its own to come.
        if (!self || !self->m_bar || self->m_activity != activity)
            return;
        self->m_bar->setVisible(self->holdsBar());
    });
}

// ---- bar ----------------------------------------------------------------------

ZRTalkControlBar::ZRTalkControlBar(ZRCallType callType, QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    const struct
    {
        ZRControlPanBtnType type;
        const char* caption;
        const char* icon;
    } items[] = {
        {ZRControlPanBtnType::ScreenShare, UI_TEXT_KEY("Screen Share"), "video-display-symbolic"},
        {ZRControlPanBtnType::Volume, UI_TEXT_KEY("Volume"), "audio-volume-high-symbolic"},
        {ZRControlPanBtnType::VideoMute, UI_TEXT_KEY("Video Mute"), "camera-web-symbolic"},
        {ZRControlPanBtnType::EndCall, UI_TEXT_KEY("End Call"), "call-stop-symbolic"},
        {ZRControlPanBtnType::DTMF, UI_TEXT_KEY("DTMF"), "input-dialpad-symbolic"},
        {ZRControlPanBtnType::More, UI_TEXT_KEY("More"), "view-more-symbolic"},
    };
    for (const auto& item : items)
    {
        auto* button = new ZRControlPanView(item.type, this);
        styleBarButton(button, QString::fromLatin1(item.caption), QString::fromLatin1(item.icon));
        // Sharing and the camera mean nothing in an audio call: shown grey.
        if (callType == ZRCallType::Audio &&
            (item.type == ZRControlPanBtnType::ScreenShare || item.type == ZRControlPanBtnType::VideoMute))
            button->setEnabled(false);
        const ZRControlPanBtnType type = item.type;
        connect(button, &QAbstractButton::clicked, this,
                [this, type, button]
                {
                    button->setIsSelect(!button->isSelect());
                    if (onSelect)
                        onSelect(type);
                });
        button->onMoveIn = [this, type]
        {
            if (onMoveIn)
                onMoveIn(type);
        };
        m_buttons.emplace_back(type, button);
    }
    auto* mute = new ZRTalkBarMuteButton(this);
    uiText::setAccessibleName(mute, QStringLiteral("Mute"));
    mute->setImages(QStringLiteral("btn_call_mute"));
    connect(mute, &QAbstractButton::clicked, this, [this](bool checked) {
        if (onMute)
            onMute(checked);
    });
    m_mute = mute;
    // Tab goes along the bar as it is drawn, the microphone between "Video
    // Mute" and "End Call".
    QWidget* last = nullptr;
    for (const auto& [type, button] : m_buttons)
    {
        if (last)
            QWidget::setTabOrder(last, button);
        last = button;
        if (type == ZRControlPanBtnType::VideoMute)
        {
            QWidget::setTabOrder(last, m_mute);
            last = m_mute;
        }
    }
}

QWidget* ZRTalkControlBar::firstControl() const
{
    for (QWidget* w = m_buttons.front().second; w; w = w->nextInFocusChain())
    {
        if (isAncestorOf(w) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
        if (w == m_buttons.back().second)
            break;
    }
    return m_mute;
}

ZRControlPanView::ZRControlPanView(ZRControlPanBtnType type, QWidget* parent)
    : QToolButton(parent), m_type(type)
{
}

void ZRControlPanView::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    if (onMoveIn)
        onMoveIn();
}

ZRControlPanView* ZRTalkControlBar::button(ZRControlPanBtnType type) const
{
    for (const auto& [t, b] : m_buttons)
        if (t == type)
            return b;
    return nullptr;
}

void ZRTalkControlBar::setMuted(bool muted)
{
    m_mute->setChecked(muted);
    m_mute->update();
}

ZRTalkBarMuteButton::ZRTalkBarMuteButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ZRTalkBarMuteButton::setImages(const QString& base)
{
    static const char* const kinds[3] = {"_nor", "_sel", "_stay"};
    for (int k = 0; k < 3; ++k)
    {
        m_images[0][k] = AssetCatalog::imageNamed(base + QLatin1String(kinds[k]));
        m_images[1][k] = AssetCatalog::imageNamed(base + QStringLiteral("_picked") + QLatin1String(kinds[k]));
    }
    update();
}

QPixmap ZRTalkBarMuteButton::currentImage() const
{
    const int kind = isDown() ? 1 : (m_mouseIn ? 2 : 0);
    return m_images[isChecked() ? 1 : 0][kind];
}

void ZRTalkBarMuteButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap image = currentImage();
    if (!image.isNull())
        painter.drawPixmap(rect(), image);
    if (hasFocus())
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x03, 0x9e, 0x79), 2));
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
}

void ZRTalkBarMuteButton::enterEvent(QEnterEvent* event)
{
    m_mouseIn = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ZRTalkBarMuteButton::leaveEvent(QEvent* event)
{
    m_mouseIn = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ZRTalkControlBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawLine(0, 0, width(), 0);
}

void ZRTalkControlBar::resizeEvent(QResizeEvent*)
{
    // One centred row: three buttons, the microphone (70 x 70), three buttons.
    const int left = (width() - kRowWidth) / 2;
    const int slot = (kRowWidth - 70) / 6;
    int x = left;
    for (int i = 0; i < int(m_buttons.size()); ++i)
    {
        if (i == 3)
        {
            m_mute->setGeometry(x, (height() - 70) / 2, 70, 70);
            x += 70;
        }
        m_buttons[i].second->setGeometry(x, 6, slot, height() - 12);
        x += slot;
    }
}

void ZRTalkBGMouseInOutView::enterEvent(QEnterEvent*)
{
    if (onEnter)
        onEnter();
}

void ZRTalkBGMouseInOutView::mouseMoveEvent(QMouseEvent* event)
{
    if (onMove)
        onMove();
    QWidget::mouseMoveEvent(event);
}

void ZRTalkBGMouseInOutView::leaveEvent(QEvent*)
{
    if (!onLeave)
        return;
    const QWidget* top = window();
    const QPoint at = top->mapFromGlobal(QCursor::pos());
    onLeave(at.y() < top->height() - 1);
}

// ---- volume pop-up ----------------------------------------------------------------

ZRVolumeProfileView::ZRVolumeProfileView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRVolumeProfileView"));
    uiText::setAccessibleName(this, QStringLiteral("Volume"));
    setAutoFillBackground(true);
    setFixedSize(100, 260);
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setRange(0, 100);
    uiText::setAccessibleName(m_slider, QStringLiteral("Volume"));
    m_slider->setGeometry(38, 14, 24, 190);
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    uiText::setAccessibleName(button, QStringLiteral("Mute"));
    button->setIcon(QIcon::fromTheme(QStringLiteral("audio-volume-high-symbolic")));
    button->setGeometry(34, 216, 32, 32);
    m_button = button;
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int position)
            {
                ZRCallManagerDataSource::getInstance().saveChangeVolume(volumeFromSliderPosition(position));
                // A volume chosen on the slider is heard: the icon shows it on.
                if (m_button->isChecked())
                {
                    const QSignalBlocker block(m_button);
                    m_button->setChecked(false);
                    m_button->setIcon(QIcon::fromTheme(QStringLiteral("audio-volume-high-symbolic")));
                }
            });
    connect(button, &QAbstractButton::toggled, this, [button](bool off) {
        ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(off);
        button->setIcon(QIcon::fromTheme(off ? QStringLiteral("audio-volume-muted-symbolic")
                                             : QStringLiteral("audio-volume-high-symbolic")));
    });
}

void ZRVolumeProfileView::showEvent(QShowEvent*)
{
    m_mouseIn = false;
    refreshFromCore();
}

void ZRVolumeProfileView::enterEvent(QEnterEvent*)
{
    m_mouseIn = true;
}

void ZRVolumeProfileView::leaveEvent(QEvent*)
{
    autoHide(this, &m_mouseIn);
}

void ZRVolumeProfileView::refreshFromCore()
{
    const QSignalBlocker block(m_slider);
    m_slider->setValue(sliderPositionFromVolume(ZRCallManagerDataSource::getInstance().getCurrentVolume()));
}

void ZRVolumeProfileView::wheelEvent(QWheelEvent* event)
{
    // Acts only while the pop-up is shown (a hidden one may still be sent events).
    if (!isVisible())
    {
        event->ignore();
        return;
    }
    const int steps = event->angleDelta().y() / 120;
    m_slider->setValue(m_slider->value() + steps * 3);
    event->accept();
}

// ---- DTMF pop-up ------------------------------------------------------------------

namespace
{
// The pad's measures: a 61-high header with the digit line over a grey rule,
// then three columns of 90-wide and four rows of 60-high keys with 1-point
// grey lines between them (3 x 90 + 2 = 272, 61 + 4 x 60 + 3 = 304).
constexpr int kDtmfKeyWidth = 90;
constexpr int kDtmfKeyHeight = 60;
constexpr int kDtmfHeader = 61;
constexpr int kDtmfWidth = 3 * kDtmfKeyWidth + 2;
constexpr int kDtmfHeight = kDtmfHeader + 4 * kDtmfKeyHeight + 3;
const QColor kDtmfLineColor(128, 128, 128);

// A borderless key of the pad: its character centred in #3a3a3a, the cell
// lit while the pointer is over it or it is held down.
class ZRDTMFKey final : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(),
                   underMouse() || isDown() ? ColorCatalog::dialPadKeyClickBgColor() : QColor(Qt::white));
        p.setPen(ColorCatalog::blackTextColorZR());
        p.setFont(FontCatalog::defaultFontWithSize(30));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // The arrows walk the pad's grid (the pad's own).
        switch (event->key())
        {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            event->ignore();
            return;
        default:
            QAbstractButton::keyPressEvent(event);
        }
    }
};
} // namespace

ZRDTMFView::ZRDTMFView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRDTMFView"));
    uiText::setAccessibleName(this, QStringLiteral("DTMF"));
    // The pad is one stop of Tab, on its "1"; the arrows go to the others.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kDtmfWidth, kDtmfHeight);
    m_line = new QLabel(this);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setGeometry(18, 0, kDtmfWidth - 36, kDtmfHeader - 1);
    m_line->setFont(FontCatalog::defaultFontWithSize(30));
    m_line->setStyleSheet(QStringLiteral("color: #039e79; background: transparent;"));
    for (int i = 0; i < 12; ++i)
    {
        auto* key = new ZRDTMFKey(this);
        key->setText(QString(QLatin1Char(*dtmfKeyForIndex(i))));
        key->setAccessibleName(key->text());
        key->setCursor(Qt::PointingHandCursor);
        key->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        key->setGeometry((i % 3) * (kDtmfKeyWidth + 1), kDtmfHeader + (i / 3) * (kDtmfKeyHeight + 1),
                         kDtmfKeyWidth, kDtmfKeyHeight);
        connect(key, &QAbstractButton::clicked, this, [this, i] { pressIndex(i); });
        m_keys.push_back(key);
    }
}

void ZRDTMFView::paintEvent(QPaintEvent*)
{
    // A white panel with rounded corners; the rule under the digit line and
    // the grid between the keys in grey.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(panel, Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(0, kDtmfHeader - 1, width(), 1, kDtmfLineColor);
    for (int column = 1; column < 3; ++column)
        p.fillRect(column * (kDtmfKeyWidth + 1) - 1, kDtmfHeader, 1, height() - kDtmfHeader, kDtmfLineColor);
    for (int row = 1; row < 4; ++row)
        p.fillRect(0, kDtmfHeader + row * (kDtmfKeyHeight + 1) - 1, width(), 1, kDtmfLineColor);
}

void ZRDTMFView::pressIndex(int index)
{
    const std::optional<char> digit = dtmfKeyForIndex(index);
    if (!digit)
        return;
    const int callId = ZRCallManagerDataSource::getInstance().getCallId();
    char shownDigit = *digit;
    if (callId != 0)
    {
        ZRCallBridge::shared().sendDtmf(callId, *digit);
        // That a digit went out, never which.
        qCInfo(lcTalkBar) << "DTMF digit sent on call" << callId;
    }
    else if (shownDigit == '*')
    {
        // Without a call the key only shows, "*" as ".".
        shownDigit = '.';
    }
    m_text += QLatin1Char(shownDigit);
    const QFontMetrics metrics(m_line->font());
    // The line shows the latest digits when they no longer fit.
    QString shown = m_text;
    while (shown.size() > 1 && metrics.horizontalAdvance(shown) > m_line->width())
        shown.remove(0, 1);
    m_line->setText(shown);
}

QString ZRDTMFView::inputText() const
{
    return m_text;
}

QAbstractButton* ZRDTMFView::key(int index) const
{
    return index >= 0 && index < int(m_keys.size()) ? m_keys[size_t(index)] : nullptr;
}

void ZRDTMFView::showEvent(QShowEvent*)
{
    m_mouseIn = false;
}

void ZRDTMFView::enterEvent(QEnterEvent*)
{
    m_mouseIn = true;
}

void ZRDTMFView::leaveEvent(QEvent*)
{
    autoHide(this, &m_mouseIn);
}

namespace
{
// The physical key of an event: its scan code where the platform gives one.
quint32 physicalKey(const QKeyEvent& event)
{
    return event.nativeScanCode() ? event.nativeScanCode() : quint32(event.key()) | 0x80000000u;
}
} // namespace

void ZRDTMFView::keyPressEvent(QKeyEvent* event)
{
    const auto focused = std::find(m_keys.begin(), m_keys.end(), QApplication::focusWidget());
    if (focused != m_keys.end() && event->modifiers() == Qt::NoModifier)
    {
        // Up and down by rows, left and right within one, stopping at the edges.
        const int at = int(focused - m_keys.begin());
        int to = at;
        switch (event->key())
        {
        case Qt::Key_Left:
            to = at % 3 > 0 ? at - 1 : at;
            break;
        case Qt::Key_Right:
            to = at % 3 < 2 ? at + 1 : at;
            break;
        case Qt::Key_Up:
            to = at >= 3 ? at - 3 : at;
            break;
        case Qt::Key_Down:
            to = at + 3 < int(m_keys.size()) ? at + 3 : at;
            break;
        default:
            to = -1;
        }
        if (to >= 0)
        {
            m_keys[size_t(to)]->setFocus(Qt::TabFocusReason);
            event->accept();
            return;
        }
    }
    // The character is taken as the key goes down, with the modifiers held
    // then: by the release Shift may be up already, and Shift+3 would come
    // back as "3".
    if (isVisible())
        if (const std::optional<int> index = dtmfIndexForKeyEvent(*event))
        {
            if (!event->isAutoRepeat())
                m_pressed[physicalKey(*event)] = *index;
            event->accept();
            return;
        }
    QWidget::keyPressEvent(event);
}

void ZRDTMFView::keyReleaseEvent(QKeyEvent* event)
{
    // Only while the pad is shown and has the focus; one digit a release (a
    // held key repeats none). A key that went down before the pad had the
    // focus counts by what its release reads.
    if (!isVisible() || event->isAutoRepeat())
    {
        QWidget::keyReleaseEvent(event);
        return;
    }
    std::optional<int> index;
    if (const auto pressed = m_pressed.find(physicalKey(*event)); pressed != m_pressed.end())
    {
        index = pressed->second;
        m_pressed.erase(pressed);
    }
    else
        index = dtmfIndexForKeyEvent(*event);
    if (!index)
    {
        QWidget::keyReleaseEvent(event);
        return;
    }
    pressIndex(*index);
    event->accept();
}
