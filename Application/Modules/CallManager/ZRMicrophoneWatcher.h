#pragma once
// Microphones plugged in and pulled out, as the PulseAudio server reports
// its sources (monitors of outputs are not microphones; paudio's
// microphoneWatch). Each change reaches the handler on the main thread with a
// model identifier ending in " (Audio)" and the device's description. Lives on
// the main thread; the server's events come on a thread of their own.
#include <QString>

#include <functional>
#include <memory>

class ZRMicrophoneWatcher
{
public:
    using Handler = std::function<void(bool connected, const QString& modelId, const QString& name)>;

    // Connects and subscribes; false when there is no server to watch.
    bool start(Handler handler);
    void stop();
    ~ZRMicrophoneWatcher();
    bool running() const { return m_impl != nullptr; }

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
