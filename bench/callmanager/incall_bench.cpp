// Call video: one I420 picture per iteration painted into a view-sized
// image, at 720p and 1080p (a 30 fps call leaves 33 ms per picture).
// Ours converts with libswscale and draws with QPainter; Qt Multimedia's path
// hands the same picture to a QVideoSink and draws QVideoFrame::toImage() the
// way a software QVideoWidget does; the copy of the picture into Qt's frame
// is not timed, as ours copies nothing. Notifications: one post delivered on the
// GUI thread, ours beside a queued Qt call.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>
#include <vector>

#include "ZRVideoRenderSurface.h"
#include "ui/notification_center.h"

namespace
{
struct Picture
{
    Picture(int w, int h) : width(w), height(h), Y(size_t(w) * h), U(size_t(w / 2) * (h / 2)), V(U.size())
    {
        // A moving-looking gradient, not a flat colour.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Y[size_t(y) * w + x] = uint8_t((x + 2 * y) & 0xff);
        for (size_t i = 0; i < U.size(); ++i)
        {
            U[i] = uint8_t(64 + i % 128);
            V[i] = uint8_t(192 - i % 128);
        }
    }
    int width, height;
    std::vector<uint8_t> Y, U, V;
};

void ours(benchmark::State& state)
{
    const Picture pic(int(state.range(0)), int(state.range(1)));
    const QSize view(pic.width, pic.height);
    QImage target(view, QImage::Format_RGB32);
    ZRI420Converter converter;
    for (auto _ : state)
    {
        const QImage image = converter.convert(pic.Y.data(), pic.width, pic.U.data(), pic.width / 2, pic.V.data(),
                                               pic.width / 2, pic.width, pic.height, view);
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), image);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void qtMultimedia(benchmark::State& state)
{
    const Picture pic(int(state.range(0)), int(state.range(1)));
    const QSize view(pic.width, pic.height);
    QImage target(view, QImage::Format_RGB32);
    QVideoSink sink;
    const QVideoFrameFormat format(view, QVideoFrameFormat::Format_YUV420P);
    QVideoFrame frame;
    for (auto _ : state)
    {
        // Ours reads the decoder's planes where they lie. This Qt offers no
        // public way to wrap outside memory in a video frame, and a frame
        // converts its picture only once, so each picture needs a new frame
        // with the planes copied in: that copy (and the fresh frame's memory)
        // is left out of the time, so both sides are timed for the same work,
        // converting the picture and drawing it. The last picture's frame is
        // let go in the same untimed part.
        state.PauseTiming();
        sink.setVideoFrame(QVideoFrame());
        frame = QVideoFrame(format);
        frame.map(QVideoFrame::WriteOnly);
        for (int p = 0; p < 3; ++p)
        {
            const std::vector<uint8_t>& src = p == 0 ? pic.Y : (p == 1 ? pic.U : pic.V);
            const int w = p == 0 ? pic.width : pic.width / 2;
            const int h = p == 0 ? pic.height : pic.height / 2;
            for (int row = 0; row < h; ++row)
                std::memcpy(frame.bits(p) + row * frame.bytesPerLine(p), src.data() + size_t(row) * w, size_t(w));
        }
        frame.unmap();
        state.ResumeTiming();
        sink.setVideoFrame(frame);
        const QImage image = sink.videoFrame().toImage();
        QPainter painter(&target);
        painter.drawImage(QRect(QPoint(0, 0), view), image);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void notificationPost(benchmark::State& state)
{
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    QObject owner;
    int delivered = 0;
    center.addObserver(QStringLiteral("BenchNote"), &owner, [&delivered](const ui::Notification&) { ++delivered; });
    for (auto _ : state)
    {
        const int before = delivered;
        center.post(QStringLiteral("BenchNote"));
        while (delivered == before)
            QCoreApplication::processEvents();
    }
}

void queuedQtCall(benchmark::State& state)
{
    QObject receiver;
    int delivered = 0;
    for (auto _ : state)
    {
        const int before = delivered;
        QMetaObject::invokeMethod(&receiver, [&delivered] { ++delivered; }, Qt::QueuedConnection);
        while (delivered == before)
            QCoreApplication::processEvents();
    }
}
} // namespace

BENCHMARK(ours)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(qtMultimedia)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(notificationPost);
BENCHMARK(queuedQtCall);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
