// The control events a sender endpoint queues for its encoder's work thread:
// each carries a copy of the option's record and, on the work thread, hands
// it to the endpoint's handler.
#pragma once

#include "QxsAppMsg.h"
#include "QxsEncoderEvent.h"
#include "QxsSenderEndpointBase.h"

template <unsigned long long Type, class Record, void (QxsSenderEndpointBase::*Handler)(const Record&)>
class QxsEndptRecordEvent : public IQxsEncoderEvent
{
public:
    QxsEndptRecordEvent(QxsSenderEndpointBase* endpoint, const Record& record)
        : IQxsEncoderEvent(Type, nullptr, endpoint), m_Record(record)
    {
    }
    void OnEventFire() override
    {
        COM_ASSERTE_RETURN(m_pEndpoint != nullptr, ); // "m_SendEndptPtr != NULL"
        (m_pEndpoint->*Handler)(m_Record);
    }

private:
    Record m_Record;
};

using QxsNetStatisEvent = QxsEndptRecordEvent<8, QxsNetStatInfo, &QxsSenderEndpointBase::UpdateNetStatisByWorkThread>;
using QxsVoiceReportEvent =
    QxsEndptRecordEvent<18, QxsVoiceReportInfo, &QxsSenderEndpointBase::UpdateVoiceReportByWorkThread>;
using QxsPictureLossEvent =
    QxsEndptRecordEvent<19, unsigned long long, &QxsSenderEndpointBase::UpdatePictureLossByWorkThread>;
using QxsUpdateBitRateEvent =
    QxsEndptRecordEvent<10, QxsUpdateBitRateInfo, &QxsSenderEndpointBase::UpdateBitRateByWorkThread>;
using QxsUpdateVideoSizeEvent =
    QxsEndptRecordEvent<11, QXS_VIDEO_SIZE_TYPE, &QxsSenderEndpointBase::UpdateVideoSizeByWorkThread>;
using QxsNetMonitorFeedbackEvent =
    QxsEndptRecordEvent<15, QxsAppNetFeedbackInfo, &QxsSenderEndpointBase::UpdateNetMonitorFeedback>;
using QxsLossEventInfoEvent =
    QxsEndptRecordEvent<16, QxsAppLossEventInfo, &QxsSenderEndpointBase::UpdateLossEventInfo>;
using QxsUpdateCodecParamsEvent =
    QxsEndptRecordEvent<17, QxsSetInterCodecParasInfo, &QxsSenderEndpointBase::UpdateCodecParas>;

class QxsRequestKeyFrameEvent : public IQxsEncoderEvent
{
public:
    explicit QxsRequestKeyFrameEvent(QxsSenderEndpointBase* endpoint) : IQxsEncoderEvent(13, nullptr, endpoint) {}
    void OnEventFire() override
    {
        COM_ASSERTE_RETURN(m_pEndpoint != nullptr, );
        m_pEndpoint->RequestKeyFrameByWorkThread();
    }
};

class QxsRemoteBandWidthNotification : public IQxsEncoderEvent
{
public:
    QxsRemoteBandWidthNotification(QxsSenderEndpointBase* endpoint, unsigned long long rate)
        : IQxsEncoderEvent(14, nullptr, endpoint), m_ulRate(rate)
    {
    }
    void OnEventFire() override
    {
        COM_ASSERTE_RETURN(m_pEndpoint != nullptr, );
        m_pEndpoint->UpdateRemEstimateRateByWorkThread(m_ulRate);
    }

private:
    unsigned long long m_ulRate;
};
