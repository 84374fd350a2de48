// What the SDK's parts share inside the library: the capture source's frame
// provider, the engine's process-wide start state and the record conversions.
#pragma once

#include <cstdint>
#include <vector>

#include "IQxsVideoEngine.h"
#include "mediasdk/MediaSdk.h"

namespace mediasdk
{
// True between a successful Startup and Shutdown.
bool Started();

// The provider whose frames a bound source hands to the sessions; null
// while the source is not started.
IVideoFrameProvider* SourceProvider(IVideoCaptureSource* source);

// The engine's frame-rate step for whole frames per second (the nearest step
// at or below, at least 5).
QXS_VIDEO_FRAMERATE_TYPE FrameRateStep(uint32_t fps);

// One SDK codec record as the engine's; sizes of 0 keep the engine's default.
QxsVideoCodecInfo ToEngineCodec(const MediaVideoCodecInfo& codec);

// The SDK's suite numbers as the transport's; 0 for what it cannot protect.
uint32_t ToEngineSuite(uint32_t suite);

// Key bytes that belong to one session: copied in, wiped when replaced or
// dropped.
class KeyBuffer
{
public:
    KeyBuffer() = default;
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    ~KeyBuffer() { Wipe(); }
    void Assign(const uint8_t* key, uint32_t length);
    void Wipe();
    unsigned char* data() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
};

// Longest key the SDK copies (an AES-256 master key and salt is 46 bytes).
constexpr uint32_t kMaxKeyLength = 64;
} // namespace mediasdk
