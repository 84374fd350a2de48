// Helpers of the channel tests: loopback UDP ports, and a camera that sends a
// moving 320x240 picture at 30 frames per second to every connected sink.
#pragma once
#include <array>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "QxsEngineRecords.h"
#include "loopback_socket.h"
#include "webrtc/i420_video_frame.h"

namespace channel_test
{
// A UDP socket bound to a free loopback port.
inline int BoundUdp(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A port for a channel to bind later. Taken below the system's ephemeral
// range: a port the system handed out and took back can be handed to another
// test's socket before the channel binds it.
inline uint16_t FreeUdpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

// N different ports for channels to bind later (see FreeUdpPort).
template <size_t N> std::array<uint16_t, N> FreeUdpPorts()
{
    std::array<uint16_t, N> ports{};
    const int first = testSupport::freeListenPorts(static_cast<int>(N));
    for (size_t i = 0; i < N; ++i)
        ports[i] = static_cast<uint16_t>(first + static_cast<int>(i));
    return ports;
}

// A frame source: hands each frame to every connected sink.
class FrameSource : public IVideoFrameProvider
{
public:
    void DeliverToSinks(const webrtc::I420VideoFrame& frame)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto* s : m_sinks)
            s->OnDeliveryFrame(frame);
    }
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sinks.push_back(sink);
        return 0;
    }
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::erase(m_sinks, sink);
        return 0;
    }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }

private:
    std::mutex m_lock;
    std::vector<IVideoFrameDeliverySink*> m_sinks;
};

// A picture that carries its number in the luma plane: 16 blocks of 16x16
// at the top, light for a set bit, over a gradient.
inline void PaintNumber(uint8_t* y, int stride, int width, int height, int number)
{
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * stride + x] = static_cast<uint8_t>(64 + ((x + row) & 63));
    for (int bit = 0; bit < 16; ++bit)
        for (int row = 0; row < 16; ++row)
            std::memset(y + row * stride + bit * 20, (number >> bit) & 1 ? 235 : 16, 16);
}

inline int ReadNumber(const uint8_t* y, int stride)
{
    int number = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (y[8 * stride + bit * 20 + 8] > 128)
            number |= 1 << bit;
    return number;
}

// A 320x240 frame showing `number`.
inline void NumberedFrame(webrtc::I420VideoFrame& f, int number)
{
    f.CreateEmptyFrame(320, 240, 320, 160, 160);
    PaintNumber(f.buffer(webrtc::kYPlane), 320, 320, 240, number);
    std::memset(f.buffer(webrtc::kUPlane), 128, 160 * 120);
    std::memset(f.buffer(webrtc::kVPlane), 128, 160 * 120);
}

// A 320x240 frame of a gradient that moves with `i`.
inline void GradientFrame(webrtc::I420VideoFrame& f, int i)
{
    f.CreateEmptyFrame(320, 240, 320, 160, 160);
    // Each row a slice of one ramp: painted pixel by pixel, the pictures were
    // most of a test's CPU in the unoptimised test build, and starved its
    // encoder beside other tests.
    static const std::array<uint8_t, 256 + 320> ramp = [] {
        std::array<uint8_t, 256 + 320> r{};
        for (size_t k = 0; k < r.size(); ++k)
            r[k] = static_cast<uint8_t>(k & 0xff);
        return r;
    }();
    uint8_t* luma = f.buffer(webrtc::kYPlane);
    for (int y = 0; y < 240; ++y)
        std::memcpy(luma + y * 320, ramp.data() + ((y + 4 * i) & 0xff), 320);
    std::memset(f.buffer(webrtc::kUPlane), 128, 160 * 120);
    std::memset(f.buffer(webrtc::kVPlane), 128, 160 * 120);
}

// A 320x240 camera on its own thread. By default a moving gradient at 30
// frames per second; a numbered camera shows pictures 1, 2, ... (see
// PaintNumber) at 25 frames per second, the pace at which the encoder keeps
// every picture.
class Camera : public FrameSource
{
public:
    // A busy camera shows noise that changes in every picture, so that the
    // encoder spends all the rate it is given.
    explicit Camera(bool numbered = false, bool busy = false) : m_numbered(numbered), m_busy(busy) {}
    ~Camera() override { Stop(); }
    void Start()
    {
        m_run = true;
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (m_run)
            {
                const int i = last + 1;
                webrtc::I420VideoFrame f;
                if (m_numbered)
                    NumberedFrame(f, i);
                else
                    GradientFrame(f, i);
                if (m_busy) // below the number's blocks (the top 16 rows)
                    AddNoise(f.buffer(webrtc::kYPlane) + 320 * 24, 320 * (240 - 24), i);
                DeliverToSinks(f);
                last = i;
                next += std::chrono::milliseconds(m_numbered ? 40 : 33);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void Stop()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> last{0}; // the number of the last picture handed over

private:
    // Noise of 0 to 63 on each of `bytes` pixels, another stretch of one pool
    // in each picture, eight pixels at a time.
    static void AddNoise(uint8_t* pixels, size_t bytes, int picture)
    {
        constexpr size_t kPool = 1 << 18;
        static const std::vector<uint64_t> pool = [] {
            std::vector<uint64_t> p(kPool / 8 + 320 * 240 / 8);
            uint32_t r = 2654435761u;
            for (uint64_t& word : p)
                for (int b = 0; b < 8; ++b)
                {
                    r = r * 1664525u + 1013904223u;
                    word |= uint64_t{r >> 26} << (8 * b);
                }
            return p;
        }();
        const size_t start = (static_cast<size_t>(picture) * 7919u) % (kPool / 8);
        for (size_t w = 0; w < bytes / 8; ++w)
        {
            uint64_t word;
            std::memcpy(&word, pixels + 8 * w, 8);
            word ^= pool[start + w];
            std::memcpy(pixels + 8 * w, &word, 8);
        }
    }

    const bool m_numbered;
    const bool m_busy;
    std::atomic<bool> m_run{false};
    std::thread m_thread;
};

} // namespace channel_test
