#include "ZRCustomizableWindow.h"

#include "AssetCatalog.h"
#include "UiText.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWindow>

namespace
{
constexpr int kButtonSize = 14;

QToolButton* titleButton(QWidget* parent, const QColor& color, const QString& name)
{
    auto* button = new QToolButton(parent);
    uiText::setAccessibleName(button, name);
    uiText::setToolTip(button, name);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 7px; }")
                              .arg(color.name(), color.darker(130).name()));
    return button;
}
} // namespace

QColor offsetColor(const QColor& color, double offset)
{
    double r = color.redF() + offset, g = color.greenF() + offset, b = color.blueF() + offset;
    if (r < 0)
    {
        g += r / 2;
        b += r / 2;
    }
    if (g < 0)
    {
        r += g / 2;
        b += g / 2;
    }
    if (b < 0)
    {
        g += b / 2;
        r += b / 2;
    }
    QColor out;
    out.setRgbF(float(qBound(0.0, r, 1.0)), float(qBound(0.0, g, 1.0)), float(qBound(0.0, b, 1.0)),
                color.alphaF());
    return out;
}

ZRCustomizableWindow::ZRCustomizableWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_titleFont = font();
    m_titleFont.setPixelSize(13);
    m_closeButton = titleButton(this, QColor(0xff, 0x5f, 0x57), QStringLiteral(UI_TEXT_KEY("Close")));
    m_zoomButton = titleButton(this, QColor(0x28, 0xc8, 0x40), QStringLiteral(UI_TEXT_KEY("Zoom")));
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { reportClose(); });
    connect(m_zoomButton, &QAbstractButton::clicked, this, [this] { fullScream(); });
    relayout();
}

void ZRCustomizableWindow::setCenterControls(bool on)
{
    m_centerControls = on;
    relayout();
}

void ZRCustomizableWindow::setEnableGradients(bool on)
{
    m_enableGradients = on;
    update();
}

void ZRCustomizableWindow::setTitlebarHeight(double height)
{
    m_titlebarHeight = qMax(0.0, height);
    relayout();
}

void ZRCustomizableWindow::setTitlebarColor(const QColor&)
{
    m_titlebarColor = Qt::white;
    update();
}

void ZRCustomizableWindow::setTitleColor(const QColor& color)
{
    m_titleColor = color;
    update();
}

void ZRCustomizableWindow::setTitleFont(const QFont& font)
{
    m_titleFont = font;
    update();
}

void ZRCustomizableWindow::setControlsXOffset(double offset)
{
    m_controlsXOffset = offset;
    relayout();
}

QRect ZRCustomizableWindow::contentRect() const
{
    if (isFullScreen())
        return rect();
    const int bar = int(m_titlebarHeight);
    return QRect(0, bar, width(), qMax(0, height() - bar));
}

QPoint ZRCustomizableWindow::closeButtonOrigin() const
{
    // Centred: the buttons' middle on the bar's middle; otherwise 5 below the top.
    const int y = m_centerControls ? int(m_titlebarHeight / 2) - kButtonSize / 2 : 5;
    return QPoint(int(6 + m_controlsXOffset), y);
}

QPoint ZRCustomizableWindow::zoomButtonOrigin() const
{
    return QPoint(int(46 + m_controlsXOffset), closeButtonOrigin().y());
}

void ZRCustomizableWindow::reportClose()
{
    if (m_delegate)
        m_delegate->clickCloseButton();
}

void ZRCustomizableWindow::fullScream()
{
    reportClose();
    if (m_delegate)
        m_delegate->clickZoomButton();
}

void ZRCustomizableWindow::setContentView(QWidget* view)
{
    if (m_content && m_content != view)
        m_content->deleteLater();
    m_content = view;
    if (view)
    {
        view->setParent(this);
        view->setGeometry(contentRect());
        view->show();
    }
}

void ZRCustomizableWindow::relayout()
{
    const bool full = isFullScreen();
    m_closeButton->setVisible(!full);
    m_zoomButton->setVisible(!full);
    m_closeButton->move(closeButtonOrigin());
    m_zoomButton->move(zoomButtonOrigin());
    if (m_content)
        m_content->setGeometry(contentRect());
    update();
}

void ZRCustomizableWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), palette().window());
    if (isFullScreen())
        return;
    const bool key = isActiveWindow();
    const QRectF bar(0, 0, width(), m_titlebarHeight);
    painter.fillRect(bar, key ? m_titlebarColor : offsetColor(m_titlebarColor, 0.08));
    if (m_enableGradients)
    {
        // Transparent at the bottom of the bar, 30 % white at its top.
        QLinearGradient overlay(bar.bottomLeft(), bar.topLeft());
        overlay.setColorAt(0, QColor(255, 255, 255, 0));
        overlay.setColorAt(1, QColor(255, 255, 255, 77));
        painter.fillRect(bar, overlay);
    }
    painter.fillRect(QRectF(0, m_titlebarHeight - 1, width(), 1),
                     offsetColor(m_titlebarColor, key ? -0.15 : -0.08));
    const QString title = windowTitle();
    if (!title.isEmpty())
    {
        const QColor base = m_titleColor.isValid() ? m_titleColor : offsetColor(m_titlebarColor, -0.4);
        painter.setPen(key ? base : offsetColor(base, 0.2));
        painter.setFont(m_titleFont);
        painter.drawText(bar, Qt::AlignCenter, title);
    }
    const QPixmap logo = AssetCatalog::imageNamed(QStringLiteral("titleBar_Logo"));
    if (!logo.isNull())
        painter.drawPixmap(QRect(width() - 16 - 22, 7, 22, 22), logo);
}

void ZRCustomizableWindow::resizeEvent(QResizeEvent*)
{
    relayout();
}

void ZRCustomizableWindow::closeEvent(QCloseEvent* event)
{
    // The owner decides; the window stays.
    event->ignore();
    reportClose();
}

void ZRCustomizableWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        relayout();
    else if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowTitleChange)
        update();
    QWidget::changeEvent(event);
}

void ZRCustomizableWindow::mousePressEvent(QMouseEvent* event)
{
    // The title bar moves the window.
    if (event->button() == Qt::LeftButton && event->position().y() < m_titlebarHeight && windowHandle())
    {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
