// Content captures through the station: picture files, documents, and the
// sharing rules. Windows and the screen are in content_capture_gui_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <mutex>
#include <string>
#include <vector>

#include "ICaptureEngineStation.h"
#include "file_content_capture_module.h"
#include "log_syslog.h"
#include "QxsVideoInputManger.h"
#include "test_folder.h"
#include "wait_until.h"
#include "webrtc/video_conversion.h"

namespace
{
struct Sink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        w = frame.width();
        h = frame.height();
        bgra.assign(static_cast<size_t>(w) * h * 4, 0);
        webrtc::ConvertI420ToBGRA(frame, bgra.data(), w * 4, w, h);
        times.push_back(frame.render_time_ms());
        ++frames;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    int Width()
    {
        std::lock_guard<std::mutex> lock(m);
        return w;
    }
    int Height()
    {
        std::lock_guard<std::mutex> lock(m);
        return h;
    }
    uint32_t Pixel(int x, int y)
    {
        std::lock_guard<std::mutex> lock(m);
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    std::mutex m;
    std::atomic<int> frames{0};
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
    std::vector<int64_t> times;
};

// A window's preview: it keeps the last frame and draws it again itself.
struct Preview : Sink
{
    bool KeepsLastFrame() override { return true; }
};

bool Near(uint32_t a, uint32_t b)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > 6)
            return false;
    return true;
}

struct Provider : IDocDeliveryApi
{
    int Start() override { return ++starts; }
    int GetFrame(webrtc::I420VideoFrame& frame) override
    {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(m);
            calls.push_back(now);
        }
        if (give_frames)
            frame.CreateEmptyFrame(32, 16, 32, 16, 16);
        return 0;
    }
    int RequestKeyFrame() override { return ++key_requests; }
    int Stop() override { return ++stops; }
    std::atomic<int> starts{0}, stops{0}, key_requests{0};
    std::atomic<bool> give_frames{false};
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> calls;
};

QxsContentCapInfo FileInfo(const std::string& path, size_t length)
{
    QxsContentCapInfo info;
    info.handle = const_cast<char*>(path.data());
    info.handleSize = length;
    info.type = 2;
    return info;
}
} // namespace

TEST(ContentCaptureTest, RefusesInvalidRequests)
{
    int dummy = 0;
    struct Case
    {
        const char* what;
        void* handle;
        unsigned long long size;
        unsigned type;
    };
    const Case cases[] = {{"null handle", nullptr, 8, 1},   {"window size 4", &dummy, 4, 1},
                          {"empty path", &dummy, 0, 2},     {"document size 0", &dummy, 0, 3},
                          {"unknown type", &dummy, 8, 4},   {"type 0", &dummy, 8, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QxsContentCapInfo info;
        info.handle = c.handle;
        info.handleSize = c.size;
        info.type = c.type;
        IVideoContentCapture* cap = nullptr;
        EXPECT_EQ(-1, ICaptureEngineStation::CreateContentCapture(info, cap));
        EXPECT_EQ(nullptr, cap);
    }
    IVideoContentCapture* none = nullptr;
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(none));
    IVideoContentCapture* stranger = reinterpret_cast<IVideoContentCapture*>(&dummy);
    EXPECT_EQ(-1, ICaptureEngineStation::DestroyContentCapture(stranger));
}

TEST(ContentCaptureTest, PictureFileIsDeliveredAndSharedByExactPath)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string png = dir / "slide.png";
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x3366cc:s=64x48 "
                              "-frames:v 1 " + png).c_str()));
    const std::string longer = png + ".bak";
    IVideoContentCapture *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(FileInfo(longer, png.size()), a));
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(FileInfo(png, png.size()), b));
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(FileInfo(longer, longer.size()), c));
    EXPECT_EQ(a, b); // the same bytes: one capture
    EXPECT_NE(a, c); // a longer path is another file
    Sink sink;
    ASSERT_EQ(0, a->ConnectToDelivery(&sink));
    EXPECT_EQ(-1, a->ConnectToDelivery(&sink));
    ASSERT_EQ(0, a->Start(DataCaptureCapability()));
    EXPECT_EQ(0, a->Start(DataCaptureCapability())); // has started
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 2));
    EXPECT_EQ(64, sink.Width());
    EXPECT_EQ(48, sink.Height());
    EXPECT_TRUE(Near(0x3366cc, sink.Pixel(10, 10))) << std::hex << sink.Pixel(10, 10);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_GE(sink.times[1] - sink.times[0], 450); // stamped with each cycle's start, 500 ms apart
    }
    // Two users: a stop does nothing; with one user and a sink, neither.
    EXPECT_EQ(0, a->Stop());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(b));
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(0, a->Stop());
    const int seen = sink.frames.load();
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() > seen));
    EXPECT_EQ(0, a->DisconnectToDelivery(&sink));
    EXPECT_EQ(0, a->Stop());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(a));
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(c));
    EXPECT_EQ(0u, QxsVideoInputManger::GetInstance().ContentCount());
}

// The picture stands still: each preview gets it when it connects (a preview
// laid out again is a new one), and it is repeated only while a sink that
// needs a steady stream (an encoder in a call) is connected.
TEST(ContentCaptureTest, APictureGoesToEachPreviewOnceAndIsRepeatedForAnEncoder)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string png = dir / "standin.png";
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x3366cc:s=64x48 "
                              "-frames:v 1 " +
                              png)
                                 .c_str()));
    IVideoContentCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(FileInfo(png, png.size()), cap));
    Preview idle, laidOut;
    Sink encoder;
    ASSERT_EQ(0, cap->ConnectToDelivery(&idle));
    ASSERT_EQ(0, cap->Start(DataCaptureCapability()));
    ASSERT_TRUE(WAIT_UNTIL(idle.frames.load() == 1));
    EXPECT_TRUE(Near(0x3366cc, idle.Pixel(10, 10))) << std::hex << idle.Pixel(10, 10);
    ASSERT_EQ(0, cap->ConnectToDelivery(&laidOut));
    ASSERT_TRUE(WAIT_UNTIL(laidOut.frames.load() == 1));
    ASSERT_EQ(0, cap->ConnectToDelivery(&encoder));
    ASSERT_TRUE(WAIT_UNTIL(encoder.frames.load() >= 3));
    {
        std::lock_guard<std::mutex> lock(encoder.m);
        EXPECT_GE(encoder.times[2] - encoder.times[1], 450); // twice a second, as before
    }
    for (Sink* sink : std::initializer_list<Sink*>{&encoder, &laidOut, &idle})
        EXPECT_EQ(0, cap->DisconnectToDelivery(sink));
    EXPECT_EQ(0, cap->Stop());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(cap));
}

TEST(ContentCaptureTest, DocumentProviderIsPulledAndAskedForKeyFrames)
{
    Provider provider;
    QxsContentCapInfo info;
    info.handle = &provider;
    info.handleSize = 8;
    info.type = 3;
    IVideoContentCapture* cap = nullptr;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(info, cap));
    Sink sink;
    cap->ConnectToDelivery(&sink);
    ASSERT_EQ(0, cap->Start(DataCaptureCapability()));
    EXPECT_EQ(1, provider.starts.load());
    // Nothing to show: asked again, but not in a busy loop.
    ASSERT_TRUE(WAIT_UNTIL([&] {
        std::lock_guard<std::mutex> lock(provider.m);
        return provider.calls.size() >= 4;
    }()));
    {
        std::lock_guard<std::mutex> lock(provider.m);
        for (size_t i = 1; i < 4; ++i)
            EXPECT_GE(provider.calls[i] - provider.calls[i - 1], std::chrono::milliseconds(15)) << i;
    }
    EXPECT_EQ(0, sink.frames.load());
    provider.give_frames = true;
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 3));
    EXPECT_EQ(32, sink.Width());
    EXPECT_EQ(0, cap->RequestByDelivery(nullptr, IVideoFrameProvider::REQUEST_KEY_FRAME, nullptr, 0));
    EXPECT_EQ(1, provider.key_requests.load());
    // A document stops whether or not sinks remain.
    EXPECT_EQ(0, cap->Stop());
    EXPECT_EQ(1, provider.stops.load());
    const int after = sink.frames.load();
    EXPECT_EQ(after, sink.frames.load());
    EXPECT_EQ(0, ICaptureEngineStation::DestroyContentCapture(cap));
}

namespace
{
std::mutex g_trace_lock;
std::vector<std::string> g_trace;
void CaptureTrace(int, const char* text, int length)
{
    std::lock_guard<std::mutex> lock(g_trace_lock);
    g_trace.emplace_back(text, static_cast<size_t>(length));
}
bool Traced(const std::string& needle)
{
    std::lock_guard<std::mutex> lock(g_trace_lock);
    for (const std::string& line : g_trace)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

// Whether a library whose file name holds `part` is mapped in the process.
bool LibraryMapped(const char* part)
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void* data) {
                   return std::strstr(info->dlpi_name, static_cast<const char*>(data)) != nullptr ? 1 : 0;
               },
               const_cast<char*>(part)) != 0;
}

struct FileSink : FileContentDataCallback
{
    // Takes the picture as the capture does (its buffers swapped out) and
    // keeps the sum of its luma.
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) override
    {
        webrtc::I420VideoFrame taken;
        taken.SwapFrame(&frame);
        width = taken.width();
        height = taken.height();
        long long sum = 0;
        for (int row = 0; row < taken.height(); ++row)
            for (int col = 0; col < taken.width(); ++col)
                sum += taken.buffer(webrtc::kYPlane)[row * taken.stride(webrtc::kYPlane) + col];
        (frames == 0 ? firstLuma : lastLuma) = sum;
        ++frames;
    }
    std::atomic<int> frames{0};
    std::atomic<int> width{0}, height{0};
    std::atomic<long long> firstLuma{0}, lastLuma{0};
};
} // namespace

TEST(PictureFileSourceTest, AMissingFileGivesASourceThatDeliversNothing)
{
    log_syslog_set_hook(&CaptureTrace);
    const std::string path = "/nonexistent/confclient/slide.png";
    FileContentCaptureModule* source = FileContentCaptureModule::CreateDataCaptureModule(path.data(), path.size());
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(0, source->StopCapture()); // never started
    FileSink sink;
    source->RegisterCaptureDataCallback(&sink);
    ASSERT_EQ(0, source->StartCapture());
    ASSERT_TRUE(WAIT_UNTIL(Traced("_pixelData is NULL")));
    EXPECT_EQ(0, sink.frames.load());
    source->DeRegisterCaptureDataCallback();
    EXPECT_EQ(0, source->StopCapture());
    FileContentCaptureModule::DestroyDataCaptureModule(source);
    EXPECT_EQ(nullptr, source);
    FileContentCaptureModule* none = nullptr;
    FileContentCaptureModule::DestroyDataCaptureModule(none);
    log_syslog_set_hook(nullptr);
}

// Without repeats the source's thread sleeps between deliveries: a request
// and the repeats switched back on wake it, and so does the stop. A JPEG
// picture is not kept between deliveries asked for one at a time: each is the
// file decoded again from the bytes read at the start, the same picture even
// when the file is gone.
TEST(PictureFileSourceTest, DeliversOnRequestWhileRepeatsAreOff)
{
    for (const char* name : {"still.png", "still.jpg"})
    {
        SCOPED_TRACE(name);
        testFolder dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string file = dir / name;
        ASSERT_EQ(0,
                  std::system(
                      ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=96x64 -frames:v 1 " + file)
                          .c_str()));
        FileContentCaptureModule* source =
            FileContentCaptureModule::CreateDataCaptureModule(file.data(), file.size());
        ASSERT_NE(nullptr, source);
        ASSERT_EQ(0, std::remove(file.c_str()));
        FileSink sink;
        source->RegisterCaptureDataCallback(&sink);
        source->SetRepeatDelivery(false);
        ASSERT_EQ(0, source->StartCapture());
        ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() == 1)); // the start's
        EXPECT_GT(sink.firstLuma.load(), 96 * 64 * 16);
        for (int asked = 2; asked <= 3; ++asked)
        {
            source->RequestDelivery();
            ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() == asked));
            EXPECT_EQ(sink.firstLuma.load(), sink.lastLuma.load());
            EXPECT_EQ(96, sink.width.load());
            EXPECT_EQ(64, sink.height.load());
        }
        source->SetRepeatDelivery(true);
        ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 5));
        EXPECT_EQ(sink.firstLuma.load(), sink.lastLuma.load());
        source->SetRepeatDelivery(false);
        source->DeRegisterCaptureDataCallback();
        EXPECT_EQ(0, source->StopCapture());
        FileContentCaptureModule::DestroyDataCaptureModule(source);
    }
}

TEST(PictureFileSourceTest, AnyPictureFormatIsDeliveredAtItsSize)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    // A 24-bit picture, a paletted one, a photograph and one with alpha: all
    // decoded to 32-bit pixels without the demuxer library; a format beyond
    // the common ones (last: the library stays once loaded) through it.
    const struct
    {
        const char* name;
        bool demuxed;
    } files[] = {{"rgb24.bmp", false},
                 {"pal8.gif", false},
                 {"photo.jpg", false},
                 {"alpha.png", false},
                 {"slide.ppm", true}};
    for (const auto& f : files)
    {
        const char* name = f.name;
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        ASSERT_EQ(0, std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=96x64 -frames:v 1 " +
                                  file).c_str()));
        FileContentCaptureModule* source = FileContentCaptureModule::CreateDataCaptureModule(file.data(), file.size());
        ASSERT_NE(nullptr, source);
        EXPECT_EQ(f.demuxed, LibraryMapped("libavformat"));
        FileSink sink;
        source->RegisterCaptureDataCallback(&sink);
        ASSERT_EQ(0, source->StartCapture());
        ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 2));
        EXPECT_EQ(96, sink.width.load());
        EXPECT_EQ(64, sink.height.load());
        // Every delivery is the whole picture again, though the last one's
        // buffers were taken.
        EXPECT_GT(sink.firstLuma.load(), 96 * 64 * 16);
        EXPECT_EQ(sink.firstLuma.load(), sink.lastLuma.load());
        source->DeRegisterCaptureDataCallback();
        source->StopCapture();
        FileContentCaptureModule::DestroyDataCaptureModule(source);
    }
}
