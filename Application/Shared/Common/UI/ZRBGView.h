#pragma once
// A plain view with a fill colour (a highlight colour while selected or
// highlighted) and an optional border, over a white face with 4-point rounded
// corners: without colours it shows as a white rounded box.
#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <optional>

class ZRBGView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    bool selected = false;     // store only
    bool highlighted = false;  // store only
    bool drawBorder = false;   // store only
    std::optional<QColor> highlightColor;
    double borderWidth = 0;    // 0.01 or less draws 1 point

    std::optional<QColor> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<QColor>& c);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(const std::optional<QColor>& c);

    // The rounded outline (radius 4).
    static QPainterPath bezierPathForRect(const QRectF& r);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_backgroundColor, m_borderColor;
};
