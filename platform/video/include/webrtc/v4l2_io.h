// The system calls of V4L2 capture, behind one interface, so that the camera
// code runs against a fake device in tests (there is no /dev/video* on the
// build machines). The default is libv4l2's.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace webrtc
{

class V4l2Io
{
public:
    virtual ~V4l2Io() = default;
    virtual int Open(const char* path) = 0; // read-write, non-blocking; -1 on failure
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0; // -1 with errno on failure
    virtual void* Mmap(size_t length, int fd, off_t offset) = 0;     // MAP_FAILED on failure
    virtual int Munmap(void* address, size_t length) = 0;
    // Waits up to timeout_ms for a frame: >0 ready, 0 timed out, <0 failed.
    virtual int Poll(int fd, int timeout_ms) = 0;
};

// The calls used from now on; null restores libv4l2's. Not owned.
void SetV4l2Io(V4l2Io* io);
V4l2Io& GetV4l2Io();

} // namespace webrtc
