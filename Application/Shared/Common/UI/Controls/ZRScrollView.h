#pragma once
// The list pages' scroll view: its vertical scroller lies over the right edge
// of the content instead of narrowing it and starts below a table header; with
// mouseTracking on it reports the pointer entering and leaving. ZRTrackingView
// is a transparent view that reports the same two notifications.
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

// The overlay scroller: only its knob is drawn, over the content.
class ZRScroller : public QScrollBar
{
    Q_OBJECT
public:
    explicit ZRScroller(QWidget* parent = nullptr);
    // Width the scroller takes for the current style.
    int scrollerWidth() const;
    int headerOffset() const { return m_headerOffset; }
    void setHeaderOffset(int offset) { m_headerOffset = offset; }
    // Over the right edge of its scroll area and above its siblings.
    void tile();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_headerOffset = 0;
};

// The scroller's frame in a scroll view of that size.
QRect overlayScrollerFrame(const QSize& viewSize, int scrollerWidth, int headerOffset);

// Lays a ZRScroller over the right edge of any scroll area (a list, a
// table, a scroll view) in place of its own vertical scroll bar, which is
// switched off so that the content keeps the full width. The scroller
// follows the area's range and position both ways, shows only while there
// is something to scroll, starts headerOffset points below the top and
// stays above the area's other children. Owned by the area.
ZRScroller* installOverlayScroller(QAbstractScrollArea* area, int headerOffset = 0);
// The overlay scroller of the area, null when it has none.
ZRScroller* overlayScroller(const QAbstractScrollArea* area);

class ZRScrollView : public QScrollArea
{
    Q_OBJECT
public:
    explicit ZRScrollView(QWidget* parent = nullptr);

    bool mouseTracking() const { return m_mouseTracking; }
    void setMouseTracking(bool on) { m_mouseTracking = on; }
    qint64 headerOffset() const { return m_headerOffset; }
    void setHeaderOffset(qint64 offset);
    // Header height of the first table inside the scroll view, cut to an integer.
    qint64 tableHeaderOffsetFromSuperview() const;
    ZRScroller* scroller() const { return m_scroller; }
    // Lays the scroller over the content and above its siblings.
    void tile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    bool m_mouseTracking = false;
    qint64 m_headerOffset = 0;
    ZRScroller* m_scroller = nullptr;
};

class ZRTrackingView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRTrackingView(QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Posts "DidMouseInsideTrackingViewNotification" or
// "DidMouseOutsideTrackingViewNotification" for the view.
void postTrackingNotification(QWidget* view, bool inside, int eventType, const QPointF& position);
