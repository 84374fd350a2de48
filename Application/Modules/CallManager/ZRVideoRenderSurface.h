#pragma once
// The surface the user interface hands to the video SDK: planar I420
// pictures go in from any thread, converted with libswscale to the size the
// view has now (aspect kept, letterboxed) and painted with QPainter on the
// main thread. Only the newest picture waits to be painted; an older one not
// yet painted is dropped. The view is also the surface the video SDK draws
// into (webrtc::VideoRenderSurface): its pictures arrive composed at the
// view's size.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "webrtc/video_render.h"

struct SwsContext;

class ZRVideoRenderSurface
{
public:
    virtual ~ZRVideoRenderSurface() = default;
    // Any thread. False when the picture was refused (bad size or strides).
    virtual bool renderFrame(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                             int strideV, int width, int height) = 0;
};

// Converts I420 pictures into RGB images of a target size (aspect kept, the
// rest black), reusing its scaler while the sizes stay the same.
class ZRI420Converter
{
public:
    ~ZRI420Converter();
    // A null image for a bad picture or target.
    QImage convert(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                   int width, int height, QSize target);
    // The rectangle a picture of that size takes in the target, centred.
    static QRect fitRect(QSize picture, QSize target);

private:
    SwsContext* m_context = nullptr;
    int m_srcW = 0, m_srcH = 0, m_dstW = 0, m_dstH = 0;
};

class ZRVideoSurfaceView : public QWidget, public ZRVideoRenderSurface, public webrtc::VideoRenderSurface
{
public:
    explicit ZRVideoSurfaceView(QWidget* parent = nullptr);
    ~ZRVideoSurfaceView() override;

    bool renderFrame(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                     int width, int height) override;
    // The video SDK's surface: the view's size, and B, G, R, A pictures of
    // that size from any thread (another size is refused).
    void GetSize(int& width, int& height) override;
    void Present(const uint8_t* bgra, int stride, int width, int height) override;
    // The SDK draws straight into the picture the next paint shows (the one
    // the last paint replaced, when of that size): no canvas of its own and
    // no copy. One SDK thread at a time draws into a view.
    uint8_t* LendPicture(int width, int height) override;
    void PresentLent() override;
    // The handle the core's layout is given for a view: its SDK surface; null
    // for anything that is not a video surface view.
    static webrtc::VideoRenderSurface* surfaceOf(void* view);
    // Drops the picture shown (the call ended).
    void clearFrame();
    bool hasFrame() const;
    int paintedFrames() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Hands the newest picture to the main thread's next paint.
    void queuePicture(QImage image);
    // The picture the last paint replaced when of that size, else a new one;
    // null for a size other than the view's.
    QImage takeSpare(int width, int height);
    void resizeEvent(QResizeEvent* event) override;

private:
    std::atomic<int> m_width{0}, m_height{0};
    std::mutex m_lock; // the converter and the newest image
    ZRI420Converter m_converter;
    QImage m_pending;
    QImage m_shown;
    // The picture the last paint replaced: the next SDK picture of its size is
    // written into it instead of into a new one. Pictures that stop coming (a
    // still preview at rest, a call that ended) leave it unused: it is
    // dropped when no picture came for kSpareKeepMs.
    QImage m_spare;
    static constexpr int kSpareKeepMs = 2000;
    QTimer m_spareTimer;
    // The picture lent to the SDK, from LendPicture to PresentLent.
    QImage m_lent;
    std::atomic<bool> m_updateQueued{false};
    int m_painted = 0;
    std::shared_ptr<QPointer<ZRVideoSurfaceView>> m_self;
};
