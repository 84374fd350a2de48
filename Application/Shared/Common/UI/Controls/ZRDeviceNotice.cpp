#include "ZRDeviceNotice.h"
#include "NotificationNames.h"

#include "ZRControlsGeometry.h"
#include "ZRControlsSupport.h"
#include "ZRSideControlBar.h"
#include "UiText.h"

#include <QEnterEvent>
#include <QPainter>

using namespace zrcontrols;

namespace
{
const ZRDevice kDevices[] = {ZRDevice::Camera, ZRDevice::Microphone, ZRDevice::Speaker};

// The label's margins in the bubble (the arrow side is the left) and the
// close button's square at the right.
constexpr int kLabelLeft = 11;
constexpr int kLabelRight = 10;
constexpr int kCloseSize = 18;

// The notice's close button: a white cross, lighter while the pointer is on
// it, with the keyboard focus drawn as a ring.
class NoticeCloseButton final : public QAbstractButton
{
public:
    explicit NoticeCloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown())
        {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 60));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF cross = QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5);
        p.drawLine(cross.topLeft(), cross.bottomRight());
        p.drawLine(cross.topRight(), cross.bottomLeft());
    }
};
} // namespace

QString deviceWord(ZRDevice device)
{
    switch (device)
    {
    case ZRDevice::Camera:
        return zrcontrols::tr(QStringLiteral("camera"));
    case ZRDevice::Microphone:
        return zrcontrols::tr(QStringLiteral("microphone"));
    case ZRDevice::Speaker:
        return zrcontrols::tr(QStringLiteral("speaker"));
    }
    return {};
}

QString deviceNoticeText(const QList<ZRDevice>& devices)
{
    if (devices.isEmpty())
        return {};
    // The words are joined by blanks and the sentence goes on after the last
    // one, so every word is followed by one blank.
    QStringList words;
    for (ZRDevice device : kDevices)
        if (devices.contains(device))
            words.append(deviceWord(device));
    return zrcontrols::tr(QStringLiteral("Your %1 may be faulty")).arg(words.join(QLatin1Char(' ')));
}

QList<ZRDevice> ZRDeviceNoticePresenter::abnormalDevices()
{
    QList<ZRDevice> devices;
    if (!m_source.isCoreReady())
        return devices;   // nothing is known yet: no fault to report
    const int camera = m_source.cameraState();
    if (camera < 0 || camera > 2)
        devices.append(ZRDevice::Camera);
    const auto inputs = m_source.audioInputDevices();
    if (!inputs || inputs->empty())
        devices.append(ZRDevice::Microphone);
    const auto outputs = m_source.audioOutputDevices();
    if (!outputs || outputs->empty())
        devices.append(ZRDevice::Speaker);
    return devices;
}

QString ZRDeviceNoticePresenter::checkIfDeviceAbnormal()
{
    if (!m_source.isCoreReady())
        return {};
    const QList<ZRDevice> abnormal = abnormalDevices();
    // A device seen working again may be named again when it next fails.
    for (ZRDevice device : kDevices)
        if (!abnormal.contains(device))
            m_acknowledged.remove(device);
    QList<ZRDevice> shown;
    for (ZRDevice device : abnormal)
        if (!m_acknowledged.contains(device))
            shown.append(device);
    return deviceNoticeText(shown);
}

ZRNotificationBar::ZRNotificationBar(const QString& title, ZRNotificationBarHost* host, QWidget* parent)
    : QWidget(parent), m_host(host), m_tilteLabel(new ZRMultiHyperLinkLabel(this)),
      m_closeButton(new NoticeCloseButton(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_tilteLabel->setStringValue(title);
    m_tilteLabel->setTextColor(Qt::white);
    m_tilteLabel->setLinkColor(linkColor());
    uiText::setAccessibleName(m_closeButton, QStringLiteral("Dismiss notice"));
    uiText::setToolTip(m_closeButton, QStringLiteral("Dismiss notice"));
    connect(m_closeButton, &QAbstractButton::clicked, this, &ZRNotificationBar::dismiss);
    QPointer<ZRNotificationBar> self(this);
    for (ZRDevice device : kDevices)
    {
        const QString word = deviceWord(device);
        if (title.contains(word))
            m_tilteLabel->addLinkStringValue(word, [self, device](const QString&) {
                if (self)
                    self->linkClicked(device);
            });
    }
    setAccessibleName(title);
}

ZRNotificationBar::~ZRNotificationBar()
{
    m_tilteLabel->removeMouseMonitor();
}

void ZRNotificationBar::linkClicked(ZRDevice device)
{
    switchToSettingDeviceView();
    m_tilteLabel->removeLinkStringValue(deviceWord(device) + QLatin1Char(' '));
    emit deviceAcknowledged(device);
    const QString rest = m_tilteLabel->stringValue();
    for (ZRDevice other : kDevices)
        if (rest.contains(deviceWord(other)))
        {
            setAccessibleName(rest);
            return;
        }
    // No device word left: the bar takes itself out of the window.
    dismiss();
}

void ZRNotificationBar::dismiss()
{
    hide();
    setParent(nullptr);
    m_tilteLabel->setStringValue(QString());
    emit dismissed();
}

void ZRNotificationBar::setArrowOffset(int fromTop)
{
    m_arrowOffset = fromTop;
    update();
}

int ZRNotificationBar::heightForWidth(int width) const
{
    const int textWidth = qMax(1, width - kLabelLeft - kLabelRight - kCloseSize - 4);
    const QFontMetrics metrics(m_tilteLabel->font());
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, m_tilteLabel->stringValue());
    return qMax(30, needed.height() + 12);
}

void ZRNotificationBar::switchToSettingDeviceView()
{
    if (!m_host)
        return;
    if (ZRSideControlBar* bar = m_host->sideBar(); bar && bar->selectBtnIndex() != kSettingsTag)
    {
        m_host->presentPage(kSettingsTag);
        const auto& buttons = bar->barButtonItems();
        for (int i = 0; i < buttons.size(); ++i)
        {
            if (i == 3)
                bar->setSelectedBtnItem(buttons[i]);
            else
                buttons[i]->setSelected(false);
        }
    }
    if (!m_host->hasSecondaryView())
    {
        m_host->selectSettingsRow(kDeviceSettingsRow);
        m_host->presentSettingsPage(kDeviceSettingsTag);
    }
}

void ZRNotificationBar::resizeEvent(QResizeEvent*)
{
    const int closeLeft = width() - kLabelRight - kCloseSize + 4;
    m_closeButton->setGeometry(closeLeft, (height() - kCloseSize) / 2, kCloseSize, kCloseSize);
    m_tilteLabel->setGeometry(kLabelLeft, 0, qMax(0, closeLeft - 4 - kLabelLeft), height());
}

void ZRNotificationBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    const qreal tip = m_arrowOffset < 0 ? height() / 2.0 : m_arrowOffset;
    painter.drawPath(yUpToWidget(height()).map(noticeBubblePath(QRectF(rect()), height() - tip)));
}

void ZRNotificationBar::postPointer(bool inside, const QPointF& position)
{
    MouseEventInfo info{inside ? int(QEvent::Enter) : int(QEvent::Leave), position, mapToGlobal(position)};
    postNotification(QLatin1String(notify::kDidEnterDeviceBarNotification), inside,
                     {{QStringLiteral("mouseEvent"), QVariant::fromValue(info)}});
}

void ZRNotificationBar::enterEvent(QEnterEvent* event)
{
    if (m_tilteLabel->stringValue().isEmpty())
        return;
    if (QWidget* list = m_host ? m_host->pageListView() : nullptr)
        list->setEnabled(false);
    postPointer(true, event->position());
}

void ZRNotificationBar::leaveEvent(QEvent*)
{
    if (QWidget* list = m_host ? m_host->pageListView() : nullptr)
        list->setEnabled(true);
    if (!m_tilteLabel->stringValue().isEmpty())
        postPointer(false, mapFromGlobal(QCursor::pos()));
}
