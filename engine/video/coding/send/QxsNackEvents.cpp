#include "QxsNackEvents.h"

#include <algorithm>

#include "QxsSenderEndpointBase.h"

void QxsNackListIndicationEvent::OnEventFire()
{
    COM_ASSERTE_RETURN(m_pEndpoint != nullptr, );
    const unsigned int count = std::min<unsigned int>(m_Msg.GetCount(), QxsNSDNackSequsMsg::MAX_ENT_NUM);
    if (count == 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:OnEventFire, sequnum=0");
    const unsigned short* lost = m_Msg.GetLostSequs();
    m_pEndpoint->UpdateNackSequs(std::vector<unsigned short>(lost, lost + count));
}

QxsNackArrayExEvent::QxsNackArrayExEvent(QxsSenderEndpointBase* endpoint, const unsigned short* sequs,
                                         unsigned long count)
    : IQxsEncoderEvent(kType, nullptr, endpoint)
{
    if (count < 1 || count > kMaxNumbers || sequs == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:QxsNackArrayExEvent, array_num=" << count);
        return;
    }
    m_Sequs.assign(sequs, sequs + count);
}

void QxsNackArrayExEvent::OnEventFire()
{
    COM_ASSERTE_RETURN(m_pEndpoint != nullptr, );
    m_pEndpoint->UpdateNackSequs(m_Sequs);
}
