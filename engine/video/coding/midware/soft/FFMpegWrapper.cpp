#include "FFMpegWrapper.h"

#include <cstdio>
#include <cstring>

#include "com_trace.h"
#include "webrtc/avcodec_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace
{
// FFmpeg's own lines go to the library trace, without the "[codec @ address]"
// prefix FFmpeg's default logger writes to standard error.
void TraceFFmpegLine(void* /*avcl*/, int level, const char* format, va_list args)
{
    if (level > av_log_get_level() || level > AV_LOG_INFO)
    {
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
    {
        line[--len] = '\0';
    }
    const MTRACE_LEVEL_TYPE trace = level <= AV_LOG_ERROR     ? MTRACE_LEVEL_ERROR
                                    : level <= AV_LOG_WARNING ? MTRACE_LEVEL_WARNING
                                                              : MTRACE_LEVEL_INFO;
    COM_TRACE(trace, "[FFMPEG]:" << line);
}
} // namespace

FFMpegWrapper& FFMpegWrapper::getFFG()
{
    static FFMpegWrapper s_wrapper;
    return s_wrapper;
}

void FFMpegWrapper::doInit()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (!m_bInitialised)
    {
        av_log_set_callback(&TraceFFmpegLine);
    }
    m_bInitialised = true;
}

bool FFMpegWrapper::IsInitialised()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    return m_bInitialised;
}

int FFMpegWrapper::OpenAVcodec(AVCodecContext* context, const AVCodec* codec)
{
    // A context exists only once the codec library was opened.
    const webrtc::AvCodecLibrary* av = webrtc::AvCodec();
    if (context == nullptr || codec == nullptr || av == nullptr)
    {
        return AVERROR(EINVAL);
    }
    PattAutoLock<CMyMutex> lock(m_Lock);
    return av->open2(context, codec, nullptr);
}

int FFMpegWrapper::CloseCodec(AVCodecContext*& context)
{
    const webrtc::AvCodecLibrary* av = context != nullptr ? webrtc::AvCodec() : nullptr;
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (av != nullptr)
    {
        av->free_context(&context);
    }
    context = nullptr;
    return 0;
}

void savcodec_init_register()
{
    FFMpegWrapper::getFFG().doInit();
}

int savcodec_open(AVCodecContext* context, const AVCodec* codec)
{
    return FFMpegWrapper::getFFG().OpenAVcodec(context, codec);
}

int savcodec_close(AVCodecContext*& context)
{
    return FFMpegWrapper::getFFG().CloseCodec(context);
}
