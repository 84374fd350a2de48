#pragma once
// The volume of the system's default audio output (the PulseAudio server's
// default sink), read and set afresh on every call; 0.0 is silent, 1.0 full.
// Each call connects, asks and disconnects within a short deadline, so a
// missing or stuck server never holds the caller up for long. Any thread.
#include <optional>
#include <string>

class SystemVolume
{
public:
    // The default output device's name; empty when there is none or no server.
    static std::string obtainDefaultOutputDevice();
    // The volume; none when it cannot be read (no server, no device).
    static std::optional<float> readSystemVolume();
    // The volume; 0.0 when it cannot be read.
    static float systemVolume();
    // Clamped to 0.0..1.0. Below 0.005 the device is muted and its level kept;
    // otherwise the level is set and the mute cleared. False when the server
    // refused or could not be reached.
    static bool setSystemVolume(float volume);
    static bool increaseSystemVolumeBy(float step);
    static bool decreaseSystemVolumeBy(float step);
    static bool applyMute(bool mute);
    // Whether the default device is muted; none when it cannot be read.
    static std::optional<bool> isMuted();
};
