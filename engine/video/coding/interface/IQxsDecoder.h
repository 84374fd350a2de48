// The decoder interface of the library's receive side, as the send side's
// extras (file-driven decoder, loop-back, playback) use it.
#pragma once

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class IQxsDeocodedVideoCallback;

struct QxsDecoderParam
{
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    QXS_VIDEO_SIZE_TYPE m_stMaxVideoSize{1920, 1080};
};

class VCODEC_API IQxsDecoder
{
public:
    virtual ~IQxsDecoder() = default;
    virtual int Init(const QxsDecoderParam& param) = 0;
    virtual void DeInit() = 0;
    // Decoded pictures go to this callback; the interface's own body ignores it.
    virtual void UpdateDecodedCallback(IQxsDeocodedVideoCallback* callback);
    virtual int DoDecode(const unsigned char* data, unsigned long length, unsigned long timestamp) = 0;
    virtual int GetDecodeBuffer(unsigned char*& data, unsigned long& length) = 0;
    virtual int ReturnDecodeBuffer(const unsigned char* data, unsigned long length, bool flag, unsigned long value,
                                   bool flag2) = 0;
    virtual unsigned long GetDecodeId() const = 0;
    virtual QXS_VIDEO_CODEC_TYPE GetCodecType() const = 0;
    // The interface's own body returns -1.
    virtual int HoldLastDecodedFrame(bool hold);
    virtual int UpdateCodec(QXS_VIDEO_CODEC_TYPE codec) = 0;
};
