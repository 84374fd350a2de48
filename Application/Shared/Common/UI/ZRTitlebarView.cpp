#include "ZRTitlebarView.h"

#include "Geometry.h"
#include "WindowFrameGeometry.h"
#include "ZRCustomWindow.h"
#include "ZRTitleBarLogoView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace
{
ZRTitlebarView::AttributeViewFactory& attributeFactory()
{
    static ZRTitlebarView::AttributeViewFactory factory;
    return factory;
}
} // namespace

QRectF ZRWindowBackgroundView::baselineSeparatorFrameForRect(const QRectF& rect, Edge edge)
{
    // Up: the title bar's separator at its minY, the bottom bar's at maxY - 1.
    const QRectF up(0, edge == Edge::Top ? 0 : rect.height() - 1, rect.width(), 1);
    return uiGeometry::flipRect(up, rect.height()).translated(0, rect.y());
}

QRectF ZRWindowBackgroundView::separatorHighlightFrameForRect(const QRectF& rect, Edge edge)
{
    const QRectF sep = baselineSeparatorFrameForRect(rect, edge);
    return sep.translated(0, edge == Edge::Top ? -1 : 1);
}

ZRCustomWindow* ZRWindowBackgroundView::customWindow() const
{
    return qobject_cast<ZRCustomWindow*>(window());
}

void ZRWindowBackgroundView::drawWindowBackgroundLayers(QPainter& p, const QRectF& rect, Edge edge,
                                                        bool showsSeparator, const std::optional<QPainterPath>& clip)
{
    if (clip)
        p.setClipPath(*clip);
    drawBackgroundGradient(p, rect, edge);
    if (showsSeparator)
        drawSeparator(p, rect, edge);
}

void ZRWindowBackgroundView::drawBackgroundGradient(QPainter& p, const QRectF& rect, Edge edge)
{
    ZRCustomWindow* w = customWindow();
    const bool active = w ? w->drawnAsActive() : false;
    std::optional<QLinearGradient> chosen;
    if (w)
        chosen = edge == Edge::Top ? (active ? w->titleBarGradient : w->inactiveTitleBarGradient)
                                   : (active ? w->bottomBarGradient : w->inactiveBottomBarGradient);
    // The first colour at the bottom of the bar.
    QLinearGradient g(rect.bottomLeft(), rect.topLeft());
    g.setStops(chosen ? chosen->stops()
                      : (edge == Edge::Top ? ZRCustomWindow::defaultTitleBarGradient(active)
                                           : ZRCustomWindow::defaultBottomBarGradient(active)));
    p.fillRect(rect, g);
}

void ZRWindowBackgroundView::drawSeparator(QPainter& p, const QRectF& rect, Edge edge)
{
    ZRCustomWindow* w = customWindow();
    const bool active = w ? w->drawnAsActive() : false;
    std::optional<QColor> colour;
    if (w)
        colour = active ? w->baselineSeparatorColor : w->inactiveBaselineSeparatorColor;
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(baselineSeparatorFrameForRect(rect, edge),
               colour ? *colour : ZRCustomWindow::defaultBaselineSeparatorColor(active));
    p.restore();
    p.fillRect(separatorHighlightFrameForRect(rect, edge), QColor::fromRgbF(1, 1, 1, 0.12f));
}

void ZRTitlebarView::setAttributeViewFactory(AttributeViewFactory factory)
{
    attributeFactory() = std::move(factory);
}

ZRTitlebarView::ZRTitlebarView(QWidget* parent) : ZRWindowBackgroundView(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QPainterPath ZRTitlebarView::clippingPath(const QRectF& r)
{
    const qreal radius = 4;
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

QRectF ZRTitlebarView::windowBorderAccentLineFrameForRect(const QRectF& rect)
{
    return QRectF(0, rect.top(), rect.width(), 1);
}

void ZRTitlebarView::drawBackgroundGradient(QPainter& p, const QRectF& rect, Edge edge)
{
    ZRWindowBackgroundView::drawBackgroundGradient(p, rect, edge);
    p.save();
    p.setOpacity(0.4);
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.fillRect(windowBorderAccentLineFrameForRect(rect), Qt::white);
    p.restore();
}

void ZRTitlebarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    ZRCustomWindow* w = customWindow();
    const QRectF bounds = rect();
    if (w && w->isFullScreen())
        p.fillRect(bounds, Qt::black);
    drawWindowBackgroundLayers(p, bounds, Edge::Top, w ? w->showsBaselineSeparator() : true, clippingPath(bounds));
    if (w && w->showsTitle() && !w->windowTitle().isEmpty())
    {
        const bool active = w->drawnAsActive();
        QFont font = w->titleFont ? *w->titleFont : this->font();
        const QFontMetricsF fm(font);
        const QSizeF text(fm.horizontalAdvance(w->windowTitle()), fm.height());
        std::optional<double> buttonsMaxX;
        for (QWidget* b : {static_cast<QWidget*>(w->closeButtonToLayout()), static_cast<QWidget*>(w->minimizeButtonToLayout()),
                           static_cast<QWidget*>(w->zoomButtonToLayout())})
            if (b && b->isVisible())
                buttonsMaxX = std::max(buttonsMaxX.value_or(0), double(b->geometry().right() + 1));
        std::optional<double> fsMinX;
        if (ZRWindowButton* fs = w->fullScreenButtonToLayout(); fs && fs->isVisible())
            fsMinX = fs->geometry().left();
        // Up rectangles in this bar, then once into Qt's coordinates.
        const QRectF upBounds(0, 0, bounds.width(), bounds.height());
        QRectF frame = frameGeometry::titleFrame(upBounds, text, buttonsMaxX, fsMinX);
        if (w->verticallyCenterTitle())
            frame.moveTop(std::round((bounds.height() - text.height()) / 2));
        const QRectF qtFrame = w->verticallyCenterTitle() ? frame : uiGeometry::flipRect(frame, bounds.height());
        p.setFont(font);
        p.setPen(active ? (w->titleTextColor ? *w->titleTextColor : ZRCustomWindow::defaultTitleTextColor(true))
                        : (w->inactiveTitleTextColor ? *w->inactiveTitleTextColor
                                                     : ZRCustomWindow::defaultTitleTextColor(false)));
        p.drawText(qtFrame, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(w->windowTitle(), Qt::ElideRight, qtFrame.width()));
    }
}

void ZRTitlebarView::syncSubviews()
{
    ZRCustomWindow* w = customWindow();
    const bool fullScreen = w && w->isFullScreen();
    if (fullScreen && m_titleLogoView)
    {
        delete m_titleLogoView;
    }
    else if (!fullScreen && !m_titleLogoView)
    {
        m_titleLogoView = new ZRTitleBarLogoView(this);
        m_titleLogoView->setGeometry(rect());
        m_titleLogoView->show();
        relayLogoTitle();
    }
    if (!m_attributeView && attributeFactory())
    {
        m_attributeView = attributeFactory()(this);
        if (m_attributeView)
        {
            m_attributeView->installEventFilter(this);
            m_attributeView->show();
            relayLogoTitle();
        }
    }
}

void ZRTitlebarView::relayLogoTitle()
{
    if (m_titleLogoView && m_attributeView)
        m_titleLogoView->updateView(m_titleLogoView->mapFromParent(m_attributeView->geometry().topRight()).x() + 1);
}

void ZRTitlebarView::resizeEvent(QResizeEvent*)
{
    if (m_titleLogoView)
        m_titleLogoView->setGeometry(rect());
    relayLogoTitle();
}

bool ZRTitlebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_attributeView && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        relayLogoTitle();
    return false;
}

void ZRBottomBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    ZRCustomWindow* w = customWindow();
    drawWindowBackgroundLayers(p, rect(), Edge::Bottom, w ? w->showsBottomBarSeparator() : true, std::nullopt);
}
