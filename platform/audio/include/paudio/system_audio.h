#pragma once
// The desktop's own sound settings on the PulseAudio server, for the user
// interface: the default output's level and mute, and microphones plugged in
// and pulled out. Apart from the engine's device layer (sound_device.h):
// these neither stream nor hold the server between uses.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace paudio
{
// The server's default output (sink).
struct outputState
{
    std::string name;    // the sink's server name; empty when there is no default
    float volume = 0.0f; // the channels' mean, 1.0 the normal level
    unsigned channels = 0;
    bool muted = false;
    bool found = false; // the default sink was there to be read
};

// One connection to the server for a few questions, each answered within a
// short deadline, so that a missing or stuck server never holds the caller up
// for long. Any thread; one object per thread.
class outputControl
{
public:
    outputControl(); // connects (PULSE_SERVER as the library reads it)
    ~outputControl();
    outputControl(const outputControl&) = delete;
    outputControl& operator=(const outputControl&) = delete;

    bool ready() const;
    // The default output; none when the server did not answer.
    std::optional<outputState> defaultOutput();
    // Every one of the channels at volume (1.0 the normal level); false when
    // the server refused or did not answer.
    bool setVolume(const std::string& sink, unsigned channels, float volume);
    bool setMute(const std::string& sink, bool mute);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Microphones (sources that are not the monitor of an output) as the server
// adds and removes them. The handler runs on the watcher's own thread, never
// after stop() has returned.
class microphoneWatch
{
public:
    using Handler =
        std::function<void(bool connected, const std::string& name, const std::string& description)>;

    microphoneWatch();
    ~microphoneWatch();
    microphoneWatch(const microphoneWatch&) = delete;
    microphoneWatch& operator=(const microphoneWatch&) = delete;

    // Connects, learns the microphones already there (not reported) and
    // subscribes; false when there is no server to watch.
    bool start(Handler handler);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
} // namespace paudio
