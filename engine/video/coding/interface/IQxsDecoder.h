// The decoder interface of the library's receive side, as the send side's
// extras (file-driven decoder, loop-back, playback) use it.
#pragma once

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

namespace webrtc
{
class I420VideoFrame;
}

// Receives each decoded picture, on the decoder owner's thread.
class VCODEC_API IQxsDeocodedVideoCallback
{
public:
    virtual ~IQxsDeocodedVideoCallback() = default;
    virtual void OnDecoded(webrtc::I420VideoFrame& frame) = 0;
};

struct QxsDecoderParam
{
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    int m_iSession = 0;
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

// Makes and releases the software decoders. Owners call DeInit first.
class VCODEC_API IQxsDecoderFactory
{
public:
    // A new software decoder whatever the codec (Init checks it); 0, or -1.
    static int Create(IQxsDecoder*& decoder, QXS_VIDEO_CODEC_TYPE codec);
    // Deletes the decoder and nulls the pointer; -1 for a null one.
    static int Destroy(IQxsDecoder*& decoder);
};
