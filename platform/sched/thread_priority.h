// Scheduling of the threads whose work must never wait behind other work:
// the sound path (capture, processing, encoding and sending a frame every
// 20 ms) is raised, and the video encoding that shares the cores is lowered,
// so a busy computer drops video frames instead of chopping the voice.
//
// Each call applies to the calling thread only and is cheap to repeat: a
// thread that was already treated returns at once.
#pragma once

namespace threadPriority
{
enum class level
{
    realtime,  // the round-robin real-time policy at kAudioRealtimePriority
    raised,    // a negative nice value (the lowest the thread was allowed)
    unchanged, // neither was allowed: the thread runs as it was
};

// The real-time priority asked for the sound path: low among real-time
// threads (a sound server runs its own above it), above every ordinary one.
constexpr int kAudioRealtimePriority = 4;
// The best nice value asked for the sound path when real time is refused.
constexpr int kAudioNice = -11;
// The nice value the video encoding runs at, relative to none (0): under
// CPU pressure the scheduler gives it about a third of an ordinary
// thread's share: the voice comes first, and the picture still moves.
constexpr int kVideoNice = 5;

// Raises the calling thread for sound work: the real-time policy where the
// process may take it (reset on fork, so a child never inherits it), else
// the lowest nice value down to kAudioNice that the limits allow.
level raiseForAudio();

// Lowers the calling thread for video work to kVideoNice (never raises a
// thread that already runs lower). True when it runs at kVideoNice or lower.
bool lowerForVideo();

// The calling thread's level as the scheduler reports it now.
level current();

const char* name(level l);
} // namespace threadPriority
