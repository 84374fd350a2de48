#pragma once
// Sound devices over PulseAudio: the device table, the device list the audio
// engine shows, streams that move 16-bit PCM in frames of exactly the
// requested length, explicit device switching and the automatic switching
// when devices come and go.
//
// A device is one PulseAudio sink (output channels only) or one source (input
// channels only; the monitor of a sink is a source too, flagged as such). Its
// identifier is derived from the server's index and its direction, never 0
// and never shared by a sink and a source.
//
// Threads: PulseAudio's threaded main loop runs the stream callbacks (the
// capture and playback callbacks below are called there); a notification
// thread of the factory applies device changes to open streams, so that hot
// switching never runs inside the main loop. Every public call is thread safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace paudio
{
// Statuses returned by the layer (0 is success).
enum soundStatus : int
{
    SOUND_OK = 0,
    SOUND_ENOSERVER = 470001, // no connection to a sound server
    SOUND_EINVALIDDEV = 470002, // no such device, or not for that direction
    SOUND_ESTREAM = 470003, // the server refused or lost a stream
    SOUND_EINVAL = 470004, // bad parameters
    SOUND_ENOTRUNNING = 470005 // the operation needs an open stream
};

inline constexpr unsigned kMaxEngineDevices = 16;
inline constexpr unsigned kDevNameLen = 64;

// One device of the table.
struct soundDeviceInfo
{
    std::string name; // the server's description, as a person reads it
    std::string serverName; // the server's own name of the sink or source
    uint32_t devId = 0;
    unsigned inputChannels = 0;
    unsigned outputChannels = 0;
    unsigned defaultRate = 16000;
    bool monitor = false; // a sink's monitor source
};

// The engine's device list: up to kMaxEngineDevices devices in the server's
// order, and the devices a change found new (0: none).
struct soundDeviceList
{
    uint32_t newInputId = 0;
    uint32_t newOutputId = 0;
    std::vector<soundDeviceInfo> devices;
};

enum class soundDir : unsigned
{
    Capture = 1,
    Playback = 2,
    CaptureAndPlayback = 3
};

struct soundStreamParam
{
    soundDir dir = soundDir::CaptureAndPlayback;
    uint32_t captureDevId = 0; // 0: the server's default source
    uint32_t playbackDevId = 0; // 0: the server's default sink
    unsigned clockRate = 16000;
    unsigned channelCount = 1;
    unsigned samplesPerFrame = 160;
};

// A captured frame: exactly samplesPerFrame samples; timestamp counts samples.
// A non-zero result stops delivery for this callback.
using soundCaptureCallback = std::function<int(const int16_t* samples, size_t count, uint64_t timestamp)>;
// Fill exactly count samples; set *isAudio false to play silence instead.
// A non-zero result ends this round of playback.
using soundPlaybackCallback =
    std::function<int(int16_t* samples, size_t count, uint64_t timestamp, bool* isAudio)>;

class soundDeviceFactory;

class soundStream
{
public:
    virtual ~soundStream() = default;

    virtual const soundStreamParam& param() const = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual bool running() const = 0;

    // Capture from another device: the capture side is rebuilt on it (at that
    // device's rate) and the stream restarted when it ran. Playback goes on.
    virtual int setInputDevice(uint32_t devId) = 0;
    // Move playback to another sink; the stream keeps running.
    virtual int setOutputDevice(uint32_t devId) = 0;
    // 0 when the stream has no such side.
    virtual uint32_t usingInputDevice() const = 0;
    virtual uint32_t usingOutputDevice() const = 0;
    // The sink the server really plays this stream on (0: none); for checks.
    virtual uint32_t serverPlaybackDevice() = 0;

    // Raised when a callback thread starts delivering after a start or a
    // device change (the playback side always, the capture side when it
    // resamples); taking it clears it.
    virtual bool takeEchoResetRequest(bool captureSide) = 0;

    // Latencies in milliseconds as the server reports them (0 unknown).
    virtual unsigned inputLatencyMs() = 0;
    virtual unsigned outputLatencyMs() = 0;
    // Playback volume in percent (0-100).
    virtual int setOutputVolume(unsigned percent) = 0;
    virtual int outputVolume(unsigned* percent) = 0;
};

class soundDeviceFactory
{
public:
    // Connects to the sound server (server: as PULSE_SERVER, empty for the
    // default), builds the device table and starts watching for changes.
    // nullptr with *status set when no server answers.
    static std::unique_ptr<soundDeviceFactory> create(const std::string& server, int* status);
    virtual ~soundDeviceFactory() = default;

    // Rebuilds the table: the default source first, the default sink next.
    virtual int refresh() = 0;
    virtual size_t deviceCount() const = 0;
    virtual bool deviceInfo(size_t index, soundDeviceInfo* info) const = 0;
    // The device an identifier names in the table (false when unknown).
    virtual bool findDevice(uint32_t devId, soundDeviceInfo* info) const = 0;
    // The server's current defaults (0 when none).
    virtual uint32_t defaultInputDevice() = 0;
    virtual uint32_t defaultOutputDevice() = 0;

    // A fresh list straight from the server, newInputId/newOutputId left 0.
    virtual int getDeviceList(soundDeviceList* list) = 0;

    // Called on the notification thread after each change of the server's
    // devices or defaults, after the open streams have been switched.
    virtual void setChangeObserver(std::function<void()> observer) = 0;

    virtual std::unique_ptr<soundStream> createStream(const soundStreamParam& param,
                                                      soundCaptureCallback capture,
                                                      soundPlaybackCallback playback, int* status) = 0;
};

// The devices of list that known does not hold, per the hot-plug rule: the
// last new device with input channels (not a monitor) becomes newInputId, the
// last with output channels newOutputId.
void detect_newDevice(soundDeviceList* list, const std::vector<uint32_t>& known);
} // namespace paudio
