// The one interface every video encoder of the library is reached through,
// its parameters and the records of encoded frames, and the factory that
// creates and frees encoders.
#pragma once

#include <string>

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

namespace webrtc
{
class I420VideoFrame;
}

struct QxsBrotherActionInfo;
struct EcodedFrameExtraInfo;

struct QxsEncodingParam
{
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    QXS_VIDEO_STREAM_PATTERN m_enStreamPattern = VSP_CAMERA_VIDEO;
    unsigned int m_uiBitRate = 2097152;
    // Frames per second (a number, not a frame-rate step).
    unsigned int m_uiFrameRate = 30;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
    // Key-frame interval in frames; 0 = not given.
    unsigned int m_uiGopLen = 0;
    QXS_VIDEO_ENC_PACKETIZED_MODE m_enPacketizedMode = QXS_PACKETIZED_SINGLE_NAL;
    unsigned int m_uiMaxSliceLen = 1200;
    QXS_VIDEO_ENCODING_PROFILE m_enProfile = QXS_PROFILE_BASELINE;
};

// One encoded frame: for H.264 the Annex-B NAL units of one picture, for H.263
// the picture bitstream. Read as (_virtual_buffer, m_ulDataLen).
struct QxsEncodingBuffer
{
    unsigned char* _virtual_buffer = nullptr;
    unsigned long long m_ulBufferSize = 0;
    unsigned long long m_ulDataLen = 0;
    EcodedFrameExtraInfo* m_pExtraInfo = nullptr;
};

class VCODEC_API IQxsEncoder
{
public:
    virtual ~IQxsEncoder() = default;

    virtual int Init(const QxsEncodingParam& param) = 0;
    virtual int DeInit() = 0;
    virtual int ResetEncoder() = 0;
    virtual int RequestKeyFrame() = 0;
    virtual int UpdateBitRate(unsigned int bit_rate) = 0;
    virtual int UpdateFrameRate(unsigned int fps) = 0;
    virtual int UpdateResolution(QXS_VIDEO_SIZE_TYPE size) = 0;
    virtual int UpdateGopLen(unsigned int gop) = 0;
    virtual int UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE mode, unsigned int slice_len) = 0;
    virtual int UpdateProfile(QXS_VIDEO_ENCODING_PROFILE profile) = 0;
    virtual int UpdateQP(unsigned int min_qp, unsigned int max_qp) = 0;
    virtual int UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN source) = 0;
    virtual int UpdatePairAction(const QxsBrotherActionInfo& action) = 0;
    // Takes up to `max` encoded frames; the caller owns their bytes and gives
    // each back with ReturnEncodedDataBuffer.
    virtual int GetEncodedDataBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long wait,
                                     unsigned long& count) = 0;
    virtual int GetEncodedDataBuffer(QxsEncodingBuffer& buffer) = 0;
    virtual int ReturnEncodedDataBuffer(const QxsEncodingBuffer& buffer) = 0;
    virtual int Encoding(const webrtc::I420VideoFrame& frame);
    virtual unsigned int GetCurrentFrameRate() const = 0;
    virtual unsigned int GetCurrentBitRate() const = 0;
    virtual QXS_VIDEO_SIZE_TYPE GetCurrentResolution() const = 0;
    virtual QXS_VIDEO_SIZE_TYPE GetRealFixSize() const = 0;
    virtual unsigned int GetSliceUnitSize() const = 0;
    virtual QXS_VIDEO_ENCODING_PROFILE GetProfileId() const = 0;
    virtual QXS_VIDEO_CODEC_TYPE GetCodecType() const = 0;
    virtual QxsEncodingParam GetEncodeParams() const = 0;
    virtual bool IsEncodeStarted() const = 0;
    virtual bool IsMultiSliceMode() const = 0;
};

// Keeps an encoder's current parameters and answers the getters from them.
class VCODEC_API QxsUnifiedEncoderBase : public IQxsEncoder
{
public:
    int UpdatePairAction(const QxsBrotherActionInfo& action) override;
    unsigned int GetCurrentFrameRate() const override { return m_stParam.m_uiFrameRate; }
    unsigned int GetCurrentBitRate() const override { return m_stParam.m_uiBitRate; }
    QXS_VIDEO_SIZE_TYPE GetCurrentResolution() const override { return m_stParam.m_stVideoSize; }
    QXS_VIDEO_SIZE_TYPE GetRealFixSize() const override { return m_stParam.m_stVideoSize; }
    unsigned int GetSliceUnitSize() const override { return m_stParam.m_uiMaxSliceLen; }
    QXS_VIDEO_ENCODING_PROFILE GetProfileId() const override { return m_stParam.m_enProfile; }
    QXS_VIDEO_CODEC_TYPE GetCodecType() const override { return m_stParam.m_enCodecType; }
    QxsEncodingParam GetEncodeParams() const override { return m_stParam; }
    bool IsMultiSliceMode() const override { return m_stParam.m_enPacketizedMode == QXS_PACKETIZED_SINGLE_NAL; }

protected:
    QxsEncodingParam m_stParam;
};

class VCODEC_API IQxsUnifiedEncoderFactory
{
public:
    // H.263 for codecs 1 and 2, JPEG pictures for codec 5, H.264 for every other
    // codec.
    static int Create(IQxsEncoder*& out, QXS_VIDEO_CODEC_TYPE codec);
    // Owners call DeInit first.
    static int Destroy(IQxsEncoder*& encoder);
};

class VCODEC_API QxsLocalIpGetter
{
public:
    // Leaves the string as it is.
    static int GetLocalIpAddrStr(std::string& address);
};
