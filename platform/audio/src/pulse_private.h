#pragma once
// Internals shared by the factory and its streams: the threaded main loop and
// context, the device identifiers and the stream's hook for device changes.
#include <paudio/sound_device.h>

#include <pulse/pulseaudio.h>

#include <mutex>

namespace paudio
{
inline constexpr const char* kLogSender = "coreaudio_dev";

// A sink and a source may share an index: the low bit tells them apart, and
// the shift keeps 0 free for "no device".
inline uint32_t deviceIdOf(uint32_t index, bool source)
{
    return ((index + 1u) << 1) | (source ? 1u : 0u);
}
inline bool deviceIsSource(uint32_t devId)
{
    return (devId & 1u) != 0;
}
inline uint32_t deviceIndexOf(uint32_t devId)
{
    return (devId >> 1) - 1u;
}

// PulseAudio's threaded main loop with one context. Calls into the context
// hold the loop lock (loopLock); callbacks run on the loop thread with it held.
class pulseLoop
{
public:
    pulseLoop() = default;
    ~pulseLoop();
    pulseLoop(const pulseLoop&) = delete;
    pulseLoop& operator=(const pulseLoop&) = delete;

    int connect(const std::string& server);
    // Stops the loop thread: no callback runs afterwards. Idempotent.
    void shutdown();
    // Waits (lock held) until op ends; false when it was cancelled or null.
    bool waitOp(pa_operation* op);
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    bool contextReady() const { return m_ctx != nullptr && pa_context_get_state(m_ctx) == PA_CONTEXT_READY; }

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_ctx; }

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_ctx = nullptr;
    bool m_stopped = false;
};

class loopLock
{
public:
    explicit loopLock(pulseLoop& loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop.loop()); }
    ~loopLock() { pa_threaded_mainloop_unlock(m_loop.loop()); }
    loopLock(const loopLock&) = delete;
    loopLock& operator=(const loopLock&) = delete;

private:
    pulseLoop& m_loop;
};

// What the factory needs of its streams.
class pulseStreamBase : public soundStream
{
public:
    // On the notification thread, with the fresh device list.
    virtual void onDevicesChanged(const soundDeviceList& fresh) = 0;
};

// The server's devices, read with the loop lock held: sinks then sources in
// index order, and the default sink and source names.
struct serverDevices
{
    std::vector<soundDeviceInfo> devices;
    std::string defaultSink;
    std::string defaultSource;
};
int readServerDevices(pulseLoop& loop, serverDevices* out);

// Factory services the streams call.
class pulseFactoryCore
{
public:
    virtual ~pulseFactoryCore() = default;
    virtual pulseLoop& loop() = 0;
    virtual bool findDevice(uint32_t devId, soundDeviceInfo* info) const = 0;
    virtual uint32_t defaultInputDevice() = 0;
    virtual uint32_t defaultOutputDevice() = 0;
    virtual int getDeviceList(soundDeviceList* list) = 0;
    virtual void removeStream(pulseStreamBase* stream) = 0;
};

std::unique_ptr<pulseStreamBase> makePulseStream(pulseFactoryCore& factory, const soundStreamParam& param,
                                                 soundCaptureCallback capture, soundPlaybackCallback playback,
                                                 int* status);
} // namespace paudio
