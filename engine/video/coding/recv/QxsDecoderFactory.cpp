#include <new>

#include "IQxsDecoder.h"
#include "QxsSoftDecoder.h"
#include "com_trace.h"

int IQxsDecoderFactory::Create(IQxsDecoder*& decoder, QXS_VIDEO_CODEC_TYPE /*codec*/)
{
    decoder = nullptr;
    IQxsDecoder* tmp = new (std::nothrow) QxsSoftDecoder();
    COM_ASSERTE_RETURN(tmp != NULL, -1);
    decoder = tmp;
    return 0;
}

int IQxsDecoderFactory::Destroy(IQxsDecoder*& decoder)
{
    if (decoder == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "destroy decoder, decptr=null");
        return -1;
    }
    delete decoder;
    decoder = nullptr;
    return 0;
}
