#include "ZRCheckButtonView.h"

#include "AssetCatalog.h"

#include <QKeyEvent>
#include <QMouseEvent>

ZRCheckButtonView::ZRCheckButtonView(QWidget* parent) : QWidget(parent)
{
    normalImage = AssetCatalog::ac_icon_checkBox_nor();
    selectImage = AssetCatalog::ac_icon_checkBox_sel();
    normalImageHithLight = AssetCatalog::imageNamed(QStringLiteral("icon_checkBox_nor_light"));
    selectImageHightLight = AssetCatalog::imageNamed(QStringLiteral("icon_checkBox_sel_light"));
    m_imageView = new QLabel(this);
    m_imageView->setPixmap(normalImage);
    m_shown = normalImage;
    m_titleLabel = new QLabel(this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleDescription(QStringLiteral("check button"));
}

void ZRCheckButtonView::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
    setAccessibleName(title);
    layoutSubviews();
    redrawNow();
}

void ZRCheckButtonView::setState(int state)
{
    m_state = state;
    redrawNow();
}

void ZRCheckButtonView::updateTitleLabelOffset(const QPointF& offset)
{
    m_titleOffset = offset;
    layoutSubviews();
}

QPixmap ZRCheckButtonView::currentImage() const
{
    return m_shown;
}

void ZRCheckButtonView::redrawNow()
{
    // The image is chosen when drawing: unpressed by state, pressed by state
    // unless a sequence button, which keeps what it showed.
    if (!m_isHighlighted)
        m_shown = m_state != 0 ? selectImage : normalImage;
    else if (!m_isSequenceButton)
        m_shown = m_state != 0 ? selectImageHightLight : normalImageHithLight;
    m_imageView->setPixmap(m_shown);
    layoutSubviews();
    update();
}

void ZRCheckButtonView::paintEvent(QPaintEvent*)
{
    // The subviews draw; the image was chosen by redrawNow.
}

void ZRCheckButtonView::resizeEvent(QResizeEvent*)
{
    layoutSubviews();
}

void ZRCheckButtonView::layoutSubviews()
{
    // Image: top, left and bottom on the control's, as wide as its picture.
    const int imageWidth = int(m_shown.deviceIndependentSize().width());
    m_imageView->setGeometry(0, 0, imageWidth, height());
    m_imageView->setAlignment(Qt::AlignCenter);
    // Title: from the image's right edge + x to the right edge, top to bottom + y.
    const int left = imageWidth + int(m_titleOffset.x());
    m_titleLabel->setGeometry(left, 0, std::max(0, width() - left), std::max(0, height() + int(m_titleOffset.y())));
}

void ZRCheckButtonView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_isHighlighted = true;
    redrawNow();
}

void ZRCheckButtonView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_isHighlighted = false;
    if (rect().contains(event->position().toPoint()))
    {
        if (!m_isSequenceButton)
            m_state = m_state == 0 ? 1 : 0;
        emit action(this);
    }
    redrawNow();
}

void ZRCheckButtonView::keyPressEvent(QKeyEvent* event)
{
    // Space acts as a click for keyboard users.
    if (event->key() == Qt::Key_Space)
    {
        if (!m_isSequenceButton)
            m_state = m_state == 0 ? 1 : 0;
        emit action(this);
        redrawNow();
        return;
    }
    QWidget::keyPressEvent(event);
}
