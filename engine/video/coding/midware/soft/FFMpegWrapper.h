// The process-wide FFmpeg wrapper behind the savcodec_* functions.
#pragma once

#include "QxsSavcodec.h"
#include "com_lock.h"

class FFMpegWrapper
{
public:
    static FFMpegWrapper& getFFG();

    void doInit();
    int OpenAVcodec(AVCodecContext* context, const AVCodec* codec);
    int CloseCodec(AVCodecContext*& context);
    bool IsInitialised();

private:
    FFMpegWrapper() = default;

    bool m_bInitialised = false;
    CMyMutex m_Lock;
};
