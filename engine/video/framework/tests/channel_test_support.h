// Helpers of the channel tests: loopback UDP ports, and a camera that sends a
// moving 320x240 picture at 30 frames per second to every connected sink.
#pragma once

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

inline uint16_t FreeUdpPort()
{
    uint16_t port = 0;
    close(BoundUdp(port));
    return port;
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

class Camera : public FrameSource
{
public:
    ~Camera() override { Stop(); }
    void Start()
    {
        m_run = true;
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; m_run; ++i)
            {
                webrtc::I420VideoFrame f;
                f.CreateEmptyFrame(320, 240, 320, 160, 160);
                for (int y = 0; y < 240; ++y)
                    for (int x = 0; x < 320; ++x)
                        f.buffer(webrtc::kYPlane)[y * 320 + x] = static_cast<uint8_t>((x + y + 4 * i) & 0xff);
                std::memset(f.buffer(webrtc::kUPlane), 128, 160 * 120);
                std::memset(f.buffer(webrtc::kVPlane), 128, 160 * 120);
                DeliverToSinks(f);
                next += std::chrono::milliseconds(33);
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
private:
    std::atomic<bool> m_run{false};
    std::thread m_thread;
};

} // namespace channel_test
