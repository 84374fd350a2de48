#include "QxsHdmComFuns.h"

#include "QxsComOption.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsThresholdRateGetter.h"
#include "com_trace.h"

namespace
{
bool IsH263(QXS_VIDEO_CODEC_TYPE codec)
{
    return codec == QXS_VIDEO_CODEC_H263 || codec == QXS_VIDEO_CODEC_H263P;
}
} // namespace

int QxsHdmComFuns::EncodeSizeBitRateTradeOff(unsigned long long outgoing, const QxsVideoCodecInfo& info,
                                             const QxsPolicyContext& ctx, QXS_VIDEO_SIZE_TYPE& size,
                                             unsigned long long& rate, QXS_VIDEO_FRAMERATE_TYPE& type)
{
    size = info.m_stVideoSize;
    rate = info.m_ulBitRate;
    type = info.m_enFrameRate;
    if (!IsVideoSizeSupportedByCodec(size, info.m_enCodecType))
    {
        COM_TRACE(MTRACE_LEVEL_WARNING, "[EEVT]:EncodeSizeBitRateTradeOff, size="
                                            << size.Packed() << ", codec=" << static_cast<int>(info.m_enCodecType));
        size = ResolutionMatchCodec(info.m_enCodecType, size);
    }
    if (info.m_ulBitRate == 0 && outgoing != 0)
    {
        rate = QxsThresholdRateGetter::GetDefaultBandWidthBySize(size, info.m_enFrameRate);
        return 0;
    }
    QxsNetAdpterPolicyWrapper policy(ctx);
    policy.SizeBitRateTradeOff(info, rate, size, type);
    return 0;
}

void QxsHdmComFuns::UpdateByTargetBitRate(const QxsVideoCodecInfo& info, const QxsPolicyContext& ctx,
                                          QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE& type)
{
    size = info.m_stVideoSize;
    type = info.m_enFrameRate;
    unsigned long long rate = info.m_ulBitRate;
    QxsNetAdpterPolicyWrapper policy(ctx);
    policy.SizeBitRateTradeOff(info, rate, size, type);
}

bool QxsHdmComFuns::IsVideoSizeSupportedByCodec(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec)
{
    if (!IsH263(codec))
        return true;
    return size == VS_VAL_4CIF || size == VS_VAL_CIF;
}

QXS_VIDEO_SIZE_TYPE QxsHdmComFuns::ResolutionMatchCodec(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE& size)
{
    if (!IsH263(codec) || IsVideoSizeSupportedByCodec(size, codec))
        return size;
    return QxsSizeOpt::MoreThan(size, VS_VAL_4CIF) ? VS_VAL_4CIF : VS_VAL_CIF;
}

QXS_VIDEO_ENCODER_LAYER_TYPE QxsHdmComFuns::VideoSizeToEncoderLayer(const QXS_VIDEO_SIZE_TYPE& size,
                                                                    QXS_VIDEO_STREAM_PATTERN pattern)
{
    if (pattern == VSP_CONTENT_VIDEO)
        return QXS_VIDEO_ENCODER_LAYER_0;
    return QxsSizeToEncodeLayer::BySize(size);
}

QXS_VIDEO_SIZE_TYPE QxsHdmComFuns::GetMaxSizeByEncodeLayer(QXS_VIDEO_ENCODER_LAYER_TYPE layer)
{
    return QxsSizeToEncodeLayer::GetMaxSizeByEncoderLayer(layer);
}

QXS_VIDEO_FRAMERATE_TYPE QxsHdmComFuns::GetCurrentMaxFrameRate(const QXS_VIDEO_SIZE_TYPE& cfg_size,
                                                               QXS_VIDEO_FRAMERATE_TYPE tar_fr,
                                                               const QXS_VIDEO_SIZE_TYPE& cur_size)
{
    COM_ASSERTE_RETURN(tar_fr < FR_MAX, FR_30);
    const unsigned long long pvs_curr = QxsSizeOpt::Area(cur_size);
    COM_ASSERTE_RETURN(pvs_curr != 0, tar_fr);
    const float fps = static_cast<float>(m_sFrameRateArray[tar_fr]) * static_cast<float>(QxsSizeOpt::Area(cfg_size)) /
                      static_cast<float>(pvs_curr);
    const QXS_VIDEO_FRAMERATE_TYPE result = QxsFrameRateCast::FrameRateType(static_cast<unsigned long>(fps));
    if (result == FR_60 && tar_fr != FR_60)
        return FR_30;
    return result;
}
