#pragma once
// The white background of a pop-up card: a rounded rectangle with a small
// arrow on its left edge pointing at the row the card belongs to.
#include <QRectF>
#include <QWidget>

// The rectangle with the deltas added to x, y, width and height.
QRectF modifyRect(const QRectF& rect, float dx, float dy, float dw, float dh);

class ZRPopoverView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRPopoverView(QWidget* parent = nullptr);
    // Height of the arrow's tip above the bottom edge.
    double arrowPositionY() const { return m_arrowPositionY; }
    // A different value is stored and redrawn; the same value does nothing.
    void setArrowPositionY(double y);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_arrowPositionY = 0;
};
