// Start of the SRTP library for the media engines. libsrtp2 is process-wide
// and shared with other users (the audio path), so the end call leaves it
// running; per-stream contexts are freed by their transports.
#pragma once

#include <cstdint>

namespace SrtpModule
{
// 0 when SRTP is usable.
int32_t InitSRTPModule();
void DeinitSRTPModule();
} // namespace SrtpModule
