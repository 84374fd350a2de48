// A fake V4L2 device behind the V4l2Io seam: /dev/video0 is a YUYV camera
// (640x480 at 30 and 15, 320x240 at 30) whose frames are one flat colour,
// /dev/video1 a node without capture, and a second node of the same camera
// at /dev/video2. Frames are produced when the test asks for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <deque>
#include <vector>

#include "webrtc/v4l2_io.h"

class FakeV4l2 : public webrtc::V4l2Io
{
public:
    int Open(const char* path) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    int Poll(int fd, int timeout_ms) override;

    // Fills the next queued buffer with YUYV of the given colour.
    bool ProduceFrame(uint8_t y, uint8_t u, uint8_t v);
    // Fills the next queued buffer with grey YUYV whose top-left quadrant has
    // the luma `corner` and the rest `rest`: a picture whose turn shows.
    bool ProduceCornerFrame(uint8_t corner, uint8_t rest);

    std::atomic<int> open_count{0};
    std::atomic<bool> streaming{false};
    uint32_t width = 0, height = 0, fourcc = 0;

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::deque<uint32_t> queued_;
    std::deque<uint32_t> done_;
};
