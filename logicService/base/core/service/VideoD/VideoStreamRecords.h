#pragma once
// How a stream's texts become the video SDK's session records: the codec
// type by name, the RTCP feedback and keep-alive, and the SRTP or H.235 keys
// of one SDP crypto text each way. Key bytes live in the stream's own
// buffers, wiped when replaced and when the stream ends; no crypto text, nor
// any part of one, is ever traced.

#include <stdint.h>

#include <string>
#include <vector>

#include "mediasdk/MediaSdk.h"

// 0 H.264 for "H.264"; 1 H.263 for "H.263" and "H.263+" (any case). Another
// name is refused: false, with a trace, and `type` untouched.
bool toVideoCodecType(const std::string& name, int32_t& type);

// The key-frame method from the first of "fir", "pli" and "external" in the
// RTCP text; the keep-alive from "%d:%d" (payload type : interval in ms).
void setupVideoRtcpParams(MediaVideoRtcpParams& params, const std::string& rtcp, const std::string& keepAlive);

// The key bytes of one stream, one buffer per direction.
class StreamKeyBuffers
{
public:
    StreamKeyBuffers() = default;
    StreamKeyBuffers(const StreamKeyBuffers&) = delete;
    StreamKeyBuffers& operator=(const StreamKeyBuffers&) = delete;
    ~StreamKeyBuffers() { Wipe(); }
    void Wipe();
    std::vector<uint8_t>& send() { return m_send; }
    std::vector<uint8_t>& recv() { return m_recv; }

private:
    std::vector<uint8_t> m_send;
    std::vector<uint8_t> m_recv;
};

// Wipes and empties a key buffer.
void wipeKey(std::vector<uint8_t>& key);

// Longest decoded key accepted (an SRTP master key and salt is 30 bytes).
constexpr size_t kMaxStreamKeyBytes = 64;

// The suite of one crypto text, its key decoded into `key`:
// "2.16.840.1.101.3.4.1.2:<base64>" H.235 (pattern 1, suite 2);
// "<tag> AES_CM_128_HMAC_SHA1_80 inline:<base64>[|...]" suite 3 or _32
// suite 4 (pattern 0). Anything else, an undecodable or oversized key: 0,
// the buffer wiped and `pattern` untouched.
uint32_t toQXS_ENCRYPTION_TYPE(const std::string& text, std::vector<uint8_t>& key, uint32_t& pattern);

// Both directions into `params`, pointing into `keys`.
void setupVideoEncryptParams(MediaEncryptParams& params, const std::string& send, const std::string& recv,
                             StreamKeyBuffers& keys);
