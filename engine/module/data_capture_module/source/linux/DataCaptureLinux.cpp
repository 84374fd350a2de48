#include "DataCaptureLinux.h"

#include <algorithm>
#include <time.h>

#include "com_thread_manager.h"
#include "com_trace.h"
#include "webrtc/video_conversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

#define DATACAP_ERR(op, detail) COM_ERROR_TRACE_THIS("[DataCapImpl]: " << op << detail)

namespace
{
unsigned long long WallMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

webrtc::VideoType ConversionType(QXS_VIDEOCON_FRAME_TYPE type)
{
    switch (type)
    {
    case QXS_VIDEOCON_I420: return webrtc::kI420;
    case QXS_VIDEOCON_YV12: return webrtc::kYV12;
    case QXS_VIDEOCON_YUY2: return webrtc::kYUY2;
    case QXS_VIDEOCON_UYVY: return webrtc::kUYVY;
    case QXS_VIDEOCON_IYUV: return webrtc::kIYUV;
    case QXS_VIDEOCON_ABGR: return webrtc::kABGR;
    case QXS_VIDEOCON_ARGB: return webrtc::kARGB;
    case QXS_VIDEOCON_RGB24: return webrtc::kRGB24;
    case QXS_VIDEOCON_RGB565: return webrtc::kRGB565;
    case QXS_VIDEOCON_ARGB4444: return webrtc::kARGB4444;
    case QXS_VIDEOCON_ARGB1555: return webrtc::kARGB1555;
    case QXS_VIDEOCON_MJPEG: return webrtc::kMJPG;
    case QXS_VIDEOCON_NV12: return webrtc::kNV12;
    default: return webrtc::kUnknown;
    }
}

// Stretches B, G, R, A pixels to the target size with bicubic interpolation.
bool Stretch(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int tw, int th)
{
    SwsContext* sws = sws_getContext(sw, sh, AV_PIX_FMT_BGRA, tw, th, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (sws == nullptr)
        return false;
    const uint8_t* sp[4] = {src.data(), nullptr, nullptr, nullptr};
    const int ss[4] = {sw * 4, 0, 0, 0};
    uint8_t* dp[4] = {dst.data(), nullptr, nullptr, nullptr};
    const int ds[4] = {tw * 4, 0, 0, 0};
    const bool ok = sws_scale(sws, sp, ss, 0, sh, dp, ds) > 0;
    sws_freeContext(sws);
    return ok;
}
} // namespace

int DataCaptureImpl::RegisterCaptureDataCallback(DataCaptureDataCallback* callback)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_pCallback = callback;
    return 0;
}

int DataCaptureImpl::DeRegisterCaptureDataCallback()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_pCallback = nullptr;
    return 0;
}

int DataCaptureImpl::StartCapture(const DataCaptureCapability& format)
{
    m_Format = format;
    return -1;
}

int DataCaptureImpl::IncomingFrame(unsigned char* frame, long length, const DataCaptureCapability& format,
                                   long long capture_time)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    const webrtc::VideoType vt = ConversionType(format.rawType);
    const long long height = static_cast<long long>(format.height);
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(std::min<unsigned long long>(format.height, 16384));
    if (frame == nullptr || format.width == 0 || format.width > 16384 || h == 0 ||
        static_cast<size_t>(length) != webrtc::CalcBufferSize(vt, w, h))
    {
        DATACAP_ERR("IncomingFrame", " Wrong incoming frame length.");
        return -1;
    }
    if (m_Frame.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) != 0)
    {
        DATACAP_ERR("IncomingFrame", " Failed to allocate frame buffer.");
        return -1;
    }
    if (webrtc::ConvertToI420(vt, frame, 0, 0, w, static_cast<int>(height), static_cast<size_t>(length),
                              webrtc::kRotateNone, &m_Frame) != 0)
    {
        DATACAP_ERR("IncomingFrame", " Failed to convert capture frame to I420");
        return -1;
    }
    m_Frame.set_render_time_ms(capture_time != 0 ? capture_time : static_cast<long long>(WallMs()));
    if (m_pCallback != nullptr)
        m_pCallback->OnIncomingCapturedFrame(m_Frame);
    return 0;
}

int DataCaptureImpl::ARGBToI420(int width, int height, const unsigned char* src, unsigned char* dst)
{
    unsigned char* y_plane = dst;
    unsigned char* u_plane = dst + width * height;
    unsigned char* v_plane = u_plane + width * height / 4;
    for (int by = 0; by < height; by += 2)
    {
        for (int bx = 0; bx < width; bx += 2)
        {
            int sr = 0, sg = 0, sb = 0;
            for (int k = 0; k < 4; ++k)
            {
                const int x = bx + (k & 1);
                const int y = by + (k >> 1);
                const unsigned char* p = src + (y * width + x) * 4;
                const int b = p[0], g = p[1], r = p[2];
                y_plane[y * width + x] = static_cast<unsigned char>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                sr += r;
                sg += g;
                sb += b;
            }
            const int r = (sr + 2) / 4, g = (sg + 2) / 4, b = (sb + 2) / 4;
            const int c = (by / 2) * (width / 2) + bx / 2;
            u_plane[c] = static_cast<unsigned char>(((112 * b - 38 * r - 74 * g + 128) >> 8) + 128);
            v_plane[c] = static_cast<unsigned char>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    return width * height * 3 / 2;
}

DataCaptureLinux::~DataCaptureLinux()
{
    StopCapture();
}

int DataCaptureLinux::Init(void* window)
{
    m_hWnd = window;
    m_WindowNumber = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window) & 0xffffffffu);
    m_pScreen = x11::Screen::Open();
    if (!m_pScreen)
        return -1;
    // A monitor (one of the first five) means the whole screen.
    const std::vector<unsigned long> monitors = m_pScreen->Monitors();
    for (size_t i = 0; i < monitors.size() && i < 5; ++i)
    {
        if (monitors[i] == m_WindowNumber)
            m_WindowNumber = 0;
    }
    if (m_WindowNumber == 0)
        return 0;
    // The window must be one the window manager lists; its owner process
    // (the last listed match) decides which windows above it belong to it.
    bool listed = false;
    for (unsigned long w : m_pScreen->StackingList())
    {
        if (w == m_WindowNumber)
        {
            listed = true;
            m_OwnerPid = m_pScreen->WindowPid(w);
        }
    }
    if (!listed)
        return -1;
    // Keep every top-level window's picture, so that a window of another
    // application over the shared one never shows in its frames.
    m_pScreen->KeepWindowPictures();
    return 0;
}

int DataCaptureLinux::StartCapture(const DataCaptureCapability& format)
{
    ComThreadManger* threadManager = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManager != NULL, -1);
    if (m_pThread != nullptr)
        StopCapture(); // one thread per capturer
    m_Format = format;
    m_IntervalMs = format.frameRate != 0 ? 1000 / format.frameRate : 66;
    if (threadManager->CreateUserThread(&DataCaptureLinux::ThreadFunProcess, this, m_pThread) != 0 ||
        m_pThread == nullptr)
    {
        m_pThread = nullptr;
        DATACAP_ERR("StartCapture", ", create thead failed!");
        return -1;
    }
    return 0;
}

int DataCaptureLinux::StopCapture()
{
    if (m_pThread == nullptr)
        return 0;
    ComThreadManger* threadManager = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManager != NULL, -1);
    threadManager->DestroyThread(m_pThread);
    m_pThread = nullptr;
    return 0;
}

bool DataCaptureLinux::ThreadFunProcess(void* data)
{
    return static_cast<DataCaptureLinux*>(data)->CaptureLoop();
}

bool DataCaptureLinux::GrabWindow(std::vector<uint8_t>& pixels, int& width, int& height, int& origin_x,
                                  int& origin_y)
{
    // The chosen window, then its application's windows above it.
    std::vector<unsigned long> chosen;
    bool above = false;
    for (unsigned long w : m_pScreen->StackingList())
    {
        if (w == m_WindowNumber)
        {
            above = true;
            chosen.push_back(w);
        }
        else if (above && m_OwnerPid != 0 && m_pScreen->WindowPid(w) == m_OwnerPid)
        {
            chosen.push_back(w);
        }
    }
    m_WindowList.assign(chosen.rbegin(), chosen.rend());
    x11::Rect base;
    bool viewable = false;
    if (chosen.empty() || !m_pScreen->WindowRect(chosen[0], base, viewable) || !viewable)
        return false;
    origin_x = base.x;
    origin_y = base.y;
    width = base.width;
    height = base.height;
    if (chosen.size() == 1)
    {
        // The window alone: its picture is the frame's.
        int pw = 0, ph = 0;
        return m_pScreen->GrabWindow(chosen[0], pixels, pw, ph) && pw == width && ph == height;
    }
    // Bottom to top, each clipped to the chosen window's rectangle.
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    std::vector<uint8_t> part;
    bool any = false;
    for (unsigned long w : chosen)
    {
        x11::Rect r;
        int pw = 0, ph = 0;
        if (!m_pScreen->WindowRect(w, r, viewable) || !viewable || !m_pScreen->GrabWindow(w, part, pw, ph))
            continue;
        any = true;
        for (int y = 0; y < ph; ++y)
        {
            const int ty = r.y - origin_y + y;
            if (ty < 0 || ty >= height)
                continue;
            const int x0 = std::max(0, origin_x - r.x);
            const int x1 = std::min(pw, origin_x + width - r.x);
            if (x1 > x0)
                std::copy_n(&part[(static_cast<size_t>(y) * pw + x0) * 4], (x1 - x0) * 4,
                            &pixels[(static_cast<size_t>(ty) * width + (r.x - origin_x + x0)) * 4]);
        }
    }
    return any;
}

void DataCaptureLinux::DrawCursor(std::vector<uint8_t>& target, int tw, int th, int iw, int ih, int origin_x,
                                  int origin_y)
{
    x11::CursorImage cur;
    if (!m_pScreen->GetCursor(cur) || cur.width <= 0 || cur.height <= 0)
        return;
    // The cursor picture's top left is the pointer less the hot spot, taken
    // into the captured picture's coordinates (the window's or the screen's),
    // then scaled with the picture.
    const long cx = static_cast<long>(cur.x) - cur.xhot - origin_x;
    const long cy = static_cast<long>(cur.y) - cur.yhot - origin_y;
    const long sx = cx * tw / iw;
    const long sy = cy * th / ih;
    const long sw = std::max<long>(1, static_cast<long>(cur.width) * tw / iw);
    const long sh = std::max<long>(1, static_cast<long>(cur.height) * th / ih);
    for (long y = 0; y < sh; ++y)
    {
        const long ty = sy + y;
        if (ty < 0 || ty >= th)
            continue;
        for (long x = 0; x < sw; ++x)
        {
            const long tx = sx + x;
            if (tx < 0 || tx >= tw)
                continue;
            // Nearest source pixel, premultiplied A, R, G, B.
            const uint32_t px = cur.argb[static_cast<size_t>(y * cur.height / sh) * cur.width + (x * cur.width / sw)];
            const unsigned a = px >> 24;
            uint8_t* p = &target[(static_cast<size_t>(ty) * tw + tx) * 4];
            const unsigned c[3] = {px & 0xff, (px >> 8) & 0xff, (px >> 16) & 0xff};
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::min(255u, c[k] + p[k] * (255 - a) / 255));
        }
    }
}

bool DataCaptureLinux::CaptureLoop()
{
    if (m_LastCycleMs != 0)
    {
        const unsigned long long now = WallMs();
        const unsigned long long passed = now > m_LastCycleMs ? now - m_LastCycleMs : 0;
        if (passed < m_IntervalMs && m_pThread != nullptr)
            m_pThread->WaitMills(static_cast<unsigned long>(m_IntervalMs - passed));
    }
    m_LastCycleMs = WallMs();
    if (!m_pScreen)
        return true; // not initialised: nothing to capture
    std::vector<uint8_t> image;
    int iw = 0, ih = 0, ox = 0, oy = 0;
    const bool got = m_WindowNumber != 0 ? GrabWindow(image, iw, ih, ox, oy) : m_pScreen->GrabScreen(image, iw, ih);
    const int tw = static_cast<int>(std::min<unsigned long long>(m_Format.width, 16384));
    const int th = static_cast<int>(std::min<unsigned long long>(m_Format.height, 16384));
    if (!got || iw <= 0 || ih <= 0 || tw <= 0 || th <= 0)
        return true;
    std::vector<uint8_t> target;
    if (iw == tw && ih == th)
    {
        target.swap(image); // the requested size already
    }
    else
    {
        target.assign(static_cast<size_t>(tw) * th * 4, 0);
        if (!Stretch(image, iw, ih, target, tw, th))
            return true;
    }
    DrawCursor(target, tw, th, iw, ih, ox, oy);
    DataCaptureCapability frame_format;
    frame_format.width = static_cast<unsigned long long>(tw);
    frame_format.height = static_cast<unsigned long long>(th);
    frame_format.frameRate = m_Format.frameRate;
    frame_format.rawType = QXS_VIDEOCON_ARGB;
    IncomingFrame(target.data(), static_cast<long>(target.size()), frame_format, 0);
    return true;
}

DataCaptureModule* DataCaptureModule::CreateDataCaptureModule(void* window, const char*, unsigned long)
{
    auto* capturer = new DataCaptureLinux();
    if (capturer->Init(window) != 0)
    {
        delete capturer;
        return nullptr;
    }
    return capturer;
}

void DataCaptureModule::DestroyDataCaptureModule(DataCaptureModule*& module)
{
    auto* capturer = dynamic_cast<DataCaptureLinux*>(module);
    if (capturer == nullptr)
        return;
    capturer->Deinit();
    delete capturer;
    module = nullptr;
}
