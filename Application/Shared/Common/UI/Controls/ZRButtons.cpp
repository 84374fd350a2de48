#include "ZRButtons.h"

#include "ZRControlsSupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

using namespace zrcontrols;

ZRTitleButton::ZRTitleButton(QWidget* parent) : QAbstractButton(parent)
{
    // Keyboard and accessibility presses send the same action as a click.
    connect(this, &QAbstractButton::clicked, this, [this]() { emit action(this); });
}

QWidget* ZRTitleButton::backgroundView()
{
    if (!m_backgroundView)
    {
        m_backgroundView = new QWidget(this);
        m_backgroundView->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_backgroundView->setAutoFillBackground(true);
        m_backgroundView->setGeometry(rect());
        m_backgroundView->lower();
        m_backgroundView->show();
        applyBackground(m_background);
    }
    return m_backgroundView;
}

QLabel* ZRTitleButton::titleLabel()
{
    if (!m_titleLabel)
    {
        backgroundView();
        m_titleLabel = new QLabel(this);
        m_titleLabel->setTextFormat(Qt::PlainText);
        // The title's colour is its own: inside a button a label would
        // otherwise take the button's text role and stay black.
        m_titleLabel->setForegroundRole(QPalette::WindowText);
        m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_titleLabel->setAlignment(Qt::AlignCenter);
        m_titleLabel->setFont(defaultFontWithSize(12));
        applyTitle(Qt::black);
        m_titleLabel->show();
        layoutLabel();
    }
    return m_titleLabel;
}

void ZRTitleButton::setTitle(const QString& title)
{
    m_titleC = title;
    titleLabel()->setText(title);
    setAccessibleName(title);
    layoutLabel();
}

void ZRTitleButton::setTitleNormalColor(const QColor& colour)
{
    m_titleNormalColor = colour;
    titleLabel();
    applyTitle(colour);
}

void ZRTitleButton::setBackgroundNormalColor(const QColor& colour)
{
    m_backgroundNormalColor = colour;
    backgroundView();
    applyBackground(colour);
}

void ZRTitleButton::setTitleFont(const QFont& font)
{
    if (m_titleLabel)
    {
        m_titleLabel->setFont(font);
        layoutLabel();
    }
}

void ZRTitleButton::setTitleAlignment(Qt::Alignment alignment)
{
    if (m_titleLabel)
        m_titleLabel->setAlignment(alignment);
}

void ZRTitleButton::titleOffset(QPointF offset)
{
    if (!m_titleLabel)
        return;
    m_offsetMode = true;
    m_offset = offset;
    layoutLabel();
}

QColor ZRTitleButton::currentTitleColor() const
{
    return m_titleLabel ? m_titleLabel->palette().color(QPalette::WindowText) : QColor();
}

void ZRTitleButton::applyBackground(const QColor& colour)
{
    m_background = colour;
    if (m_backgroundView)
    {
        QPalette palette = m_backgroundView->palette();
        palette.setColor(QPalette::Window, colour);
        m_backgroundView->setPalette(palette);
    }
}

void ZRTitleButton::applyTitle(const QColor& colour)
{
    if (!m_titleLabel)
        return;
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_titleLabel->setPalette(palette);
}

void ZRTitleButton::layoutLabel()
{
    if (m_backgroundView)
        m_backgroundView->setGeometry(rect());
    if (!m_titleLabel)
        return;
    if (!m_offsetMode)
    {
        m_titleLabel->setGeometry(rect());
        return;
    }
    const QSize size = m_titleLabel->sizeHint();
    const QPointF centre = QRectF(rect()).center() + m_offset;
    m_titleLabel->setGeometry(QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(),
                                     size.height())
                                  .toRect());
}

void ZRTitleButton::resizeEvent(QResizeEvent*)
{
    layoutLabel();
}

void ZRTitleButton::paintEvent(QPaintEvent*)
{
    // Nothing of the platform button shows; the two subviews are the look.
    backgroundView();
    titleLabel();
}

void ZRTitleButton::enterEvent(QEnterEvent*)
{
    if (!isEnabled())
        return;
    m_isEnter = true;
    if (m_backgroundStayColor.isValid())
        applyBackground(m_backgroundStayColor);
    if (m_titleStayColor.isValid())
        applyTitle(m_titleStayColor);
}

void ZRTitleButton::leaveEvent(QEvent*)
{
    if (!isEnabled())
        return;
    m_isEnter = false;
    if (m_backgroundNormalColor.isValid())
        applyBackground(m_backgroundNormalColor);
    if (m_titleNormalColor.isValid())
        applyTitle(m_titleNormalColor);
}

void ZRTitleButton::mousePressEvent(QMouseEvent*)
{
    if (!isEnabled())
        return;
    if (m_backgroundHighLightColor.isValid())
        applyBackground(m_backgroundHighLightColor);
    if (m_titleHighLightColor.isValid())
        applyTitle(m_titleHighLightColor);
}

void ZRTitleButton::mouseMoveEvent(QMouseEvent*)
{
}

void ZRTitleButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!isEnabled())
        return;
    if (m_isEnter)
    {
        if (m_backgroundStayColor.isValid())
            applyBackground(m_backgroundStayColor);
        if (m_titleStayColor.isValid())
            applyTitle(m_titleStayColor);
        else if (m_titleNormalColor.isValid())
            applyTitle(m_titleNormalColor);
        emit action(this);
    }
    else
    {
        if (m_backgroundNormalColor.isValid())
            applyBackground(m_backgroundNormalColor);
        if (m_titleNormalColor.isValid())
            applyTitle(m_titleNormalColor);
    }
}

ZRSwitchButton::ZRSwitchButton(QWidget* parent) : QAbstractButton(parent), m_showImageView(new QLabel(this))
{
    m_showImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_showImageView->setTextFormat(Qt::PlainText);
    // Keyboard and accessibility presses flip the state like a click inside.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        m_stateType = m_stateType == 0 ? 1 : 0;
        emit action(this);
        showLook(Look::Resting);
    });
}

void ZRSwitchButton::showLook(Look look)
{
    const bool focus = m_stateType != 0;
    switch (look)
    {
    case Look::Resting:
        m_shown = focus ? m_focusNormalImage : m_normalImage;
        break;
    case Look::Hover:
        m_shown = focus ? m_focusStayImage : m_stayImage;
        break;
    case Look::Pressed:
        m_shown = focus ? m_focusSelectImage : m_selectImage;
        break;
    }
    QPixmap picture = m_shown;
    if (m_showImageSize.width() != 0 && m_showImageSize.height() != 0 && !picture.isNull())
        picture = picture.scaled(m_showImageSize.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_showImageView->setPixmap(picture);
    layoutImage();
}

QSize ZRSwitchButton::shownImageSize() const
{
    return m_showImageView->pixmap().size();
}

void ZRSwitchButton::setStateType(int state)
{
    m_stateType = state;
    showLook(Look::Resting);
}

void ZRSwitchButton::setNormalImage(const QPixmap& image)
{
    m_normalImage = image;
    m_shown = image;   // shown at once, whatever the state
    QPixmap picture = image;
    if (m_showImageSize.width() != 0 && m_showImageSize.height() != 0 && !picture.isNull())
        picture = picture.scaled(m_showImageSize.toSize());
    m_showImageView->setPixmap(picture);
    layoutImage();
}

void ZRSwitchButton::setImageSize(const QSizeF& size)
{
    m_showImageSize = size;
    if (size.width() != 0 && size.height() != 0 && !m_shown.isNull())
    {
        m_showImageView->setPixmap(m_shown.scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        layoutImage();
    }
}

void ZRSwitchButton::setImageOffsetPoint(QPointF offset)
{
    m_offset = offset;
    layoutImage();
}

void ZRSwitchButton::layoutImage()
{
    const QSize size = m_showImageView->pixmap().size();
    // The offset is given with y growing upwards.
    const QPointF centre = QRectF(rect()).center() + QPointF(m_offset.x(), -m_offset.y());
    m_showImageView->setGeometry(
        QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(), size.height()).toRect());
}

void ZRSwitchButton::resizeEvent(QResizeEvent*)
{
    layoutImage();
}

void ZRSwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
}

void ZRSwitchButton::enterEvent(QEnterEvent*)
{
    if (!isEnabled())
        return;
    m_isEnter = true;
    showLook(Look::Hover);
}

void ZRSwitchButton::leaveEvent(QEvent*)
{
    if (!isEnabled())
        return;
    m_isEnter = false;
    showLook(Look::Resting);
}

void ZRSwitchButton::mousePressEvent(QMouseEvent*)
{
    if (!isEnabled())
        return;
    showLook(Look::Pressed);
}

void ZRSwitchButton::mouseMoveEvent(QMouseEvent*)
{
}

void ZRSwitchButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!isEnabled())
        return;
    // After the action's handler: the resting picture of the state it leaves.
    QPointer<ZRSwitchButton> self(this);
    QMetaObject::invokeMethod(this, [self]() {
        if (self)
            self->showLook(Look::Resting);
    }, Qt::QueuedConnection);
    if (m_isEnter)
    {
        m_stateType = m_stateType == 0 ? 1 : 0;
        emit action(this);
    }
}
