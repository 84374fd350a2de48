#include "QxsNetPingRequest.h"

#include "QxsAppMsg.h"
#include "QxsPrivatePacket.h"
#include "QxsSenderEndpointBase.h"

void QxsNetPingRequest::Ping(unsigned long long interval, long long now, QxsSenderEndpointBase* endpoint)
{
    if (!CouldPing(interval, now))
        return;
    COM_ASSERTE_RETURN(endpoint != nullptr, );
    COM_TRACE(MTRACE_LEVEL_DEBUG, "[PING]:Ping, interval=" << interval);

    QxsPingRequestSt body;
    body.SetInfo(static_cast<unsigned int>(now), static_cast<unsigned int>(m_ulPingValue));
    QxsPingRequestInbandMsg msg(body);
    const int len = static_cast<int>(msg.GetLength());

    std::unique_ptr<QxsRtpPacket> packet = QxsMakePrivatePacket(now, len);
    packet->set_sequence_number(m_usSequ++);

    ComBufferBlockWrapper block(packet->get_payload_ptr(), static_cast<unsigned long>(len));
    const int res = msg.Encode(block);
    COM_ASSERTE_RETURN(res == 0, );
    packet->set_payload_size(len);
    endpoint->OnPrivatePayloadToSend(*packet);
    m_llLastPingMs = now;
}
