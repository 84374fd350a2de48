#include "vie_convert.h"

#include <cstring>

#include "com_trace.h"

#define VIE_TAG "[VIE]:"

QXS_VIDEO_STREAM_PATTERN QxsStreamTypeConvert(tagVIDEO_STREAM_TYPE type)
{
    return type == VST_CAMERA ? VSP_CAMERA_VIDEO : VSP_CONTENT_VIDEO;
}

unsigned int QxsInputTypeConvert(uint32_t input)
{
    return input == 1 ? 1u : 0u;
}

unsigned int QxsVideoPolicyConvert(uint32_t policy)
{
    return policy <= 3 ? policy : 1u;
}

QXS_VIDEO_ORIENT_TYPE QxsOrientTypeConvert(uint32_t orientation)
{
    if (orientation == 1)
        return QXS_VIDEO_ORIENT_SEND;
    if (orientation == 2)
        return QXS_VIDEO_ORIENT_RECV;
    return QXS_VIDEO_ORIENT_BOTH;
}

QXS_VIDEO_FRAMERATE_TYPE QxsFramerateConvert(uint32_t frame_rate)
{
    if (frame_rate <= 5)
        return FR_5;
    if (frame_rate <= 10)
        return FR_10;
    if (frame_rate <= 15)
        return FR_15;
    if (frame_rate <= 20)
        return FR_20;
    if (frame_rate <= 25)
        return FR_25;
    if (frame_rate <= 30)
        return FR_30;
    return FR_60;
}

QXS_VIDEO_SIZE_TYPE QxsSizeConvert(uint32_t packed)
{
    return QXS_VIDEO_SIZE_TYPE(packed >> 16, packed & 0xFFFFu);
}

void QxsCoordinateConvert(const tagVideoDisplayCoordinate& in, QxsVideoDisplayCoordinate& out)
{
    out.m_uiValues[0] = in.m_ulValues[0];
    out.m_uiValues[1] = in.m_ulValues[1];
    out.m_uiValues[3] = in.m_ulValues[2];
    out.m_uiValues[4] = in.m_ulValues[3];
}

unsigned int QxsImageFormatConvert(uint32_t format)
{
    return format == 1 || format == 2 ? format : 0u;
}

QXS_VIDEO_CODEC_TYPE QxsCodecTypeConvert(uint32_t codec)
{
    switch (codec)
    {
    case VCT_H264:
        return QXS_VIDEO_CODEC_H264;
    case VCT_H263:
        return QXS_VIDEO_CODEC_H263;
    case VCT_H263P:
        return QXS_VIDEO_CODEC_H263P;
    case VCT_VP8:
        return QXS_VIDEO_CODEC_VP8;
    default:
        return static_cast<QXS_VIDEO_CODEC_TYPE>(8); // a codec the engine does not know
    }
}

uint32_t VieCodecTypeConvert(QXS_VIDEO_CODEC_TYPE codec)
{
    switch (static_cast<int>(codec))
    {
    case QXS_VIDEO_CODEC_H264:
        return VCT_H264;
    case QXS_VIDEO_CODEC_H263:
        return VCT_H263;
    case QXS_VIDEO_CODEC_H263P:
        return VCT_H263P;
    case QXS_VIDEO_CODEC_VP8:
        return VCT_VP8;
    default:
        return VCT_UNKNOWN;
    }
}

QXS_VIDEO_ENCODING_PROFILE QxsEncodingProfileConvert(uint32_t profile)
{
    return profile <= 3 ? static_cast<QXS_VIDEO_ENCODING_PROFILE>(profile) : QXS_PROFILE_UNKNOWN;
}

uint32_t VieEncodingProfileConvert(uint32_t profile)
{
    return profile <= 3 ? profile : VEP_UNKNOWN;
}

unsigned int QxsKeyRequestMethodConvert(uint32_t method)
{
    return method >= 1 && method <= 4 ? method : 0u;
}

uint32_t QxsEncryptTypeConvert(uint32_t suite)
{
    return suite >= ENCRYPT_AES_CM_128_HMAC_SHA1_80 && suite <= ENCRYPT_H235_AES128_CBC ? suite : 0u;
}

void QxsAddressConvert(const tagTransportParams& transport, QxsAddressInfo& remote, QxsAddressInfo& local)
{
    remote.m_pIpAddr = transport.m_pRemoteAddr;
    remote.m_ulIpAddrLen = transport.m_ulRemoteAddrLen;
    remote.m_usRtpPort = transport.m_usRemoteRtpPort;
    remote.m_usRtcpPort = transport.m_usRemoteRtcpPort;
    local.m_pIpAddr = transport.m_pLocalAddr;
    local.m_ulIpAddrLen = transport.m_ulLocalAddrLen;
    local.m_usRtpPort = transport.m_usLocalRtpPort;
    local.m_usRtcpPort = transport.m_usLocalRtcpPort;
}

void BoundedTextCopy(char* dest, size_t size, const char* src, size_t src_size)
{
    if (size == 0)
        return;
    const size_t n = strnlen(src, src_size < size - 1 ? src_size : size - 1);
    std::memcpy(dest, src, n);
    std::memset(dest + n, 0, size - n);
}

void QxsRtcpParamsConvert(const tagVideoStreamParams& params, QxsVideoRtcpParamsInfo& rtcp)
{
    rtcp.m_enKeyRequestMethod = QxsKeyRequestMethodConvert(params.m_ulKeyRequestMethod);
    rtcp.m_stKeepAlive.m_bEnabled = params.m_ulKeepAliveEnable != 0;
    rtcp.m_stKeepAlive.m_ucPayloadType = params.m_ucKeepAlivePayloadType;
    rtcp.m_stKeepAlive.m_ulInterval = params.m_ulKeepAliveInterval;

    QxsPrivateVideoCapacity& caps = rtcp.m_stPrivCaps;
    const tagVideoPrivateCapset& in = params.m_stPrivCapset;
    caps.m_ucPayloadType = in.m_ucPayloadType;
    caps.m_ulClockRate = in.m_ulClockRate;
    // A text that fills its field is cut by one byte so that it ends in NUL.
    BoundedTextCopy(caps.m_arEncodingrName, sizeof caps.m_arEncodingrName, in.m_szEncodingName,
                    sizeof in.m_szEncodingName);
    BoundedTextCopy(caps.m_arVideoCapacityParams, sizeof caps.m_arVideoCapacityParams, in.m_szCapset,
                    sizeof in.m_szCapset);
    rtcp.m_enFlowCtrlMode = params.m_ulMode == 1 ? 1u : 0u;
    // Bit 31, sign-extended: the engine parses the capability text.
    rtcp.m_ulRtcpCapset = caps.m_arVideoCapacityParams[0] != '\0'
                              ? static_cast<unsigned long long>(static_cast<long long>(INT32_MIN))
                              : 1ull;
}

void QxsVideoCodecInfoConvert(const tagVideoCodecInfo& in, QxsVideoCodecInfo& out)
{
    out.m_enCodecType = QxsCodecTypeConvert(in.m_ulCodec);
    out.m_enProfile = QxsEncodingProfileConvert(in.m_ulProfile);
    out.m_enPacketizedMode = in.m_ulSingleNal == 0 ? QXS_PACKETIZED_NON_INTERLEAVED : QXS_PACKETIZED_SINGLE_NAL;
    out.m_ucFecPayloadType = 117;
    out.m_ucPayloadType = in.m_ucPayloadType;
    out.m_ulGopLen = in.m_ulGopLength;
    out.m_ulPacketMtuSize = in.m_ulPacketMtu;
    out.m_ulBitRate = in.m_ulBitRate;
    out.m_enFrameRate = QxsFramerateConvert(in.m_ulFrameRate);
    out.m_stVideoSize = QxsSizeConvert(in.m_ulSize);
}

void QxsEncryptInfoConvert(const tagEncryptParams& in, QxsStreamEncryptInfo& out)
{
    out.m_bEnabled = in.m_ulEnabled != 0 ? 1u : 0u;
    out.m_enSendSuite = QxsEncryptTypeConvert(in.m_ulSuite1);
    out.m_enRecvSuite = QxsEncryptTypeConvert(in.m_ulSuite2);
    out.m_pSendKey = in.m_pKey1;
    out.m_ulSendKeyLen = in.m_ulKey1Len;
    out.m_pRecvKey = in.m_pKey2;
    out.m_ulRecvKeyLen = in.m_ulKey2Len;
}

int VieVideoSourceParamCast(const tagVieVideoCaptureInfo* info, QxsVideoSourceParams& params)
{
    if (info == nullptr)
    {
        params.m_uiSourceType = 0;
        return 0;
    }
    switch (info->m_ulSourceType)
    {
    case 0:
        params.m_uiSourceType = 1;
        break;
    case 1:
        if (info->m_pPath == nullptr || info->m_pPath[0] == '\0')
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieVideoSourceParamCast" << " , invalid paras");
            return -1;
        }
        params.m_uiSourceType = 2;
        params.m_pPath = info->m_pPath;
        params.m_uiPathLength = static_cast<unsigned int>(std::strlen(info->m_pPath));
        break;
    default:
        COM_TRACE(MTRACE_LEVEL_ERROR, VIE_TAG << "VieVideoSourceParamCast" << " , srctype=" << info->m_ulSourceType);
        return -1;
    }
    params.m_stSize = QxsSizeConvert(info->m_ulSize);
    return 0;
}

void VieDispInfoCast(const tagVideoDisplayParam& param, QXS_VIDEO_STREAM_PATTERN pattern, QxsVideoDisplayInfo& info)
{
    info.m_uiPreviewSource = static_cast<unsigned int>(pattern);
    info.m_uiWinCount = param.m_ulTotalWindows;
    info.m_uiWinIndex = param.m_ulWindowIndex;
    info.m_bOlc = param.m_ulOlc != 0;
    info.m_bPreview = param.m_ulMode == 1;
    info.m_iDisplayDevice = param.m_ulDisplayDevice != 0 ? 1 : 0;
    QxsCoordinateConvert(param.m_stCoordinate, info.m_stCoordinate);
}

RenderImageCoordinateInfo RenderPlacementConvert(const tagRenderCoordinate& coordinate)
{
    RenderImageCoordinateInfo p;
    p.zOrder = coordinate.m_ulZOrder;
    p.left = coordinate.m_fLeft;
    p.top = coordinate.m_fTop;
    p.right = coordinate.m_fRight;
    p.bottom = coordinate.m_fBottom;
    return p;
}

QXS_VIDEOCON_FRAME_TYPE VideoDataTypeCast::QxsRawTypeCast(uint32_t raw)
{
    if (raw <= 4)
        return static_cast<QXS_VIDEOCON_FRAME_TYPE>(raw);
    if (raw <= 12)
        return static_cast<QXS_VIDEOCON_FRAME_TYPE>(raw + 1);
    return QXS_VIDEOCON_UNKNOWN;
}

void VideoDataTypeCast::CaptureCapabilityCast(const tagVideoDeviceCaptureCapability& in, QxsVideoCaptureCapability& out)
{
    out.width = in.m_ulWidth;
    out.height = in.m_ulHeight;
    out.maxFPS = in.m_ulMaxFps;
    out.expectedCaptureDelay = in.m_ulExpectedDelay;
    out.orientation = in.m_ulOrientation;
    out.interlaced = in.m_bInterlaced ? 1 : 0;
    out.rawType = QxsRawTypeCast(in.m_ulRawType);
}
