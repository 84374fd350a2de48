#include "QxsSoftDecoderBase.h"

#include <new>

#include "com_trace.h"

int QxsSoftDecoderBase::Init(const QxsDecoderParam& param)
{
    m_Param = param;
    if (!_decoding_buffer)
        _decoding_buffer.reset(new (std::nothrow) unsigned char[kDecodeBufferSize]);
    COM_ASSERTE_RETURN(_decoding_buffer != nullptr, -1);
    return 0;
}

void QxsSoftDecoderBase::UpdateDecodedCallback(IQxsDeocodedVideoCallback* callback)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SDEC]:" << "UpdateDecodedCallback" << ", cb=" << (callback ? "set" : "none"));
    m_pCallback = callback;
}

int QxsSoftDecoderBase::GetDecodeBuffer(unsigned char*& data, unsigned long& length)
{
    data = _decoding_buffer.get();
    length = kDecodeBufferSize;
    return 0;
}

int QxsSoftDecoderBase::ReturnDecodeBuffer(const unsigned char* data, unsigned long length, bool /*key*/,
                                           unsigned long timestamp, bool /*flag*/)
{
    if (data == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "ReturnDecodeBuffer" << ", bufflen=" << length);
        return -1;
    }
    const int res = DoDecode(data, length, timestamp);
    if (res != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SDEC]:" << "ReturnDecodeBuffer" << ", decode failed");
        return res;
    }
    return 0;
}

int QxsSoftDecoderBase::UpdateCodec(QXS_VIDEO_CODEC_TYPE /*codec*/)
{
    return -1;
}
