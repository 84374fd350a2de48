#pragma once
// A spinning activity indicator: twelve fins in a ring, one lit at full
// colour with a fading trail, stepping twenty times a second. Stopping lets
// the trail fade out before the spinning ends.
#include <QColor>
#include <QVector>
#include <QWidget>

class ZRActivityHUD : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFinCount = 12;
    static constexpr int kStepMs = 50;
    static constexpr double kFloorAlpha = 0.15;

    explicit ZRActivityHUD(QWidget* parent = nullptr);
    ~ZRActivityHUD() override;

    void startAnimation();
    void stopAnimation();
    void setColor(const QColor& colour);
    void setBackgroundColor(const QColor& colour);
    bool isAnimating() const { return m_isAnimating; }
    bool isFadingOut() const { return m_isFadingOut; }
    int position() const { return m_position; }
    double finAlpha(int fin) const { return m_finColors[fin].alphaF(); }
    // One animation step (the timer's work).
    void updateFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void actuallyStartAnimation();
    void actuallyStopAnimation();

    int m_position = 0;
    QVector<QColor> m_finColors;
    bool m_isFadingOut = false;
    int m_animationTimer = 0;
    QColor m_foreColor;
    QColor m_backColor{Qt::transparent};
    bool m_isAnimating = false;
};

// A plain view that draws nothing of its own.
class ZRWindowHUD : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
