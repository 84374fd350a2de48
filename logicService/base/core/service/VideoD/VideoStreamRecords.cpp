#include "VideoStreamRecords.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>

#include "zizTrace.h"

#define VIDEOD_W "W:VideoD"

bool toVideoCodecType(const std::string& name, int32_t& type)
{
    if (strcasecmp(name.c_str(), "H.264") == 0)
        type = MEDIA_VIDEO_CODEC_H264;
    else if (strcasecmp(name.c_str(), "H.263") == 0 || strcasecmp(name.c_str(), "H.263+") == 0)
        type = MEDIA_VIDEO_CODEC_H263;
    else
    {
        zizModuleTrace(4, VIDEOD_W, "Unknow video codec name %s", name.c_str());
        return false;
    }
    return true;
}

void setupVideoRtcpParams(MediaVideoRtcpParams& params, const std::string& rtcp, const std::string& keepAlive)
{
    static const struct
    {
        const char* word;
        uint32_t method;
    } words[] = {{"fir", MEDIA_KEYFRAME_REQUEST_FIR},
                 {"pli", MEDIA_KEYFRAME_REQUEST_PLI},
                 {"external", MEDIA_KEYFRAME_REQUEST_EXTERNAL}};
    size_t first = std::string::npos;
    params.m_ulKeyFrameRequest = MEDIA_KEYFRAME_REQUEST_NONE;
    for (const auto& w : words)
    {
        const size_t at = rtcp.find(w.word);
        if (at != std::string::npos && (first == std::string::npos || at < first))
        {
            first = at;
            params.m_ulKeyFrameRequest = w.method;
        }
    }
    params.m_bExternal = params.m_ulKeyFrameRequest == MEDIA_KEYFRAME_REQUEST_EXTERNAL ? 1 : 0;
    if (!keepAlive.empty())
    {
        int payload = 0, interval = 0;
        const bool both = std::sscanf(keepAlive.c_str(), "%d:%d", &payload, &interval) == 2;
        params.m_bKeepAlive = both ? 1 : 0;
        params.m_ucKeepAlivePayload = static_cast<uint8_t>(payload);
        params.m_ulKeepAliveInterval = both && interval > 0 ? static_cast<uint32_t>(interval) : 0;
    }
}

void wipeKey(std::vector<uint8_t>& key)
{
    volatile uint8_t* p = key.data();
    for (size_t i = 0; i < key.size(); ++i)
        p[i] = 0;
    key.clear();
}

void StreamKeyBuffers::Wipe()
{
    wipeKey(m_send);
    wipeKey(m_recv);
}

namespace
{
// Base64 into `key`, straight into the stream's buffer; false for text that
// is not base64 or decodes to more than the longest key.
bool decodeKey(const std::string& text, std::vector<uint8_t>& key)
{
    std::string b64 = text;
    while (!b64.empty() && (b64.back() == ' ' || b64.back() == '\r' || b64.back() == '\n'))
        b64.pop_back();
    if (b64.empty() || b64.size() % 4 != 0 || b64.size() / 4 * 3 > kMaxStreamKeyBytes + 2)
        return false;
    key.assign(b64.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(key.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    volatile char* p = b64.data();
    for (size_t i = 0; i < b64.size(); ++i)
        p[i] = 0;
    if (n < 0)
    {
        wipeKey(key);
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t len = static_cast<size_t>(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && len > 0; --i)
        --len;
    if (len == 0 || len > kMaxStreamKeyBytes)
    {
        wipeKey(key);
        return false;
    }
    volatile uint8_t* tail = key.data();
    for (size_t i = len; i < key.size(); ++i)
        tail[i] = 0;
    key.resize(len);
    return true;
}
} // namespace

uint32_t toQXS_ENCRYPTION_TYPE(const std::string& text, std::vector<uint8_t>& key, uint32_t& pattern)
{
    wipeKey(key);
    if (text.empty())
        return MEDIA_ENCRYPT_NONE;
    const std::string part = text.substr(0, text.find('|'));
    const size_t colon = part.find(':');
    uint32_t suite = MEDIA_ENCRYPT_NONE;
    uint32_t newPattern = MEDIA_KEY_PATTERN_SRTP;
    if (colon != std::string::npos)
    {
        const std::string head = part.substr(0, colon);
        if (head == "2.16.840.1.101.3.4.1.2")
        {
            suite = MEDIA_ENCRYPT_H235_AES128;
            newPattern = MEDIA_KEY_PATTERN_H235;
        }
        else
        {
            const size_t s80 = head.find(" AES_CM_128_HMAC_SHA1_80 ");
            const size_t s32 = head.find(" AES_CM_128_HMAC_SHA1_32 ");
            if (s80 != std::string::npos && (s32 == std::string::npos || s80 < s32))
                suite = MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80;
            else if (s32 != std::string::npos)
                suite = MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32;
        }
    }
    if (suite == MEDIA_ENCRYPT_NONE || !decodeKey(part.substr(colon + 1), key))
    {
        // The text may hold key material: only that it was refused is traced.
        zizModuleTrace(4, VIDEOD_W, "Unknow SRTP param (%d bytes)", static_cast<int>(text.size()));
        wipeKey(key);
        return MEDIA_ENCRYPT_NONE;
    }
    pattern = newPattern;
    return suite;
}

void setupVideoEncryptParams(MediaEncryptParams& params, const std::string& send, const std::string& recv,
                             StreamKeyBuffers& keys)
{
    params = MediaEncryptParams();
    params.m_stSend.m_ulSuite = toQXS_ENCRYPTION_TYPE(send, keys.send(), params.m_ulKeyPattern);
    if (params.m_stSend.m_ulSuite != MEDIA_ENCRYPT_NONE)
    {
        params.m_stSend.m_pKey = keys.send().data();
        params.m_stSend.m_ulKeyLength = static_cast<uint32_t>(keys.send().size());
    }
    params.m_stRecv.m_ulSuite = toQXS_ENCRYPTION_TYPE(recv, keys.recv(), params.m_ulKeyPattern);
    if (params.m_stRecv.m_ulSuite != MEDIA_ENCRYPT_NONE)
    {
        params.m_stRecv.m_pKey = keys.recv().data();
        params.m_stRecv.m_ulKeyLength = static_cast<uint32_t>(keys.recv().size());
    }
}
