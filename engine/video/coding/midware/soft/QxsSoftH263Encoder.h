// The H.263 encoder over libavcodec: one picture bitstream per input frame.
// Codec 1 encodes baseline H.263 (the five standard sizes), codec 2 H.263+
// (RFC 4629; any size in steps of 4). Codec 5 makes a JPEG picture of each
// frame (the still-image coder).
#pragma once

#include <atomic>
#include <cstdint>

#include "QxsSoftEncoderBase.h"

struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;
namespace webrtc
{
struct AvCodecLibrary;
}

class QxsSoftH263Encoder : public QxsSoftEncoderBase
{
public:
    QxsSoftH263Encoder();
    ~QxsSoftH263Encoder() override;

    int Init(const QxsEncodingParam& param) override;
    int DeInit() override;
    int ResetEncoder() override;
    int RequestKeyFrame() override;
    int UpdateBitRate(unsigned int bit_rate) override;
    int UpdateFrameRate(unsigned int fps) override;
    int UpdateResolution(QXS_VIDEO_SIZE_TYPE size) override;
    int UpdateGopLen(unsigned int gop) override;
    int UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE mode, unsigned int slice_len) override;
    int UpdateProfile(QXS_VIDEO_ENCODING_PROFILE profile) override;
    int UpdateQP(unsigned int min_qp, unsigned int max_qp) override;
    int UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN source) override;
    int Encoding(const webrtc::I420VideoFrame& frame) override;

    // What the open context runs with, for tests and diagnostics: false when
    // no context is open.
    struct ContextInfo
    {
        long long bit_rate;
        int bit_rate_tolerance;
        int gop_size;
        int width;
        int height;
        int time_base_num;
        int time_base_den;
    };
    bool GetContextInfo(ContextInfo& out);

private:
    int InitContext();
    void DeinitContext();
    void SetProcessParam(unsigned int fps);

    CMyMutex m_CodecLock;
    const webrtc::AvCodecLibrary* m_pAv = nullptr; // set by Init when the codec library opened
    AVCodecContext* m_context = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    const AVCodec* m_pCodec = nullptr;
    std::atomic<bool> m_bKeyFrameRequest{false};
    int64_t m_llNextPts = 0;
};
