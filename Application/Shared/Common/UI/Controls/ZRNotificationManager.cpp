#include "ZRNotificationManager.h"

#include "ZRControlsGeometry.h"
#include "ZRControlsSupport.h"
#include "ui/announcer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>

using namespace zrcontrols;

ZRNotificationInnerView::ZRNotificationInnerView(ZRNotificationManager& manager, const QString& key, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_key(key), m_label(new QLabel(this))
{
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(key);
    m_label->setFont(boldFontWithSize(16));
    m_label->setAlignment(Qt::AlignCenter);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(palette);
    m_label->adjustSize();
    setAccessibleName(key);
    setCursor(Qt::PointingHandCursor);
}

QString ZRNotificationInnerView::labelText() const
{
    return m_label->text();
}

void ZRNotificationInnerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void ZRNotificationInnerView::resizeEvent(QResizeEvent*)
{
    // The label keeps its natural size, centred on the banner; a text wider
    // than the banner goes on to further lines instead of being cut off.
    QSize size = m_label->sizeHint();
    const int room = std::max(1, width() - 2 * kTextMargin);
    if (size.width() > room)
    {
        m_label->setWordWrap(true);
        size = QSize(room, std::min(height(), m_label->heightForWidth(room)));
    }
    m_label->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void ZRNotificationInnerView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_manager.handleNotificationViewAction(this);
}

BannerFrames bannerFrames(int direction, const QSize& content, const QSize& banner)
{
    // Positions are described with y growing upwards from the content's bottom.
    const qreal w = banner.width(), h = banner.height(), top = content.height();
    QRectF start, shown, gone;
    switch (direction)
    {
    case 1:
    case 2:
        start = QRectF(-w, 0, w, h);
        shown = start.translated(w, 0);
        gone = direction == 1 ? start : shown.translated(w, 0);
        break;
    case 3:
    case 4:
        start = QRectF(w, 0, w, h);
        shown = start.translated(-w, 0);
        gone = direction == 3 ? shown.translated(w, 0) : QRectF(-w, 0, w, h);
        break;
    default:   // 0, 5 and anything else: drops down from the top edge
        start = QRectF(0, top, w, h);
        shown = start.translated(0, -h);
        gone = shown.translated(0, h);
        break;
    }
    return {flipRect(start, top).toRect(), flipRect(shown, top).toRect(), flipRect(gone, top).toRect()};
}

int ZRNotificationManager::showMsFor(const QString& text)
{
    // Long enough to be read: a short word takes about a fifth of a second.
    return std::clamp(int(text.size()) * kShowMsPerCharacter, kShowMs, kShowMsLongest);
}

ZRNotificationManager::~ZRNotificationManager()
{
    scheduler().cancel(m_idTimer);
    for (const Entry& entry : m_notificationQueue)
        delete entry.view.data();
}

ZRNotificationManager& ZRNotificationManager::sharedManager()
{
    // Made once (thread-safe) and kept until the process ends: its banners
    // are widgets, which must not be destroyed after the application object.
    static ZRNotificationManager* const manager = new ZRNotificationManager;
    return *manager;
}

void ZRNotificationManager::notificationWithMessage(const QString& message)
{
    sharedManager().addNotificationViewWithMessage(message);
}

void ZRNotificationManager::notificationWithMessage(const QString& message, int direction)
{
    sharedManager().addNotificationViewWithMessage(message, direction);
}

void ZRNotificationManager::addNotificationViewWithMessage(const QString& message)
{
    if (QThread::currentThread() == qApp->thread())
    {
        addNotificationViewWithMessage(message, 0);
        return;
    }
    QMetaObject::invokeMethod(
        qApp, [this, message]() { addNotificationViewWithMessage(message, 0); }, Qt::QueuedConnection);
}

void ZRNotificationManager::addNotificationViewWithMessage(const QString& message, int direction)
{
    for (const Entry& entry : m_notificationQueue)
        if (entry.view && entry.view->labelText() == message)
            return;
    QWidget* window = QApplication::activeWindow();
    const QSize content = window ? window->size() : QSize(0, 0);
    auto* banner = new ZRNotificationInnerView(*this, message, window);
    const BannerFrames frames = bannerFrames(direction, content, QSize(content.width(), kBannerHeight));
    banner->setGeometry(frames.start);
    if (window)
    {
        banner->raise();
        banner->show();
    }
    m_notificationQueue.append(Entry{banner, direction, frames});
    if (!m_showingNotification)
        showCurrentNotification();
}

ZRNotificationInnerView* ZRNotificationManager::currentView() const
{
    return m_notificationQueue.isEmpty() ? nullptr : m_notificationQueue.front().view.data();
}

int ZRNotificationManager::currentDirection() const
{
    return m_notificationQueue.isEmpty() ? 0 : m_notificationQueue.front().direction;
}

void ZRNotificationManager::showCurrentNotification()
{
    showNotificationView(currentView(), currentDirection());
}

namespace
{
QRect between(const QRect& a, const QRect& b, qreal t)
{
    return QRect(qRound(a.x() + (b.x() - a.x()) * t), qRound(a.y() + (b.y() - a.y()) * t), a.width(), a.height());
}
}  // namespace

void ZRNotificationManager::showNotificationView(ZRNotificationInnerView* view, int direction)
{
    m_showingNotification = true;
    const BannerFrames frames = m_notificationQueue.front().frames;
    QPointer<ZRNotificationInnerView> banner(view);
    if (view)
        ui::announce(view, view->labelText());
    animate(
        this, kSlideMs,
        [banner, frames](qreal t) {
            if (banner)
                banner->setGeometry(between(frames.start, frames.shown, t));
        },
        [this, direction, banner]() {
            hideCurrentNotificationWithDirection(direction,
                                                 banner ? showMsFor(banner->labelText()) : kShowMs);
        });
}

void ZRNotificationManager::hideCurrentNotificationWithDirection(int direction, int delayMs)
{
    (void)direction;   // the frames were fixed with the banner's own direction
    QPointer<ZRNotificationInnerView> banner(currentView());
    const BannerFrames frames = m_notificationQueue.front().frames;
    m_idTimer = scheduler().schedule(delayMs, false, [this, banner, frames]() {
        m_idTimer = 0;
        animate(
            this, kSlideMs,
            [banner, frames](qreal t) {
                if (banner)
                    banner->setGeometry(between(frames.shown, frames.gone, t));
            },
            [this]() {
                if (m_notificationQueue.isEmpty())
                    return;
                delete m_notificationQueue.takeFirst().view.data();
                m_showingNotification = false;
                if (!m_notificationQueue.isEmpty())
                    showCurrentNotification();
            });
    });
}

void ZRNotificationManager::handleNotificationViewAction(ZRNotificationInnerView* banner)
{
    const QByteArray hash = QCryptographicHash::hash(banner->key().toUtf8(), QCryptographicHash::Md5).toHex();
    if (hash.isEmpty())
        return;
    postNotification(QStringLiteral("DidClickTopNotificationBar"), QVariant::fromValue<QObject*>(banner),
                     {{QStringLiteral("TopNotificationID"), QString::fromLatin1(hash)}});
}
