#include "QxsSoftDecoder.h"

#include <new>

#include "QxsHelpFun.h"
#include "QxsSavcodec.h"
#include "RtpH263StreamParser.h"
#include "com_trace.h"
#include "os_clock.h"
#include "webrtc/avcodec_library.h"
#include "webrtc/i420_video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace
{
// H.263+ is decoded by the H.263 decoder family too (its picture header says
// which features are in use).
bool DecoderIdFor(QXS_VIDEO_CODEC_TYPE codec, AVCodecID& id)
{
    switch (codec)
    {
    case QXS_VIDEO_CODEC_H264: id = AV_CODEC_ID_H264; return true;
    case QXS_VIDEO_CODEC_H263: id = AV_CODEC_ID_H263; return true;
    case QXS_VIDEO_CODEC_H263P: id = AV_CODEC_ID_H263P; return true;
    default: return false;
    }
}
} // namespace

QxsSoftDecoder::QxsSoftDecoder()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "QxsSoftDecoder");
}

QxsSoftDecoder::~QxsSoftDecoder()
{
    DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "~QxsSoftDecoder");
}

int QxsSoftDecoder::Init(const QxsDecoderParam& param)
{
    if (m_bInited)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "Init" << ", has inited");
        return 0;
    }
    const int base = QxsSoftDecoderBase::Init(param);
    if (base != 0)
        return base;
    const int res = InitSoftDecoder(param.m_enCodecType);
    if (res != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "Init" << ", init softdecoder failed");
        // Nothing half-open stays behind, so a later Init starts clean.
        DeinitSoftDecoder();
        FreeDecodeBuffer();
        return res;
    }
    m_bInited = true;
    return 0;
}

void QxsSoftDecoder::DeInit()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "DeInit");
    ReleasePictureBuffer();
    DeinitSoftDecoder();
    FreeDecodeBuffer();
    m_iLastWidth = 0;
    m_iLastHeight = 0;
    m_bInited = false;
}

int QxsSoftDecoder::InitSoftDecoder(QXS_VIDEO_CODEC_TYPE codec)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!DecoderIdFor(codec, id))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "InitSoftDecoder" << ", codec=" << static_cast<int>(codec));
        return -1;
    }
    savcodec_init_register();
    // A context left open (a codec switch before Init) is closed first.
    DeinitSoftDecoder();
    // The codec library is opened with the first decoder.
    m_pAv = webrtc::AvCodec();
    if (m_pAv == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:"
                                             << "InitSoftDecoder"
                                             << ", no codec library: "
                                             << webrtc::AvCodecLibraryError().c_str());
        return -1;
    }
    m_pCodec = m_pAv->find_decoder(id);
    if (m_pCodec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "InitSoftDecoder" << ", codec_handle=null");
        return -1;
    }
    m_pContext = m_pAv->alloc_context3(m_pCodec);
    if (m_pContext == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "InitSoftDecoder" << ", context=null");
        return -1;
    }
    // One thread and low delay: every picture comes out of the call that fed
    // its access unit.
    m_pContext->thread_count = 1;
    m_pContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (savcodec_open(m_pContext, m_pCodec) < 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "InitSoftDecoder" << ", open failed");
        return -1;
    }
    if (m_pPacket == nullptr)
        m_pPacket = m_pAv->packet_alloc();
    if (m_pPacket == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "InitSoftDecoder" << ", packet=null");
        return -1;
    }
    SetDecodingParam(0, 0);
    return 0;
}

void QxsSoftDecoder::DeinitSoftDecoder()
{
    if (m_pContext != nullptr)
        savcodec_close(m_pContext);
    m_pContext = nullptr;
    m_pCodec = nullptr;
    if (m_pPacket != nullptr)
        m_pAv->packet_free(&m_pPacket);
}

void QxsSoftDecoder::SetDecodingParam(int width, int height)
{
    if (m_pContext == nullptr)
        return;
    m_pContext->width = width;
    m_pContext->coded_width = width;
    m_pContext->height = height;
    m_pContext->coded_height = height;
}

void QxsSoftDecoder::ReleasePictureBuffer()
{
    av_frame_free(&m_pPicture);
}

void QxsSoftDecoder::AllocatePictureBuffer()
{
    if (m_pContext == nullptr)
        return;
    bool changed = m_pContext->width != m_iLastWidth || m_pContext->height != m_iLastHeight || m_pPicture == nullptr;
    if (m_pContext->width == 0 || m_pContext->height == 0)
    {
        SetDecodingParam(352, 288);
        changed = true;
    }
    m_iLastWidth = m_pContext->width;
    m_iLastHeight = m_pContext->height;
    if (!changed)
        return;
    // A new picture size starts a fresh decoder.
    if (ResetDecoder() != 0)
    {
        DeinitSoftDecoder();
        ReleasePictureBuffer();
        return;
    }
    ReleasePictureBuffer();
    // The decoder allocates the planes of the pictures it returns.
    m_pPicture = av_frame_alloc();
    if (m_pPicture == nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "AllocatePictureBuffer" << ", frame=null");
}

int QxsSoftDecoder::ResetDecoder()
{
    DeinitSoftDecoder();
    if (InitSoftDecoder(m_Param.m_enCodecType) != 0)
        return -1;
    SetDecodingParam(m_iLastWidth, m_iLastHeight);
    return 0;
}

int QxsSoftDecoder::ProbeSize(const unsigned char* data, unsigned long length, int& width, int& height) const
{
    switch (m_Param.m_enCodecType)
    {
    case QXS_VIDEO_CODEC_H264: return ICompressedVideoInfoGetter::GetSizeByH264(data, length, width, height);
    case QXS_VIDEO_CODEC_H263: return ICompressedVideoInfoGetter::GetSizeByH263(data, length, width, height);
    default:
    {
        // H.263+: the extended picture header may carry a custom size.
        if (length < 3 || data[0] != 0 || data[1] != 0)
            return -1;
        if (!ICompressedVideoInfoGetter::IsH263StartPicture(data))
            return 0;
        unsigned short w = 0, h = 0;
        RTPPayloadParser::GetH263FrameSize(data, length, w, h);
        width = w;
        height = h;
        return 0;
    }
    }
}

int QxsSoftDecoder::DoDecode(const unsigned char* data, unsigned long length, unsigned long timestamp)
{
    if (!m_bInited)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", not inited");
        return -1;
    }
    // An empty unit is a buffer given back unused; the decoder would read an
    // empty packet as the end of the stream.
    if (data == nullptr || length == 0)
        return 0;
    if (data == _decoding_buffer.get() && length > kDecodeBufferSize)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", bad length=" << length);
        return -1;
    }
    int width = 0, height = 0;
    const int probe = ProbeSize(data, length, width, height);
    if (probe != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", getsize failed");
        return probe;
    }
    if (width > 0 && height > 0)
    {
        SetDecodingParam(width, height);
        AllocatePictureBuffer();
    }
    if (m_pPicture == nullptr || m_pContext == nullptr || m_pPacket == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", frame=null");
        return -1;
    }
    m_pAv->packet_unref(m_pPacket);
    // The decoder reads the bytes in place during the call; the packet does
    // not own them.
    m_pPacket->data = const_cast<unsigned char*>(data);
    m_pPacket->size = static_cast<int>(length);
    const int sent = m_pAv->send_packet(m_pContext, m_pPacket);
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN))
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", decode failed, err=" << sent);
        // Whatever the decoder had ready still goes out.
        DrainPictures(timestamp);
        return -1;
    }
    return DrainPictures(timestamp);
}

int QxsSoftDecoder::DrainPictures(unsigned long timestamp)
{
    for (;;)
    {
        const int got = m_pAv->receive_frame(m_pContext, m_pPicture);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return 0;
        if (got < 0)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DoDecode" << ", decode failed, err=" << got);
            return -1;
        }
        DecodedFrameCallback(timestamp);
        av_frame_unref(m_pPicture);
    }
}

void QxsSoftDecoder::DecodedFrameCallback(unsigned long /*timestamp*/)
{
    if (m_pCallback == nullptr)
        return;
    const AVFrame* f = m_pPicture;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DecodedFrameCallback" << ", format=" << f->format);
        return;
    }
    const int w = f->width;
    const int h = f->height;
    // Chroma planes have (h + 1) / 2 rows: an odd height keeps its last row.
    const int ch = webrtc::I420VideoFrame::ChromaHeight(h);
    webrtc::I420VideoFrame& frame = m_Decoded;
    if (frame.CreateFrame(f->linesize[0] * h, f->data[0], f->linesize[1] * ch, f->data[1], f->linesize[2] * ch,
                          f->data[2], w, h, f->linesize[0], f->linesize[1], f->linesize[2]) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "DecodedFrameCallback" << ", create frame failed");
        return;
    }
    frame.set_render_time_ms(webrtc::TickTime::MillisecondTimestamp());
    frame.set_timestamp(0);
    m_pCallback->OnDecoded(frame);
}

int QxsSoftDecoder::UpdateCodec(QXS_VIDEO_CODEC_TYPE codec)
{
    if (codec == m_Param.m_enCodecType)
        return 0;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!DecoderIdFor(codec, id))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "UpdateCodec" << ", codec=" << static_cast<int>(codec));
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "UpdateCodec" << ", newcodec=" << static_cast<int>(codec));
    DeinitSoftDecoder();
    const int res = InitSoftDecoder(codec);
    if (res != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "UpdateCodec" << ", init failed");
        DeinitSoftDecoder();
        InitSoftDecoder(m_Param.m_enCodecType);
        return res;
    }
    ReleasePictureBuffer();
    m_Param.m_enCodecType = codec;
    return 0;
}
