// Scheduling of the threads whose work must never wait behind other work:
// the sound path (capture, processing, encoding and sending a frame every
// 20 ms, and the receive side that feeds the speaker) is raised above every
// ordinary thread, so that video encoding or another program on the same
// cores can delay a picture but never chop the voice.
//
// Each call applies to the calling thread only and is cheap to repeat: a
// thread that was already treated returns at once.
#pragma once

namespace threadPriority
{
enum class level
{
    realtime,  // the round-robin real-time policy
    raised,    // a negative nice value (the lowest the thread was allowed)
    unchanged, // neither was allowed: the thread runs as it was
};

// The real-time priority asked for the sound path: low among real-time
// threads (a sound server runs its own above it), above every ordinary one.
constexpr int kAudioRealtimePriority = 4;
// The best nice value asked for the sound path when real time is refused
// (the value sound servers give their own clients' threads).
constexpr int kAudioNice = -11;
// The CPU time a real-time thread may take without blocking when real time
// comes through the desktop's real-time service, which asks for a limit: a
// sound thread blocks every few milliseconds, a runaway one is stopped.
constexpr long kRealtimeCpuLimitUs = 200000;

// Raises the calling thread for sound work, the best way the system allows:
//  1. the real-time policy directly (a privileged process, or one whose
//     RLIMIT_RTPRIO allows kAudioRealtimePriority);
//  2. the desktop's real-time service over the system bus (RealtimeKit);
//  3. the real-time policy at the lower priority RLIMIT_RTPRIO allows;
//  4. the lowest nice value down to kAudioNice that RLIMIT_NICE allows.
// Real time is reset on fork: a program the thread starts is no real-time
// process.
level raiseForAudio();

// Raises the calling thread for the sound's network side (the sockets'
// workers, whose locks the sound thread waits on): the lowest nice value down
// to kAudioNice that RLIMIT_NICE allows, never real time. What they do is
// driven by what the network sends: a flood served at real time would hold
// the cores, and under the desktop's real-time service's CPU limit end the
// program.
level raiseForAudioInput();

// The calling thread's level as the scheduler reports it now.
level current();

const char* name(level l);
} // namespace threadPriority
