#include "ZRWaveView.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWave, "confclient.settings.wave")

std::vector<QRectF> zrWaveBars(float sampleWidth, const QSizeF& bounds)
{
    std::vector<QRectF> bars;
    const double w =
        sampleWidth >= 0 ? static_cast<double>(sampleWidth) / 255.0 * bounds.width() : bounds.width();
    QRectF rest(0, 2, w, bounds.height() - 4);
    double position = 0;
    bool gap = true;
    while (position <= w)
    {
        const double nominal = gap ? 2 : 3;
        const double cut = std::min(nominal, std::max(0.0, rest.width()));
        if (!gap && cut > 0)
        {
            // Bars stop at the view's edge.
            const QRectF bar = QRectF(rest.x(), rest.y(), cut, rest.height()) & QRectF(QPointF(0, 0), bounds);
            if (!bar.isEmpty())
                bars.push_back(bar);
        }
        rest.setLeft(rest.left() + cut);
        position += nominal;
        gap = !gap;
    }
    return bars;
}

ZRWaveView::ZRWaveView(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(static_cast<int>(kTick * 1000 + 0.5));
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
}

void ZRWaveView::setForegroundColor(const QColor& colour)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_foregroundColor = colour;
}

QColor ZRWaveView::foregroundColor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_foregroundColor.isValid() ? m_foregroundColor : ColorCatalog::highLightGreenColor();
}

void ZRWaveView::setBackgroundColor(const QColor& colour)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_backgroundColor = colour;
}

QColor ZRWaveView::backgroundColor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_backgroundColor.isValid() ? m_backgroundColor : QColor(Qt::white);
}

void ZRWaveView::disaplayWaveFormForTimer(double seconds, LevelBlock handleBlock, FinishBlock finishBlock)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_remaining = seconds;
    m_drawStart = true;
    m_timer.stop();
    m_levelBlock = std::move(handleBlock);
    m_finishBlock = std::move(finishBlock);
    m_timer.start();
}

void ZRWaveView::removeFinishBlock()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_finishBlock = nullptr;
}

void ZRWaveView::refresh()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_levelBlock)
    {
        float level = 0;
        m_levelBlock(&level);
        setWaveProgress(level);
    }
    m_remaining -= kTick;
    if (m_remaining <= 1e-9)
    {
        m_timer.stop();
        m_drawStart = false;
        // Kept until the call returns: the callback may drop itself.
        const FinishBlock finish = m_finishBlock;
        if (finish)
            finish();
    }
    update();
}

void ZRWaveView::setWaveProgress(float level)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sampleWidth = level;
    update();
}

void ZRWaveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_drawStart)
        return;
    const QColor fill = foregroundColor();
    for (const QRectF& bar : zrWaveBars(m_sampleWidth, QSizeF(size())))
        painter.fillRect(bar, fill);
}

void ZRWaveView::resizeEvent(QResizeEvent* event)
{
    qCDebug(lcWave) << "WaveView: viewDidEndLiveResize";
    QWidget::resizeEvent(event);
    update();
}

ZRTalkSessionCycleBtn::ZRTalkSessionCycleBtn(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

QSize ZRTalkSessionCycleBtn::sizeHint() const
{
    const QPixmap& image = defaultImage.isNull() ? m_shown : defaultImage;
    return image.isNull() ? QSize(40, 40) : image.deviceIndependentSize().toSize();
}

void ZRTalkSessionCycleBtn::show(const QPixmap& image)
{
    m_shown = image;
    update();
}

void ZRTalkSessionCycleBtn::setIsSelect(bool on)
{
    m_isSelect = on;
    show(idle());
    if (clickControlBar)
        clickControlBar(this);
}

void ZRTalkSessionCycleBtn::paintEvent(QPaintEvent*)
{
    const QPixmap& image = m_shown.isNull() ? idle() : m_shown;
    if (image.isNull())
        return;
    QPainter painter(this);
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                       image, QRectF(image.rect()));
}

void ZRTalkSessionCycleBtn::mousePressEvent(QMouseEvent*)
{
    show(m_isSelect ? pickedSelectedImage : selectedImage);
    m_isSelect = !m_isSelect;
}

void ZRTalkSessionCycleBtn::mouseReleaseEvent(QMouseEvent*)
{
    show(idle());
    if (clickControlBar)
        clickControlBar(this);
}

void ZRTalkSessionCycleBtn::enterEvent(QEnterEvent* event)
{
    if (m_tracking)
        show(m_isSelect ? pickedStayImage : stayImage);
    QAbstractButton::enterEvent(event);
}

void ZRTalkSessionCycleBtn::leaveEvent(QEvent* event)
{
    if (m_tracking)
        show(idle());
    QAbstractButton::leaveEvent(event);
}

ZRWaveFormCell::ZRWaveFormCell(QWidget* parent) : QWidget(parent)
{
    m_playBtn = new ZRTalkSessionCycleBtn(this);
    m_playBtn->setObjectName(QStringLiteral("playBtn"));
    uiText::setAccessibleName(m_playBtn, QStringLiteral("Play"));
    m_playBtn->setMouseTrackingOn(true);
    const QPixmap normal = AssetCatalog::ac_btn_play_nor();
    const QPixmap pressed = AssetCatalog::ac_btn_play_sel();
    m_playBtn->defaultImage = normal;
    m_playBtn->stayImage = normal;
    m_playBtn->selectedImage = pressed;
    m_playBtn->pickedDefaultImage = pressed;
    m_playBtn->pickedStayImage = pressed;
    m_playBtn->pickedSelectedImage = normal;
    m_playBtn->setIsSelect(false);

    m_waveView = new ZRWaveView(this);
    m_waveView->setObjectName(QStringLiteral("waveView"));
    QPalette yellow = m_waveView->palette();
    yellow.setColor(QPalette::Window, Qt::yellow);
    m_waveView->setPalette(yellow);
    m_waveView->setAutoFillBackground(true);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(FontCatalog::thinFontWithSize(14));
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ZRWaveFormCell::sizeHint() const
{
    // The button's own height sets the strip's.
    return QSize(400, m_playBtn->sizeHint().height());
}

void ZRWaveFormCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize button = m_playBtn->sizeHint();
    m_playBtn->setGeometry(40, 0, button.width(), height());
    const int left = 40 + button.width() + 8;
    m_waveView->setGeometry(left, 0, std::max(0, width() - 40 - left), height());
    const QSize label = m_titleLabel->sizeHint();
    m_titleLabel->setGeometry(left, height() / 2 - 2 - label.height() / 2, std::max(0, width() - 40 - left),
                              label.height());
    m_titleLabel->raise();
}
