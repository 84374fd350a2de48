// Start of the SRTP library for the media engines. libsrtp2 is process-wide
// and shared with other users (the audio path), so the end call leaves it
// running; per-stream contexts are freed by their transports. The library
// itself is opened with the first SRTP session (srtplib/srtp_library.h).
#pragma once

#include <cstdint>

namespace SrtpModule
{
// 0: SRTP is set up with each session, which fails when libsrtp2 is missing.
int32_t InitSRTPModule();
void DeinitSRTPModule();
} // namespace SrtpModule
