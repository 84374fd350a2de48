// The buffer-owning half of the software decoder: the parameters, the decoded
// picture callback and the 2 MiB decode buffer lent to the frame buffer for
// each access unit.
#pragma once

#include <memory>

#include "IQxsDecoder.h"
#include "QxsCodingTrace.h"

class QxsSoftDecoderBase : public IQxsDecoder
{
public:
    static constexpr unsigned long kDecodeBufferSize = 2 * 1024 * 1024;

    int Init(const QxsDecoderParam& param) override;
    void UpdateDecodedCallback(IQxsDeocodedVideoCallback* callback) override;
    int GetDecodeBuffer(unsigned char*& data, unsigned long& length) override;
    // Decodes the buffer's first length bytes; the picture is delivered
    // before this returns. key and flag are not used.
    int ReturnDecodeBuffer(const unsigned char* data, unsigned long length, bool key, unsigned long timestamp,
                           bool flag) override;
    unsigned long GetDecodeId() const override { return 0; }
    QXS_VIDEO_CODEC_TYPE GetCodecType() const override { return m_Param.m_enCodecType; }
    int UpdateCodec(QXS_VIDEO_CODEC_TYPE codec) override;

protected:
    void FreeDecodeBuffer() { _decoding_buffer.reset(); }

    bool m_bInited = false;
    QxsDecoderParam m_Param;
    IQxsDeocodedVideoCallback* m_pCallback = nullptr;
    std::unique_ptr<unsigned char[]> _decoding_buffer;
    QxsTraceId m_TraceId;
};
