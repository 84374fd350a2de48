// The H.264 encoder: one Annex-B access unit per input frame from x264, tuned
// for low-latency real-time video (no B-frames, zero-latency tuning, average
// bit rate with a short VBV buffer, key frames only on request). Frames pass
// the image-processing module first and are dropped while the output
// overspends its budget.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "QxsEncoderRateFilter.h"
#include "QxsSoftEncoderBase.h"

extern "C" {
#include <x264.h>
}

class QxsSoftEncoder : public QxsSoftEncoderBase
{
public:
    QxsSoftEncoder();
    ~QxsSoftEncoder() override;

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
    bool ProcessVideo(const webrtc::I420VideoFrame& in, const webrtc::I420VideoFrame*& out) override;

    static int BuildX264Params(const QxsEncodingParam& param, x264_param_t& out);
    static void logCallbackX264(void* priv, int level, const char* format, va_list args);

    // What the encoder runs with, for tests and diagnostics.
    bool GetX264Params(x264_param_t& out);
    bool IsCodecOpen();
    unsigned long long GetInputFrameRate();
    const LayeredVirtualBucketFilter& Filter() const { return m_Filter; }

private:
    int InitSoftEncoder(const QxsEncodingParam& param);
    void DeinitSoftEncoder();
    void SetTargetResolution(const QXS_VIDEO_SIZE_TYPE& size, unsigned int fps);
    void ApplyOptionsToEncoder(bool reopen);
    // The quantiser of the first picture after an open (X264_QP_AUTO - 1:
    // x264's own choice).
    static int FirstPictureQp(const x264_param_t& x);
    void FollowArrivalRate();
    // x264 spends its rate over its nominal frame rate: fewer frames than
    // that (a camera or a machine too busy for it) would leave the rate
    // unspent. The rate x264 is given is the target over the frames that
    // really reach it (`FrameSpacing()`), up to twice the target.
    void FollowFrameSpacing(int64_t now);
    double FrameSpacing() const;
    void SetX264Rate(unsigned int rate);
    bool FrameFitsEncoder(const webrtc::I420VideoFrame& frame) const;

    struct X264EncoderClose
    {
        void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
    };

    CMyMutex m_CodecLock;
    // Open from Init to DeInit, reopened when a change needs it; under the
    // codec lock.
    std::unique_ptr<x264_t, X264EncoderClose> m_pEncoder;
    std::unique_ptr<x264_param_t> _x264_params;
    std::unique_ptr<x264_picture_t> _enc_pic;
    // Set from the work thread without the codec lock, consumed under it.
    std::atomic<bool> m_bKeyFrameRequest{false};
    RateStatis m_InputRate{1000};
    LayeredVirtualBucketFilter m_Filter{0, 0, 0.1f};
    int64_t m_llLastPts = -1;
    // The mean time between the frames that reach x264, ms (0: not known),
    // when the last came, and the rate x264 was last given; under the codec
    // lock.
    double m_dFrameSpacingMs = 0;
    int64_t m_llLastFrameMs = -1;
    unsigned int m_uiX264Rate = 0;
};
