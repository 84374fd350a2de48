#include "ZRMainRenderView.h"

#include "AppTheme.h"

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ZRCallBridge.h"

#include <QMouseEvent>
#include <QRegion>

#include <algorithm>
#include <utility>
#include <vector>
#include <QPainter>

namespace
{
// Calls its function on each change of the watched window's state.
class WindowStateWatch final : public QObject
{
public:
    WindowStateWatch(QObject* parent, std::function<void()> changed)
        : QObject(parent), m_changed(std::move(changed))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};
} // namespace

ZRMainRenderView::ZRMainRenderView(QWidget* parent) : ZRVideoSurfaceView(parent)
{
    m_windowWatch = new WindowStateWatch(this, [this] {
        if (onSeenChanged)
            onSeenChanged();
    });
    watchWindow();
    setObjectName(QStringLiteral("ZRMainRenderView"));
    uiText::setAccessibleName(this, QStringLiteral("Call video"));
    m_nameLabel = new QLabel(this);
    m_nameLabel->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(m_nameLabel,
                        {QStringLiteral("onDarkText"), QStringLiteral("clear"), QStringLiteral("size16")});
    m_nameLabel->hide();
    m_noCameraLabel = new QLabel(this);
    uiText::setText(m_noCameraLabel, QStringLiteral("No camera detected"));
    m_noCameraLabel->setTextFormat(Qt::PlainText);
    m_noCameraLabel->setAlignment(Qt::AlignCenter);
    m_noCameraLabel->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent; font-size: 18px;"));
    m_noCameraLabel->hide();
    m_muteVideoView = new ZRVideoMuteView(this);
    m_muteView = new QLabel(this);
    m_muteView->setObjectName(QStringLiteral("microphoneMutedMarker"));
    m_muteView->setPixmap(AssetCatalog::imageNamed(QStringLiteral("mute_video_small")).scaled(20, 20));
    m_muteView->hide();
}

ZRMainRenderView::~ZRMainRenderView()
{
    // Its window says nothing more to a view that goes.
    delete m_windowWatch;
}

void ZRMainRenderView::setLayoutType(ZRLayoutType type)
{
    m_layoutType = type;
    layoutNow();
}

bool ZRMainRenderView::layoutNow()
{
    if (width() <= 0 || height() <= 0)
        return false;
    ZRCallBridge::shared().setLayout(this, int(m_layoutType));
    return true;
}

void ZRMainRenderView::setNameAndAddress(const QString& name)
{
    m_nameLabel->setText(name);
    m_nameLabel->adjustSize();
    m_nameLabel->show();
}

void ZRMainRenderView::hiddenAddressAndName()
{
    m_nameLabel->hide();
}

void ZRMainRenderView::hiddenNoCameraInfo(bool hidden)
{
    // The notice shows only while no camera is present.
    m_noCameraHidden = hidden || !ZRCallBridge::shared().getCameraList().empty();
    m_noCameraLabel->setVisible(!m_noCameraHidden);
    watchCovers(!m_noCameraHidden);
    if (!m_noCameraHidden)
        placeNoCameraNotice();
}

void ZRMainRenderView::watchCovers(bool watch)
{
    for (const QPointer<QObject>& watched : m_watched)
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    if (!watch)
        return;
    // Each ancestor for the children it gains, loses or restacks, and every
    // child of each ancestor (this view's siblings, then the ancestors' own)
    // for showing, hiding, moving and resizing.
    for (QWidget* level = this; level->parentWidget() != nullptr; level = level->parentWidget())
    {
        QWidget* const parent = level->parentWidget();
        for (QObject* child : parent->children())
            if (child != level && child->isWidgetType())
                m_watched.emplace_back(child);
        m_watched.emplace_back(parent);
    }
    for (const QPointer<QObject>& watched : m_watched)
        watched->installEventFilter(this);
}

void ZRMainRenderView::placeNoticeSoon(bool watchAgain)
{
    // A page that opens sends several of these events at once: one placement
    // after them all.
    m_watchAgain = m_watchAgain || watchAgain;
    if (m_placementPosted || m_noCameraHidden)
        return;
    m_placementPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_placementPosted = false;
            if (m_noCameraHidden)
                return;
            if (std::exchange(m_watchAgain, false))
                watchCovers(true);
            placeNoCameraNotice();
        },
        Qt::QueuedConnection);
}

bool ZRMainRenderView::isSeen() const
{
    const QWidget* top = window();
    return isVisible() && !top->isMinimized();
}

void ZRMainRenderView::watchWindow()
{
    QWidget* top = window();
    if (top == this)
        top = nullptr;
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(m_windowWatch);
    m_watchedWindow = top;
    if (top)
        top->installEventFilter(m_windowWatch);
}

bool ZRMainRenderView::event(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::Show:
    case QEvent::Hide:
        // Also the window minimised or brought back (sent as a hide or a
        // show to the widgets inside it). A view shown may be in another
        // window than before.
        watchWindow();
        if (onSeenChanged)
            onSeenChanged();
        if (event->type() == QEvent::Show)
            placeNoticeSoon(false);
        break;
    case QEvent::Move:
        placeNoticeSoon(false);
        break;
    case QEvent::ParentChange:
        // New ancestors, new siblings to watch.
        placeNoticeSoon(true);
        break;
    default:
        break;
    }
    return ZRVideoSurfaceView::event(event);
}

bool ZRMainRenderView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
        // A page added to or taken from a level over the view, or a level moved.
        placeNoticeSoon(true);
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
        placeNoticeSoon(false);
        break;
    default:
        break;
    }
    return ZRVideoSurfaceView::eventFilter(watched, event);
}

void ZRMainRenderView::placeNoCameraNotice()
{
    // Under the middle, where the stand-in picture leaves room below its
    // crossed camera; as wide as its text.
    const int noticeWidth = qMin(width(), m_noCameraLabel->sizeHint().width() + 20);
    const QRect row(0, height() * 3 / 4 - 20, width(), 40);
    // The pages over the left of the view would cut a notice centred in the
    // whole view: it goes to the middle of the widest free part of its row.
    int freeLeft = 0, freeRight = width();
    if (isVisible())
    {
        // The columns of the row that anything over the view covers, in order.
        std::vector<std::pair<int, int>> covered;
        for (const QRect& part : QRegion(row).subtracted(visibleRegion()))
            covered.emplace_back(part.left(), part.right() + 1);
        std::sort(covered.begin(), covered.end());
        int bestLeft = 0, bestRight = 0, from = 0;
        auto consider = [&](int left, int right) {
            if (right - left > bestRight - bestLeft)
                bestLeft = left, bestRight = right;
        };
        for (const auto& [left, right] : covered)
        {
            consider(from, left);
            from = std::max(from, right);
        }
        consider(from, width());
        if (bestRight - bestLeft >= noticeWidth)
            freeLeft = bestLeft, freeRight = bestRight;
    }
    const QRect place((freeLeft + freeRight - noticeWidth) / 2, row.top(), noticeWidth, row.height());
    if (m_noCameraLabel->geometry() != place)
        m_noCameraLabel->setGeometry(place);
}

void ZRMainRenderView::resizeEvent(QResizeEvent* event)
{
    ZRVideoSurfaceView::resizeEvent(event);
    m_nameLabel->move(20, 20);
    placeNoCameraNotice();
    m_muteVideoView->move(width() - m_muteVideoView->width() - 20, 20);
    m_muteView->setGeometry(width() - 16 - 20, 12, 20, 20);
    layoutNow();
    if (onResized)
        onResized();
}

void ZRMainRenderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (onDoubleClick)
        onDoubleClick();
}
