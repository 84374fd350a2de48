#include "ZRTalkSessionVC.h"

#include "AppLanguageManager.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "ZRMoreMenuView.h"
#include "ui/dispatch.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"

#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcTalkBar, "confclient.talkbar")

namespace
{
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

QToolButton* barButton(QWidget* parent, const QString& caption, const QString& icon)
{
    auto* button = new QToolButton(parent);
    button->setText(_getLocalizeSting(caption));
    button->setAccessibleName(_getLocalizeSting(caption));
    button->setIcon(light(icon));
    button->setIconSize(QSize(28, 28));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { color: #ffffff; background: transparent; border: none; }"
                                         "QToolButton:disabled { color: #808080; }"));
    return button;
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

int volumeFromSliderPosition(int position)
{
    return int(qBound(0, position, 100) * 5.12);
}

int sliderPositionFromVolume(int volume)
{
    return qBound(0, (qBound(0, volume, 512) * 100 + 256) / 512, 100);
}

// ---- controller -----------------------------------------------------------------

ZRTalkSessionVC::ZRTalkSessionVC()
{
    m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
}

ZRTalkSessionVC::~ZRTalkSessionVC()
{
    if (isViewLoaded())
        delete view();
}

QWidget* ZRTalkSessionVC::loadView()
{
    auto* v = new QWidget;
    v->setObjectName(QStringLiteral("ZRTalkSessionView"));
    // Clicks above the bar reach the video under it.
    v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return v;
}

void ZRTalkSessionVC::viewDidLoad()
{
    const int callType = ZRCallManagerDataSource::getInstance().getCallType();
    auto* band = new ZRTalkBGMouseInView(view());
    band->setObjectName(QStringLiteral("ZRTalkBGMouseInView"));
    band->onEnter = [this] { mouseInView(); };
    band->onMove = [this] { mouseMove(); };
    band->onLeave = [this](bool stillInWindow) { mouseOutView(stillInWindow); };
    ui::RelationalLayout* layout = ui::RelationalLayout::of(view());
    layout->constrain(band, ui::Attribute::left, nullptr, ui::Attribute::left);
    layout->constrain(band, ui::Attribute::right, nullptr, ui::Attribute::right);
    layout->constrain(band, ui::Attribute::bottom, nullptr, ui::Attribute::bottom);
    layout->constrain(band, ui::Attribute::height, kBarHeight);
    m_band = band;
    auto* bar = new ZRTalkControlBar(callType == 0 ? 1 : callType, band);
    bar->setObjectName(QStringLiteral("ZRTalkControlBar"));
    bar->onSelect = [this](ZRControlPanBtnType type) { didSelectBarBtnItem(type); };
    bar->onMute = [this](bool selected) {
        // The user's own choice from now on.
        m_mutedForMissingMicrophone = false;
        didClickMuteAudioBtn(selected);
    };
    ui::RelationalLayout::pinEdges(bar);
    bar->setMuted(ZRCallManagerDataSource::getInstance().getSpeakermuteState());
    m_bar = bar;
    for (const char* name : {"DidEnterStableConnectNotification", "DidEnterStableDisConnectNotification"})
        ui::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), view(),
            [this](const ui::Notification& note) { handleCapDeviceChangeNotification(note.name); });
}

void ZRTalkSessionVC::viewWillAppear()
{
    autoHideControlPan();
}

void ZRTalkSessionVC::showTalkControlBar()
{
    view()->show();
    if (m_bar)
        m_bar->show();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("TalkBarDidShowNotification"));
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

void ZRTalkSessionVC::closePopups()
{
    if (m_volume)
        m_volume->hide();
    if (m_dtmf)
        m_dtmf->hide();
    if (m_more)
        m_more->hide();
    m_didShowSubmenu = false;
}

void ZRTalkSessionVC::placePopup(QWidget* popup, QWidget* anchor)
{
    m_didShowSubmenu = true;
    popup->adjustSize();
    const QPoint at = anchor->mapTo(view(), QPoint(anchor->width() / 2, 0));
    popup->move(qBound(0, at.x() - popup->width() / 2, qMax(0, view()->width() - popup->width())),
                qMax(0, m_band->y() - popup->height() - 4));
    popup->show();
    popup->raise();
    popup->setFocus();
}

void ZRTalkSessionVC::didSelectBarBtnItem(ZRControlPanBtnType type)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    switch (type)
    {
    case ZRControlPanBtnType::Volume:
        closePopups();
        if (!m_volume)
            m_volume = new ZRVolumeProfileView(view());
        placePopup(m_volume, m_bar->button(type));
        break;
    case ZRControlPanBtnType::VideoMute:
        if (data.getCallType() != 1)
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
        closePopups();
        if (!m_dtmf)
            m_dtmf = new ZRDTMFView(view());
        placePopup(m_dtmf, m_bar->button(type));
        break;
    case ZRControlPanBtnType::ScreenShare:
        if (data.getCallType() == 1)
            ui::NotificationCenter::defaultCenter().post(QStringLiteral("ClickScreamBtn"));
        break;
    case ZRControlPanBtnType::More:
        closePopups();
        if (!m_more)
            m_more = new ZRMoreSubMenuView(view());
        placePopup(m_more, m_bar->button(type));
        break;
    }
}

void ZRTalkSessionVC::handleCapDeviceChangeNotification(const QString& name)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    // The list starts with the system-default entry; the microphones follow.
    const std::optional<QStringList> inputs = ZRCallManagerDataSource::getAudioInputDeviceList();
    const int entries = inputs ? int(inputs->size()) : 0;
    if (name == QLatin1String("DidEnterStableDisConnectNotification"))
    {
        if (entries > 1 || data.getSpeakermuteState())
            return;
        didClickMuteAudioBtn(true);
        m_mutedForMissingMicrophone = data.getSpeakermuteState();
    }
    else if (name == QLatin1String("DidEnterStableConnectNotification"))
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
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidLocalMuteVoiceNotification"));
    }
    else
    {
        data.speakerUnmute();
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidLocalUMuteVoiceNotification"));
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
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("TalkBarDidShowNotification"));
}

void ZRTalkSessionVC::mouseMove()
{
    m_mouseInArea = true;
}

void ZRTalkSessionVC::mouseOutView(bool stillInWindow)
{
    if (!stillInWindow)
    {
        closePopups();
        m_didShowSubmenu = false;
    }
    m_mouseInArea = false;
    checkIfShow();
}

void ZRTalkSessionVC::autoHideControlPan()
{
    QPointer<ZRTalkSessionVC> self(this);
    m_schedule(kAutoHideMilliseconds, [self] {
        if (self && !self->m_mouseInArea && !self->m_didShowSubmenu && self->m_bar)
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
    m_schedule(kAutoHideMilliseconds, [self] {
        if (!self || !self->m_bar)
            return;
        self->m_bar->setVisible(self->m_mouseInArea || self->m_didShowSubmenu);
    });
}

// ---- bar ----------------------------------------------------------------------

ZRTalkControlBar::ZRTalkControlBar(int callType, QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    const struct
    {
        ZRControlPanBtnType type;
        const char* caption;
        const char* icon;
    } items[] = {
        {ZRControlPanBtnType::ScreenShare, "Screen Share", "video-display-symbolic"},
        {ZRControlPanBtnType::Volume, "Volume", "audio-volume-high-symbolic"},
        {ZRControlPanBtnType::VideoMute, "Video Mute", "camera-web-symbolic"},
        {ZRControlPanBtnType::EndCall, "End Call", "call-stop-symbolic"},
        {ZRControlPanBtnType::DTMF, "DTMF", "input-dialpad-symbolic"},
        {ZRControlPanBtnType::More, "More", "view-more-symbolic"},
    };
    for (const auto& item : items)
    {
        QToolButton* button = barButton(this, QString::fromLatin1(item.caption), QString::fromLatin1(item.icon));
        // Sharing and the camera mean nothing in an audio call: shown grey.
        if (callType == 2 && (item.type == ZRControlPanBtnType::ScreenShare || item.type == ZRControlPanBtnType::VideoMute))
            button->setEnabled(false);
        const ZRControlPanBtnType type = item.type;
        connect(button, &QAbstractButton::clicked, this, [this, type] {
            if (onSelect)
                onSelect(type);
        });
        m_buttons.emplace_back(type, button);
    }
    auto* mute = new QToolButton(this);
    mute->setCheckable(true);
    mute->setAccessibleName(_getLocalizeSting(QStringLiteral("Mute")));
    mute->setIcon(light(QStringLiteral("audio-input-microphone-symbolic"), 36));
    mute->setIconSize(QSize(36, 36));
    mute->setAutoRaise(true);
    mute->setStyleSheet(QStringLiteral("QToolButton { background: #3a3f47; border-radius: 35px; }"
                                       "QToolButton:checked { background: #d9534f; }"));
    connect(mute, &QAbstractButton::clicked, this, [this](bool checked) {
        if (onMute)
            onMute(checked);
    });
    m_mute = mute;
}

QAbstractButton* ZRTalkControlBar::button(ZRControlPanBtnType type) const
{
    for (const auto& [t, b] : m_buttons)
        if (t == type)
            return b;
    return nullptr;
}

void ZRTalkControlBar::setMuted(bool muted)
{
    m_mute->setChecked(muted);
    m_mute->setIcon(light(muted ? QStringLiteral("microphone-disabled-symbolic")
                                : QStringLiteral("audio-input-microphone-symbolic"),
                          36));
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

void ZRTalkBGMouseInView::enterEvent(QEnterEvent*)
{
    if (onEnter)
        onEnter();
}

void ZRTalkBGMouseInView::mouseMoveEvent(QMouseEvent* event)
{
    if (onMove)
        onMove();
    QWidget::mouseMoveEvent(event);
}

void ZRTalkBGMouseInView::leaveEvent(QEvent*)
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
    setAutoFillBackground(true);
    setFixedSize(60, 200);
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setRange(0, 100);
    m_slider->setAccessibleName(_getLocalizeSting(QStringLiteral("Volume")));
    m_slider->setGeometry(18, 10, 24, 140);
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setAccessibleName(_getLocalizeSting(QStringLiteral("Mute")));
    button->setIcon(QIcon::fromTheme(QStringLiteral("audio-volume-high-symbolic")));
    button->setGeometry(14, 160, 32, 32);
    m_button = button;
    connect(m_slider, &QSlider::valueChanged, this, [](int position) {
        ZRCallManagerDataSource::getInstance().saveChangeVolume(volumeFromSliderPosition(position));
    });
    connect(button, &QAbstractButton::toggled, this, [button](bool off) {
        ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(off);
        button->setIcon(QIcon::fromTheme(off ? QStringLiteral("audio-volume-muted-symbolic")
                                             : QStringLiteral("audio-volume-high-symbolic")));
    });
}

void ZRVolumeProfileView::showEvent(QShowEvent*)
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
    m_slider->setValue(m_slider->value() + steps * 5);
    event->accept();
}

// ---- DTMF pop-up ------------------------------------------------------------------

ZRDTMFView::ZRDTMFView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRDTMFView"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(272, 60 + 4 * 61);
    m_line = new QLabel(this);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setGeometry(18, 0, 272 - 36, 60);
    m_line->setStyleSheet(QStringLiteral("color: #039e79; font-size: 30px;"));
    for (int i = 0; i < 12; ++i)
    {
        auto* key = new QToolButton(this);
        key->setText(QString(QLatin1Char(*dtmfKeyForIndex(i))));
        key->setAccessibleName(key->text());
        key->setGeometry((i % 3) * 91, 61 + (i / 3) * 61, 90, 60);
        connect(key, &QAbstractButton::clicked, this, [this, i] { pressIndex(i); });
        m_keys.push_back(key);
    }
}

void ZRDTMFView::pressIndex(int index)
{
    const std::optional<char> digit = dtmfKeyForIndex(index);
    if (!digit)
        return;
    const int callId = ZRCallManagerDataSource::getInstance().getCallId();
    ZRCallBridge::shared().sendDtmf(callId, *digit);
    // That a digit went out, never which.
    qCInfo(lcTalkBar) << "DTMF digit sent on call" << callId;
    m_text += QLatin1Char(*digit);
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
    setFocus(Qt::PopupFocusReason);
}

void ZRDTMFView::keyReleaseEvent(QKeyEvent* event)
{
    // Only while the pad is shown and has the focus.
    if (isVisible() && !event->text().isEmpty())
        if (const std::optional<int> index = dtmfIndexForKey(event->text().at(0)))
        {
            pressIndex(*index);
            event->accept();
            return;
        }
    QWidget::keyReleaseEvent(event);
}
