#include "ZRWindowButton.h"

#include <ui/notification_center.h>

#include "NotificationNames.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QWindowStateChangeEvent>

const char* const kWindowButtonGroupDefault = "ZRDefaultWindowButtonGroup";
const char* const kWindowButtonGroupDidUpdateRolloverStateNotification =
    notify::kZRWindowButtonGroupDidUpdateRolloverStateNotification;

ZRWindowButtonGroup* ZRWindowButtonGroup::groupWithIdentifier(const QString& identifier)
{
    // The groups live for the process (the table too, so they stay reachable at exit).
    static auto* groups = new QHash<QString, ZRWindowButtonGroup*>;
    const QString key = identifier.isEmpty() ? QString::fromLatin1(kWindowButtonGroupDefault) : identifier;
    ZRWindowButtonGroup*& group = (*groups)[key];
    if (!group)
        group = new ZRWindowButtonGroup(key);
    return group;
}

void ZRWindowButtonGroup::setNumberOfCaptures(qint64 count)
{
    if (count == m_numberOfCaptures || count < 0)
        return;
    m_numberOfCaptures = count;
    emit rolloverStateChanged(this);
    if (QCoreApplication::instance())
        ui::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kWindowButtonGroupDidUpdateRolloverStateNotification), this);
}

ZRWindowButton* ZRWindowButton::windowButtonWithSize(const QSize& size, const QString& groupIdentifier,
                                                     QWidget* parent)
{
    return new ZRWindowButton(size, groupIdentifier, parent);
}

ZRWindowButton::ZRWindowButton(const QSize& size, const QString& groupIdentifier, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_groupIdentifier(groupIdentifier)
{
    resize(size);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    observeGroup();
    followWindow();
}

ZRWindowButton::~ZRWindowButton()
{
    if (m_inside)
        group()->didReleaseMousePointer();
}

ZRWindowButtonGroup* ZRWindowButton::group() const
{
    return ZRWindowButtonGroup::groupWithIdentifier(m_groupIdentifier);
}

void ZRWindowButton::setGroupIdentifier(const QString& identifier)
{
    if (identifier == m_groupIdentifier)
        return;
    if (m_inside)
        group()->didReleaseMousePointer();
    m_groupIdentifier = identifier;
    observeGroup();
    if (m_inside)
        group()->didCaptureMousePointer();
}

void ZRWindowButton::observeGroup()
{
    disconnect(m_groupConnection);
    m_groupConnection = connect(group(), &ZRWindowButtonGroup::rolloverStateChanged, this,
                                [this] { updateRollOverImage(); });
}

void ZRWindowButton::setEnabled(bool enabled)
{
    QAbstractButton::setEnabled(enabled);
    updateActiveImage();
}

void ZRWindowButton::updateRollOverImage()
{
    if (group()->shouldDisplayRollOver() && isEnabled())
    {
        m_image = m_rolloverImage;
        update();
    }
    else
        updateImage();
}

void ZRWindowButton::updateImage()
{
    if (window() && window()->isActiveWindow())
        updateActiveImage();
    else
    {
        m_image = m_activeNotKeyWindowImage;
        update();
    }
}

void ZRWindowButton::updateActiveImage()
{
    m_image = isEnabled() ? m_activeImage : m_inactiveImage;
    update();
}

void ZRWindowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPixmap& shown = isDown() && !m_pressedImage.isNull() ? m_pressedImage : m_image;
    if (!shown.isNull())
        p.drawPixmap(rect(), shown);
}

void ZRWindowButton::setPointerInside(bool inside)
{
    if (inside == m_inside)
        return;
    m_inside = inside;
    if (inside)
        group()->didCaptureMousePointer();
    else
        group()->didReleaseMousePointer();
    updateRollOverImage();
}

// The parent reports the pointer near the button (the 4-point margin); the
// window reports key changes, minimising and full screen.
void ZRWindowButton::followWindow()
{
    if (m_trackedParent != parentWidget())
    {
        if (m_trackedParent)
            m_trackedParent->removeEventFilter(this);
        m_trackedParent = parentWidget();
        if (m_trackedParent)
        {
            m_trackedParent->setMouseTracking(true);
            m_trackedParent->installEventFilter(this);
        }
    }
    QWidget* w = window();
    if (m_window != w)
    {
        if (m_window && m_window != this)
            m_window->removeEventFilter(this);
        m_window = w;
        if (m_window && m_window != this && m_window != m_trackedParent)
            m_window->installEventFilter(this);
        if (m_window)
            m_windowState = m_window->windowState();
        updateImage();
    }
}

bool ZRWindowButton::event(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::ParentChange:
        followWindow();
        break;
    case QEvent::Enter:
        setPointerInside(true);
        break;
    case QEvent::Leave:
        // Left the button itself; the pointer may still be within the margin.
        setPointerInside(isVisible() && m_trackedParent &&
                         trackingRect(geometry()).contains(m_trackedParent->mapFromGlobal(QCursor::pos())));
        break;
    case QEvent::Hide:
        m_inside = false; // a hidden button holds no capture (the group was reset or counts elsewhere)
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void ZRWindowButton::windowStateChanged(Qt::WindowStates previous)
{
    const Qt::WindowStates now = m_window->windowState();
    if ((now & Qt::WindowMinimized) && !(previous & Qt::WindowMinimized))
        group()->resetMouseCaptures();
    if ((now & Qt::WindowFullScreen) && !(previous & Qt::WindowFullScreen))
    {
        group()->resetMouseCaptures();
        m_inside = false;
        hide();
    }
    else if (!(now & Qt::WindowFullScreen) && (previous & Qt::WindowFullScreen))
    {
        group()->resetMouseCaptures();
        m_inside = false;
        show();
    }
}

bool ZRWindowButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_trackedParent)
    {
        if (event->type() == QEvent::MouseMove)
        {
            const auto* me = static_cast<QMouseEvent*>(event);
            setPointerInside(trackingRect(geometry()).contains(me->position().toPoint()));
        }
        else if (event->type() == QEvent::Leave)
            setPointerInside(false);
    }
    if (watched == m_window)
    {
        switch (event->type())
        {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            updateImage();
            break;
        case QEvent::WindowStateChange:
        {
            const Qt::WindowStates previous = m_windowState;
            m_windowState = m_window->windowState();
            windowStateChanged(previous);
            break;
        }
        default:
            break;
        }
    }
    return false;
}
