// The encoder instance of each encoder layer, as a sender endpoint reaches it.
#pragma once

#include "IQxsEncodeInterface.h"
#include "QxsCodingTrace.h"
#include "com_ref_count.h"

class QxsEncodePtrProvider
{
public:
    static constexpr unsigned long kLayerCount = 1;

    void AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE layer, const CRefCountAutoPtr<IQxsEncodeInterface>& encoder);
    void GetEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE layer, CRefCountAutoPtr<IQxsEncodeInterface>& out) const;
    void SwitchEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE current, bool downgrade,
                          CRefCountAutoPtr<IQxsEncodeInterface>& out, bool& switched,
                          QXS_VIDEO_ENCODER_LAYER_TYPE& target) const;
    void Reset();
    unsigned long long Items() const { return m_ulItems; }

private:
    CRefCountAutoPtr<IQxsEncodeInterface> m_Encoders[kLayerCount];
    unsigned long long m_ulItems = 0;
    QxsTraceId m_TraceId;
};
