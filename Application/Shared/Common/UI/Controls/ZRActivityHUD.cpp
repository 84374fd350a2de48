#include "ZRActivityHUD.h"

#include "ZRControlsGeometry.h"
#include "UiText.h"
#include "ZRControlsSupport.h"

#include <QPainter>

#include <cmath>

using namespace zrcontrols;

ZRActivityHUD::ZRActivityHUD(QWidget* parent) : QWidget(parent), m_foreColor(highLightGreenColor())
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_finColors.fill(m_foreColor, kFinCount);
    uiText::setAccessibleName(this, QStringLiteral("Loading"));
}

ZRActivityHUD::~ZRActivityHUD()
{
    actuallyStopAnimation();
}

void ZRActivityHUD::startAnimation()
{
    if (!m_isAnimating || m_isFadingOut)
        actuallyStartAnimation();
}

void ZRActivityHUD::stopAnimation()
{
    m_isFadingOut = true;
}

void ZRActivityHUD::actuallyStartAnimation()
{
    actuallyStopAnimation();
    m_isAnimating = true;
    m_isFadingOut = false;
    m_position = 1;
    // The trail is kept: a restart continues from it.
    m_animationTimer = scheduler().schedule(kStepMs, true, [this]() { updateFrame(); });
}

void ZRActivityHUD::actuallyStopAnimation()
{
    m_isAnimating = false;
    m_isFadingOut = false;
    if (m_animationTimer)
    {
        scheduler().cancel(m_animationTimer);
        m_animationTimer = 0;
    }
}

void ZRActivityHUD::updateFrame()
{
    m_position = m_position < 1 ? kFinCount - 1 : m_position - 1;
    bool allAtFloor = true;
    for (QColor& fin : m_finColors)
    {
        const double alpha = std::max(fin.alphaF() * 0.85, kFloorAlpha);
        fin = m_foreColor;
        fin.setAlphaF(float(alpha));
        allAtFloor = allAtFloor && std::abs(alpha - kFloorAlpha) <= 0.01;
    }
    if (m_isFadingOut)
    {
        if (allAtFloor)
            actuallyStopAnimation();
    }
    else
    {
        m_finColors[m_position] = m_foreColor;
    }
    update();
}

void ZRActivityHUD::setColor(const QColor& colour)
{
    if (colour == m_foreColor)
        return;
    m_foreColor = colour;
    for (QColor& fin : m_finColors)
    {
        const float alpha = fin.alphaF();
        fin = colour;
        fin.setAlphaF(alpha);
    }
    update();
}

void ZRActivityHUD::setBackgroundColor(const QColor& colour)
{
    if (colour == m_backColor)
        return;
    m_backColor = colour;
    update();
}

void ZRActivityHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backColor);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn y-up around the centre: fin i is i twelfths of a turn
    // counter-clockwise from straight up.
    painter.setTransform(yUpToWidget(height()));
    painter.translate(width() / 2.0, height() / 2.0);
    const HudFin fin = hudFin(QSizeF(size()));
    for (int i = 0; i < kFinCount; ++i)
    {
        QColor colour = m_foreColor;
        if (m_isAnimating)
            colour = m_finColors[i];
        else
            colour.setAlphaF(float(kFloorAlpha));
        painter.setPen(QPen(colour, fin.width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, fin.start), QPointF(0, fin.end));
        painter.rotate(360.0 / kFinCount);   // y-up: a positive turn is counter-clockwise on screen
    }
}
