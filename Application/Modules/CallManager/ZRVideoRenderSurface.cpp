#include "ZRVideoRenderSurface.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace
{
bool planesValid(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                 int width, int height)
{
    const int chromaW = (width + 1) / 2;
    return y && u && v && width > 0 && height > 0 && width <= 8192 && height <= 8192 && strideY >= width &&
           strideU >= chromaW && strideV >= chromaW;
}
} // namespace

ZRI420Converter::~ZRI420Converter()
{
    sws_freeContext(m_context);
}

QRect ZRI420Converter::fitRect(QSize picture, QSize target)
{
    if (picture.isEmpty() || target.isEmpty())
        return QRect();
    const QSize fitted = picture.scaled(target, Qt::KeepAspectRatio);
    const int w = qMax(2, fitted.width() & ~1);
    const int h = qMax(2, fitted.height() & ~1);
    return QRect((target.width() - w) / 2, (target.height() - h) / 2, w, h);
}

QImage ZRI420Converter::convert(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                                int strideV, int width, int height, QSize target)
{
    if (!planesValid(y, strideY, u, strideU, v, strideV, width, height) || target.width() < 2 ||
        target.height() < 2)
        return QImage();
    const QRect fit = fitRect(QSize(width, height), target);
    if (!m_context || m_srcW != width || m_srcH != height || m_dstW != fit.width() || m_dstH != fit.height())
    {
        sws_freeContext(m_context);
        m_context = sws_getContext(width, height, AV_PIX_FMT_YUV420P, fit.width(), fit.height(), AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_srcW = width, m_srcH = height, m_dstW = fit.width(), m_dstH = fit.height();
        if (!m_context)
            return QImage();
    }
    QImage image(target, QImage::Format_RGB32);
    image.fill(Qt::black);
    const uint8_t* const src[3] = {y, u, v};
    const int srcStride[3] = {strideY, strideU, strideV};
    uint8_t* dst[1] = {image.bits() + fit.y() * image.bytesPerLine() + fit.x() * 4};
    const int dstStride[1] = {int(image.bytesPerLine())};
    sws_scale(m_context, src, srcStride, 0, height, dst, dstStride);
    return image;
}

ZRVideoSurfaceView::ZRVideoSurfaceView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_self = std::make_shared<QPointer<ZRVideoSurfaceView>>(this);
    m_spareTimer.setSingleShot(true);
    m_spareTimer.setInterval(kSpareKeepMs);
    connect(&m_spareTimer, &QTimer::timeout, this, [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        m_spare = QImage();
    });
}

ZRVideoSurfaceView::~ZRVideoSurfaceView()
{
    *m_self = nullptr;
}

bool ZRVideoSurfaceView::renderFrame(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                                     int strideV, int width, int height)
{
    const QSize target(m_width.load(), m_height.load());
    if (target.width() < 2 || target.height() < 2)
        return false; // nothing to draw into yet
    QImage image;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        image = m_converter.convert(y, strideY, u, strideU, v, strideV, width, height, target);
    }
    if (image.isNull())
        return false;
    queuePicture(std::move(image));
    return true;
}

void ZRVideoSurfaceView::GetSize(int& width, int& height)
{
    width = m_width.load();
    height = m_height.load();
}

void ZRVideoSurfaceView::Present(const uint8_t* bgra, int stride, int width, int height)
{
    if (bgra == nullptr || stride < width * 4)
        return;
    QImage image = takeSpare(width, height);
    if (image.isNull())
        return;
    for (int row = 0; row < height; ++row)
        std::memcpy(image.scanLine(row), bgra + size_t(row) * size_t(stride), size_t(width) * 4);
    queuePicture(std::move(image));
}

uint8_t* ZRVideoSurfaceView::LendPicture(int width, int height)
{
    m_lent = takeSpare(width, height);
    // Rows of a 32-bit picture follow each other without a gap.
    return m_lent.isNull() ? nullptr : m_lent.bits();
}

void ZRVideoSurfaceView::PresentLent()
{
    if (!m_lent.isNull())
        queuePicture(std::move(m_lent));
    m_lent = QImage();
}

QImage ZRVideoSurfaceView::takeSpare(int width, int height)
{
    if (width < 2 || height < 2 || width > 8192 || height > 8192 || width != m_width.load() ||
        height != m_height.load())
        return QImage();
    // B, G, R, A bytes are QImage's 32-bit pixels on a little-endian machine.
    QImage image;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        image.swap(m_spare);
    }
    if (image.size() != QSize(width, height) || image.format() != QImage::Format_RGB32)
        image = QImage(width, height, QImage::Format_RGB32);
    return image;
}

webrtc::VideoRenderSurface* ZRVideoSurfaceView::surfaceOf(void* view)
{
    auto* surface = dynamic_cast<ZRVideoSurfaceView*>(static_cast<QObject*>(static_cast<QWidget*>(view)));
    return surface != nullptr ? static_cast<webrtc::VideoRenderSurface*>(surface) : nullptr;
}

void ZRVideoSurfaceView::queuePicture(QImage image)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = std::move(image);
    }
    if (!m_updateQueued.exchange(true))
    {
        std::weak_ptr<QPointer<ZRVideoSurfaceView>> weak = m_self;
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (auto self = weak.lock(); self && *self)
                    (*self)->update();
            },
            Qt::QueuedConnection);
    }
}

void ZRVideoSurfaceView::clearFrame()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending = QImage();
    m_shown = QImage();
    m_spare = QImage();
    update();
}

bool ZRVideoSurfaceView::hasFrame() const
{
    return !m_shown.isNull();
}

void ZRVideoSurfaceView::paintEvent(QPaintEvent*)
{
    m_updateQueued = false;
    bool showsNew = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_pending.isNull())
        {
            m_spare = std::move(m_shown);
            m_shown = std::move(m_pending);
            showsNew = true;
        }
        m_pending = QImage();
    }
    if (showsNew)
        m_spareTimer.start();
    QPainter painter(this);
    if (m_shown.isNull())
    {
        painter.fillRect(rect(), QColor(0x10, 0x14, 0x1a));
        return;
    }
    // A picture of the view's size covers it: only a smaller one (the view
    // grew since) leaves black around it.
    if (m_shown.size() != size())
        painter.fillRect(rect(), Qt::black);
    painter.drawImage(QPoint(0, 0), m_shown);
    ++m_painted;
}

void ZRVideoSurfaceView::resizeEvent(QResizeEvent*)
{
    m_width = width();
    m_height = height();
}
