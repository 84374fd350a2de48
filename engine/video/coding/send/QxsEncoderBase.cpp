#include "QxsEncoderBase.h"

#include <algorithm>

// ---- QxsEncodePtrProvider ----

void QxsEncodePtrProvider::AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                         const CRefCountAutoPtr<IQxsEncodeInterface>& encoder)
{
    if (encoder.GetPtr() == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddEncAutoPtr, ptr=null");
        return;
    }
    if (static_cast<unsigned long>(layer) < kLayerCount)
    {
        m_Encoders[layer] = encoder;
        ++m_ulItems;
    }
}

void QxsEncodePtrProvider::GetEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                         CRefCountAutoPtr<IQxsEncodeInterface>& out) const
{
    out = nullptr;
    if (static_cast<unsigned long>(layer) < kLayerCount)
    {
        out = m_Encoders[layer];
    }
}

void QxsEncodePtrProvider::SwitchEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_TYPE current, bool downgrade,
                                            CRefCountAutoPtr<IQxsEncodeInterface>& out, bool& switched,
                                            QXS_VIDEO_ENCODER_LAYER_TYPE& target) const
{
    out = nullptr;
    switched = false;
    target = QXS_VIDEO_ENCODER_LAYER_0;
    const unsigned long cur = static_cast<unsigned long>(current);
    if (cur >= kLayerCount)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:SwitchEncAutoPtr, currlayer=" << cur);
        return;
    }
    const bool valid = downgrade ? cur + 1 < kLayerCount : cur > 0;
    if (!valid)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCBASE]:SwitchEncAutoPtr, currlayer="
                                               << cur << ", downgrade=" << (downgrade ? 1 : 0) << ", items=" << m_ulItems);
        return;
    }
    const unsigned long next = downgrade ? cur + 1 : cur - 1;
    switched = true;
    target = static_cast<QXS_VIDEO_ENCODER_LAYER_TYPE>(next);
    out = m_Encoders[next];
}

void QxsEncodePtrProvider::Reset()
{
    for (auto& e : m_Encoders)
    {
        e = nullptr;
    }
    m_ulItems = 0;
}

// ---- QxsEncoderBase ----

QxsEncoderBase::QxsEncoderBase() : m_pEndptAdded(webrtc::EventWrapper::Create()) {}

QxsEncoderBase::~QxsEncoderBase() = default;

int QxsEncoderBase::AddCodingSender(IQxsEncodingCallBack* callback, const QxsVideoStreamInfo& stream,
                                    const QxsVideoCodecInfo& codec, IQxsCodingSenderInterface*& out,
                                    const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                    const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                                    const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp)
{
    out = nullptr;
    if (callback == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddCodingSender, cbptr=null");
        return -1;
    }
    if (payloads.m_ulSetNums == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddCodingSender, ptsets=0");
        return -1;
    }
    bool first = false;
    unsigned char fec_pt = 0;
    {
        PattAutoLock<CMyMutex> lock(m_EndptMutex);
        first = m_Endpts.empty();
        QxsSenderEndpointBase* endpoint = CreateSenderEndpoint(callback);
        if (endpoint == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddCodingSender, create failed");
            return -1;
        }
        if (endpoint->Init(codec, stream, encoders, layer, priv, payloads, restore, rtcp) != 0)
        {
            delete endpoint;
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddCodingSender, init failed");
            return -1;
        }
        m_EventQueue.PostEvent(new QxsAddNewEndptEvent(this, endpoint, !first));
        if (codec.m_ucFecPayloadType != 0)
        {
            m_ucFecPayloadType = codec.m_ucFecPayloadType;
        }
        fec_pt = m_ucFecPayloadType;
        out = endpoint;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[ENCBASE]:AddCodingSender, fectp=" << static_cast<unsigned int>(fec_pt) << ", isnew=" << (first ? 1 : 0));
    if (first)
    {
        // Advisory: the endpoint stays queued even when the work thread is late.
        const int res = m_pEndptAdded ? m_pEndptAdded->Wait(1000) : webrtc::kEventError;
        if (res != webrtc::kEventSignaled)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddCodingSender, waitres=" << res);
        }
    }
    else
    {
        m_EventQueue.PostEvent(new QxsUpdateEncodeParamsEvent(this));
    }
    return 0;
}

int QxsEncoderBase::RemoveCodingSender(IQxsCodingSenderInterface*& sender)
{
    if (sender == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:RemoveCodingSender, inst=null");
        return -1;
    }
    bool remain = false;
    unsigned char fec_pt = 0;
    {
        PattAutoLock<CMyMutex> lock(m_EndptMutex);
        const bool listed = RemoveEndptWithoutMutex(sender) == 0;
        remain = !m_Endpts.empty();
        const bool pending = m_EventQueue.RemoveEndptInEvents(sender) == 0;
        if (!listed && !pending)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCBASE]:RemoveCodingSender, not found");
            return -1;
        }
        if (!HasFecEndptsWithoutMutex())
        {
            m_ucFecPayloadType = 0;
        }
        fec_pt = m_ucFecPayloadType;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCBASE]:RemoveCodingSender, fecpt=" << static_cast<unsigned int>(fec_pt));
    if (remain)
    {
        m_EventQueue.PostEvent(new QxsUpdateEncodeParamsEvent(this));
    }
    if (m_pEndptAdded)
    {
        m_pEndptAdded->Reset();
    }
    return 0;
}

bool QxsEncoderBase::IsEndptExisted(QxsSenderEndpointBase* endpoint) const
{
    return EndptExistedPrivate(endpoint);
}

int QxsEncoderBase::UpdateSendEndpt(QxsSenderEndpointBase* endpoint)
{
    return m_EventQueue.PostEvent(new QxsEndptSwitchRecvEvent(this, endpoint));
}

int QxsEncoderBase::TriggerEncoderSwitch(QXS_VIDEO_ENCODER_LAYER_TYPE layer, QxsSenderEndpointBase* endpoint)
{
    return m_EventQueue.PostEvent(new QxsTriggerSwitchEncoderEvent(this, endpoint, layer));
}

int QxsEncoderBase::UpdateBrotherAction(const QxsBrotherActionInfo& action)
{
    return m_EventQueue.PostEvent(new QxsBrotherActionEvent(this, action));
}

int QxsEncoderBase::AddEndptWithoutMutex(QxsSenderEndpointBase* endpoint)
{
    if (endpoint == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddEndptWithoutMutex, endpt=null");
        return -1;
    }
    if (EndptExistedPrivate(endpoint))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCBASE]:AddEndptWithoutMutex, endpt existed");
        return -1;
    }
    m_Endpts.push_back(endpoint);
    return 0;
}

int QxsEncoderBase::RemoveEndptWithoutMutex(IQxsCodingSenderInterface* sender)
{
    for (auto it = m_Endpts.begin(); it != m_Endpts.end(); ++it)
    {
        if (static_cast<IQxsCodingSenderInterface*>(*it) == sender)
        {
            m_Endpts.erase(it);
            return 0;
        }
    }
    return -1;
}

bool QxsEncoderBase::EndptExistedPrivate(QxsSenderEndpointBase* endpoint) const
{
    COM_ASSERTE_RETURN(endpoint != NULL, false);
    return std::find(m_Endpts.begin(), m_Endpts.end(), endpoint) != m_Endpts.end();
}

bool QxsEncoderBase::HasFecEndptsWithoutMutex() const
{
    return std::any_of(m_Endpts.begin(), m_Endpts.end(), [](QxsSenderEndpointBase* e) { return e->FecEnabled(); });
}

void QxsEncoderBase::ClearRecvEnpts()
{
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        e->DeInit();
        delete e;
    }
    m_Endpts.clear();
}

void QxsEncoderBase::NotifyEndptAdded()
{
    if (m_pEndptAdded)
    {
        m_pEndptAdded->Set();
    }
}

unsigned char QxsEncoderBase::GetFecPayloadType()
{
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    return m_ucFecPayloadType;
}

size_t QxsEncoderBase::EndptCount()
{
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    return m_Endpts.size();
}
