#include "QxsSoftH263Encoder.h"

#include <cstring>

#include "QxsSavcodec.h"
#include "webrtc/avcodec_library.h"
#include "webrtc/i420_video_frame.h"
#include "webrtc/video_processing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

QxsSoftH263Encoder::QxsSoftH263Encoder() = default;

QxsSoftH263Encoder::~QxsSoftH263Encoder()
{
    DeinitContext();
}

int QxsSoftH263Encoder::Init(const QxsEncodingParam& p)
{
    savcodec_init_register();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]Init, int codec type:" << static_cast<int>(p.m_enCodecType));
    if (m_bStarted)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]Init, has inited");
        return -1;
    }
    InitBase();
    m_stParam = p;
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (p.m_enCodecType)
    {
    case QXS_VIDEO_CODEC_H263:
        id = AV_CODEC_ID_H263;
        break;
    case QXS_VIDEO_CODEC_H263P:
        id = AV_CODEC_ID_H263P;
        break;
    case QXS_VIDEO_CODEC_MJPEG:
        id = AV_CODEC_ID_MJPEG;
        break;
    default:
        COM_ASSERTE(false);
        return -1;
    }
    // The codec library is opened with the first encoder.
    const webrtc::AvCodecLibrary* av = webrtc::AvCodec();
    if (av == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR,
                     "[H263]Init, no codec library: " << webrtc::AvCodecLibraryError().c_str());
        return -1;
    }
    m_pAv = av;
    m_pCodec = av->find_encoder(id);
    if (m_pCodec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]Init, no encoder in libavcodec");
        return -1;
    }
    return InitContext();
}

int QxsSoftH263Encoder::InitContext()
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_pAv == nullptr || m_pCodec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]InitContext, no encoder: Init did not succeed");
        return -1;
    }
    if (m_stParam.m_uiFrameRate == 0 || m_stParam.m_stVideoSize.m_ulWidth == 0 ||
        m_stParam.m_stVideoSize.m_ulHeight == 0 || m_stParam.m_stVideoSize.m_ulWidth > 4096 ||
        m_stParam.m_stVideoSize.m_ulHeight > 4096)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]InitContext, bad size or frame rate");
        return -1;
    }
    // A context left by a failed open is dropped before a new one is made.
    if (m_context != nullptr)
    {
        savcodec_close(m_context);
    }
    av_frame_free(&m_pFrame);
    m_pAv->packet_free(&m_pPacket);
    m_context = m_pAv->alloc_context3(m_pCodec);
    m_pFrame = av_frame_alloc();
    m_pPacket = m_pAv->packet_alloc();
    if (m_pFrame == nullptr || m_pPacket == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]InitContext, create AVFrame failed!");
        return -1;
    }
    if (m_context == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]InitContext, create AVCodecContext failed!");
        return -1;
    }
    m_context->bit_rate = m_stParam.m_uiBitRate;
    m_context->width = static_cast<int>(m_stParam.m_stVideoSize.m_ulWidth);
    m_context->height = static_cast<int>(m_stParam.m_stVideoSize.m_ulHeight);
    m_context->time_base = AVRational{1, static_cast<int>(m_stParam.m_uiFrameRate)};
    m_context->framerate = AVRational{static_cast<int>(m_stParam.m_uiFrameRate), 1};
    m_context->gop_size = m_stParam.m_uiGopLen != 0 ? static_cast<int>(m_stParam.m_uiGopLen) : 45;
    // JPEG pictures carry full-range samples.
    m_context->pix_fmt = m_stParam.m_enCodecType == QXS_VIDEO_CODEC_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    m_context->bit_rate_tolerance = static_cast<int>(m_context->bit_rate / 2);
    m_context->qmin = 10;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]InitContext init param w:" << m_context->width << ", h:" << m_context->height
                                                                      << ", br:" << static_cast<long long>(m_context->bit_rate));
    if (savcodec_open(m_context, m_pCodec) < 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]InitContext, open AVCodecContext failed!");
        return -1;
    }
    m_llNextPts = 0;
    m_bStarted = true;
    SetProcessParam(m_stParam.m_uiFrameRate);
    return 0;
}

void QxsSoftH263Encoder::SetProcessParam(unsigned int fps)
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_context != nullptr && _processing != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]SetProcessParam, fps:" << fps);
        _processing->SetTargetResolution(static_cast<uint32_t>(m_context->width),
                                         static_cast<uint32_t>(m_context->height), fps);
    }
    else
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]SetProcessParam, null");
    }
}

void QxsSoftH263Encoder::DeinitContext()
{
    m_bStarted = false;
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_context != nullptr)
    {
        savcodec_close(m_context);
    }
    av_frame_free(&m_pFrame);
    if (m_pPacket != nullptr)
        m_pAv->packet_free(&m_pPacket);
}

int QxsSoftH263Encoder::DeInit()
{
    DeinitContext();
    DeInitBase();
    return 0;
}

int QxsSoftH263Encoder::ResetEncoder()
{
    DeinitContext();
    return InitContext();
}

int QxsSoftH263Encoder::RequestKeyFrame()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]:RequestKeyFrame");
    m_bKeyFrameRequest = true;
    return 0;
}

int QxsSoftH263Encoder::UpdateBitRate(unsigned int bit_rate)
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    m_stParam.m_uiBitRate = bit_rate;
    if (m_context != nullptr)
    {
        m_context->bit_rate = bit_rate;
    }
    return 0;
}

int QxsSoftH263Encoder::UpdateFrameRate(unsigned int fps)
{
    if (fps == 0)
    {
        return -1;
    }
    {
        PattAutoLock<CMyMutex> lock(m_CodecLock);
        m_stParam.m_uiFrameRate = fps;
        if (m_context != nullptr)
        {
            m_context->time_base = AVRational{1, static_cast<int>(fps)};
        }
    }
    SetProcessParam(fps);
    return 0;
}

int QxsSoftH263Encoder::UpdateResolution(QXS_VIDEO_SIZE_TYPE size)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[H263]UpdateResolution, update need reset");
    {
        PattAutoLock<CMyMutex> lock(m_CodecLock);
        m_stParam.m_stVideoSize = size;
    }
    return ResetEncoder();
}

int QxsSoftH263Encoder::UpdateGopLen(unsigned int gop)
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    m_stParam.m_uiGopLen = gop;
    if (m_context != nullptr)
    {
        m_context->gop_size = static_cast<int>(gop);
    }
    return 0;
}

int QxsSoftH263Encoder::UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE, unsigned int)
{
    return 0;
}

int QxsSoftH263Encoder::UpdateProfile(QXS_VIDEO_ENCODING_PROFILE)
{
    return 0;
}

int QxsSoftH263Encoder::UpdateQP(unsigned int, unsigned int)
{
    return 0;
}

int QxsSoftH263Encoder::UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN)
{
    return 0;
}

int QxsSoftH263Encoder::Encoding(const webrtc::I420VideoFrame& frame)
{
    if (!m_bStarted)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[H263]Encoding, uninit not encode");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_context == nullptr || m_pFrame == nullptr || m_pPacket == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]Encoding, context uninted");
        return -1;
    }
    const webrtc::I420VideoFrame* processed = nullptr;
    if (ProcessVideo(frame, processed) || processed == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]:Encoding, dropped");
        return -1;
    }
    if (processed->width() != m_context->width || processed->height() != m_context->height)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[H263]Encoding, raw frame size is diffrent");
        return -1;
    }
    // Line sizes come from the frame's own strides.
    m_pFrame->data[0] = const_cast<uint8_t*>(processed->buffer(webrtc::kYPlane));
    m_pFrame->data[1] = const_cast<uint8_t*>(processed->buffer(webrtc::kUPlane));
    m_pFrame->data[2] = const_cast<uint8_t*>(processed->buffer(webrtc::kVPlane));
    m_pFrame->linesize[0] = processed->stride(webrtc::kYPlane);
    m_pFrame->linesize[1] = processed->stride(webrtc::kUPlane);
    m_pFrame->linesize[2] = processed->stride(webrtc::kVPlane);
    m_pFrame->width = m_context->width;
    m_pFrame->height = m_context->height;
    m_pFrame->format = AV_PIX_FMT_YUV420P;
    m_pFrame->pict_type = m_bKeyFrameRequest.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_pFrame->pts = m_llNextPts++;

    // The encoder copies a frame it does not own; the planes stay the caller's.
    int rc = m_pAv->send_frame(m_context, m_pFrame);
    m_pFrame->data[0] = m_pFrame->data[1] = m_pFrame->data[2] = nullptr;
    if (rc < 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]Encoding, encode failed!");
        return -1;
    }
    int delivered = 0;
    while ((rc = m_pAv->receive_packet(m_context, m_pPacket)) == 0)
    {
        QxsEncodingBuffer buffer;
        const int res = AllocatedEncodedBuffer(buffer, m_pPacket->size);
        if (res != 0)
        {
            COM_ASSERTE(res == 0);
            m_pAv->packet_unref(m_pPacket);
            return res;
        }
        std::memcpy(buffer._virtual_buffer, m_pPacket->data, static_cast<size_t>(m_pPacket->size));
        m_pAv->packet_unref(m_pPacket);
        DeliveryEncoded(buffer);
        ++delivered;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[H263]Encoding, encode failed!");
        return -1;
    }
    return delivered > 0 ? 0 : -1;
}

bool QxsSoftH263Encoder::GetContextInfo(ContextInfo& out)
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_context == nullptr)
    {
        return false;
    }
    out = ContextInfo{static_cast<long long>(m_context->bit_rate), m_context->bit_rate_tolerance, m_context->gop_size,
                      m_context->width, m_context->height, m_context->time_base.num, m_context->time_base.den};
    return true;
}
