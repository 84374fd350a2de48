#include <algorithm>
#include <cstring>

#include "sdk_internal.h"

namespace mediasdk
{
QXS_VIDEO_FRAMERATE_TYPE FrameRateStep(uint32_t fps)
{
    if (fps >= 60)
        return FR_60;
    if (fps >= 30)
        return FR_30;
    if (fps >= 25)
        return FR_25;
    if (fps >= 20)
        return FR_20;
    if (fps >= 15)
        return FR_15;
    if (fps >= 10)
        return FR_10;
    return FR_5;
}

QxsVideoCodecInfo ToEngineCodec(const MediaVideoCodecInfo& codec)
{
    QxsVideoCodecInfo out;
    out.m_enCodecType = codec.m_nCodecType == MEDIA_VIDEO_CODEC_H263 ? QXS_VIDEO_CODEC_H263 : QXS_VIDEO_CODEC_H264;
    out.m_ucPayloadType = codec.m_ucPayloadType;
    out.m_ulBitRate = codec.m_ulBitRate;
    if (codec.m_ulWidth != 0 && codec.m_ulHeight != 0)
        out.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(codec.m_ulWidth, codec.m_ulHeight);
    out.m_enFrameRate = FrameRateStep(codec.m_ulFrameRate);
    out.m_ulGopLen = codec.m_ulGopLength;
    if (codec.m_ulPacketMtu >= 256 && codec.m_ulPacketMtu <= 1500)
        out.m_ulPacketMtuSize = codec.m_ulPacketMtu;
    out.m_enPacketizedMode = codec.m_ulSingleNal != 0 ? QXS_PACKETIZED_SINGLE_NAL : QXS_PACKETIZED_NON_INTERLEAVED;
    switch (codec.m_ulProfile)
    {
    case 1:
        out.m_enProfile = QXS_PROFILE_MAIN;
        break;
    case 2:
        out.m_enProfile = QXS_PROFILE_HIGH;
        break;
    default:
        out.m_enProfile = QXS_PROFILE_BASELINE;
        break;
    }
    return out;
}

uint32_t ToEngineSuite(uint32_t suite)
{
    switch (suite)
    {
    case MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_80:
        return QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    case MEDIA_ENCRYPT_AES_CM_128_HMAC_SHA1_32:
        return QXS_SRTP_AES_CM_128_HMAC_SHA1_32;
    case MEDIA_ENCRYPT_H235_AES128:
        return QXS_H235_AES128_CBC;
    default:
        return QXS_SRTP_NONE;
    }
}

void KeyBuffer::Assign(const uint8_t* key, uint32_t length)
{
    Wipe();
    if (key != nullptr && length > 0)
        m_bytes.assign(key, key + length);
}

void KeyBuffer::Wipe()
{
    if (!m_bytes.empty())
    {
        // Through a volatile pointer, so that the stores are not dropped.
        volatile unsigned char* p = m_bytes.data();
        for (size_t i = 0; i < m_bytes.size(); ++i)
            p[i] = 0;
    }
    m_bytes.clear();
}
} // namespace mediasdk
