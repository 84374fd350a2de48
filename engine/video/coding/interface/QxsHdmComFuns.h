// The size, bit-rate and frame-rate trade-off the video engine settles before
// it creates a stream's encoder, and the codec and encoder-layer size rules.
#pragma once

#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class VCODEC_API QxsHdmComFuns
{
public:
    // Size, rate and frame rate to start a stream with; always 0.
    static int EncodeSizeBitRateTradeOff(unsigned long long outgoing, const QxsVideoCodecInfo& info,
                                         const QxsPolicyContext& ctx, QXS_VIDEO_SIZE_TYPE& size,
                                         unsigned long long& rate, QXS_VIDEO_FRAMERATE_TYPE& type);
    // Size and frame rate for the configured rate.
    static void UpdateByTargetBitRate(const QxsVideoCodecInfo& info, const QxsPolicyContext& ctx,
                                      QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE& type);
    static bool IsVideoSizeSupportedByCodec(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec);
    static QXS_VIDEO_SIZE_TYPE ResolutionMatchCodec(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE& size);
    static QXS_VIDEO_ENCODER_LAYER_TYPE VideoSizeToEncoderLayer(const QXS_VIDEO_SIZE_TYPE& size,
                                                                QXS_VIDEO_STREAM_PATTERN pattern);
    static QXS_VIDEO_SIZE_TYPE GetMaxSizeByEncodeLayer(QXS_VIDEO_ENCODER_LAYER_TYPE layer);
    // The highest frame rate a smaller current size allows: up to 30, or 60
    // only when 60 was configured.
    static QXS_VIDEO_FRAMERATE_TYPE GetCurrentMaxFrameRate(const QXS_VIDEO_SIZE_TYPE& cfg_size,
                                                           QXS_VIDEO_FRAMERATE_TYPE cfg_type,
                                                           const QXS_VIDEO_SIZE_TYPE& cur_size);
};

class QxsSizeToEncodeLayer
{
public:
    static QXS_VIDEO_ENCODER_LAYER_TYPE BySize(const QXS_VIDEO_SIZE_TYPE&) { return QXS_VIDEO_ENCODER_LAYER_0; }
    static QXS_VIDEO_SIZE_TYPE GetMaxSizeByEncoderLayer(QXS_VIDEO_ENCODER_LAYER_TYPE) { return VS_VAL_1080P; }
};
