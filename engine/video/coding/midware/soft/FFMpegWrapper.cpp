#include "FFMpegWrapper.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

FFMpegWrapper& FFMpegWrapper::getFFG()
{
    static FFMpegWrapper s_wrapper;
    return s_wrapper;
}

void FFMpegWrapper::doInit()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_bInitialised = true;
}

bool FFMpegWrapper::IsInitialised()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    return m_bInitialised;
}

int FFMpegWrapper::OpenAVcodec(AVCodecContext* context, const AVCodec* codec)
{
    if (context == nullptr || codec == nullptr)
    {
        return AVERROR(EINVAL);
    }
    PattAutoLock<CMyMutex> lock(m_Lock);
    return avcodec_open2(context, codec, nullptr);
}

int FFMpegWrapper::CloseCodec(AVCodecContext*& context)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    avcodec_free_context(&context);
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
