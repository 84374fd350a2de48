#pragma once
// The painted bars of ZRCustomWindow: a common base that paints one bar's
// layered background (gradient, separator line with its highlight), the
// title bar (rounded top corners, a light accent line along its top, the
// window title, the logo view and the status line) and the bottom bar.
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ZRCustomWindow;
#include "ZRTitleBarLogoView.h"

class ZRWindowBackgroundView : public QWidget
{
    Q_OBJECT
public:
    enum class Edge
    {
        Bottom = 1, // the bottom bar
        Top = 3,    // the title bar
    };
    using QWidget::QWidget;

    // The separator's row of a bar rectangle (Qt coordinates of the bar):
    // the title bar's bottom row, the bottom bar's top row; x is always 0.
    static QRectF baselineSeparatorFrameForRect(const QRectF& rect, Edge edge);
    // Its highlight: the next row into the bar.
    static QRectF separatorHighlightFrameForRect(const QRectF& rect, Edge edge);

protected:
    ZRCustomWindow* customWindow() const;
    void drawWindowBackgroundLayers(QPainter& p, const QRectF& rect, Edge edge, bool showsSeparator,
                                    const std::optional<QPainterPath>& clip);
    virtual void drawBackgroundGradient(QPainter& p, const QRectF& rect, Edge edge);
    void drawSeparator(QPainter& p, const QRectF& rect, Edge edge);
};

class ZRTitlebarView : public ZRWindowBackgroundView
{
    Q_OBJECT
public:
    explicit ZRTitlebarView(QWidget* parent = nullptr);

    // Makes the title bar's status line (installed by the application; none
    // while unset). The title bar keeps the logo view's title to its right.
    using AttributeViewFactory = std::function<QWidget*(QWidget* parent)>;
    static void setAttributeViewFactory(AttributeViewFactory factory);

    QWidget* attributeView() const { return m_attributeView; }
    ZRTitleBarLogoView* titleLogoView() const { return m_titleLogoView; }

    // The clipping outline: only the two top corners rounded (radius 4).
    static QPainterPath clippingPath(const QRectF& rect);
    // The accent line: the top row.
    static QRectF windowBorderAccentLineFrameForRect(const QRectF& rect);

    // Makes or drops the logo view (outside full screen only) and makes the
    // status line once.
    void syncSubviews();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void drawBackgroundGradient(QPainter& p, const QRectF& rect, Edge edge) override;

private:
    void relayLogoTitle();
    QPointer<QWidget> m_attributeView;
    QPointer<ZRTitleBarLogoView> m_titleLogoView;
};

class ZRBottomBarView : public ZRWindowBackgroundView
{
    Q_OBJECT
public:
    using ZRWindowBackgroundView::ZRWindowBackgroundView;

protected:
    void paintEvent(QPaintEvent* event) override;
};
