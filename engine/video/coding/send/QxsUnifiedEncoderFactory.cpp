#include <new>

#include "IQxsEncoder.h"
#include "QxsSoftEncoder.h"
#include "QxsSoftH263Encoder.h"
#include "com_trace.h"

int IQxsUnifiedEncoderFactory::Create(IQxsEncoder*& out, QXS_VIDEO_CODEC_TYPE codec)
{
    out = nullptr;
    COM_TRACE(MTRACE_LEVEL_DEBUG, "[ENC]Create, codec=" << static_cast<int>(codec));
    IQxsEncoder* tmp = nullptr;
    if (codec == QXS_VIDEO_CODEC_H263 || codec == QXS_VIDEO_CODEC_H263P || codec == QXS_VIDEO_CODEC_MJPEG)
    {
        tmp = new (std::nothrow) QxsSoftH263Encoder();
    }
    else
    {
        tmp = new (std::nothrow) QxsSoftEncoder();
    }
    COM_ASSERTE_RETURN(tmp != NULL, -1);
    out = tmp;
    return 0;
}

int IQxsUnifiedEncoderFactory::Destroy(IQxsEncoder*& encoder)
{
    if (encoder == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "Destroy Encoder, encptr=null");
        return -1;
    }
    delete encoder;
    encoder = nullptr;
    return 0;
}

int QxsLocalIpGetter::GetLocalIpAddrStr(std::string& /*address*/)
{
    return 0;
}
