#include "netAsyncPing.h"

#include "_chMisc.h"
#include "zizSelectThread.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
constexpr int ICMP_ECHOREPLY_TYPE = 0;
constexpr int ICMP_UNREACH_TYPE = 3;
constexpr int pingIntervalMs = 1000;

int elapsedSince(uint64_t tickStart)
{
    return (int)(zizGetTickCount() - tickStart);
}

// Registers the socket's replies for the handler's method; false without a socket.
bool connectReplies(icmpSocket& objSocket, chMessageHandler* pHandler, msgMethod method)
{
    return objSocket.IsValidSocket() && msgConnectReadEvent((int)objSocket, pHandler, method, false);
}

void disconnectReplies(icmpSocket& objSocket, bool& bConnected)
{
    if (bConnected)
        msgDisconnectReadEvent((int)objSocket);
    bConnected = false;
    objSocket.DestroySocket();
}
} // namespace

// ---------------------------------------------------------------- pinger

AsyncPinger::~AsyncPinger()
{
    StopPing();
}

bool AsyncPinger::StartPing(const chConstStringT<char>& strAddress, int nCount)
{
    StopPing();
    hostCurrentTask();
    // A failed creation shows up as a failed first send.
    icmpCreateForAddress(m_objSocket, strAddress);
    m_nCount = nCount;
    m_bReadConnected =
        connectReplies(m_objSocket, this, static_cast<msgMethod>(&AsyncPinger::OnReceivePacket));
    m_timerSend.SetTimer(pingIntervalMs, this, static_cast<msgMethod>(&AsyncPinger::OnSendPacket));
    m_bAnswered = false;
    if (SendPacket())
        return true;
    // Nothing keeps running behind a start that failed.
    StopPing();
    return false;
}

void AsyncPinger::StopPing()
{
    m_timerSend.KillTimer();
    disconnectReplies(m_objSocket, m_bReadConnected);
}

bool AsyncPinger::SendPacket()
{
    m_tickSend = zizGetTickCount();
    return m_objSocket.Send();
}

bool AsyncPinger::OnReceivePacket(msgObject&)
{
    if (!m_objSocket.Receive(1))
        return true;
    m_nTimeToLive = m_objSocket.lastTimeToLive();
    m_nRoundTrip = elapsedSince(m_tickSend);
    const int nType = m_objSocket.lastIcmpType();
    const unsigned long uCode = nType == ICMP_ECHOREPLY_TYPE ? PING_REPLY
                                : nType == ICMP_UNREACH_TYPE ? PING_UNREACHABLE
                                                             : PING_TIMEOUT;
    m_signalResult.emitSignal(uCode, 0, 0, nullptr);
    m_bAnswered = true;
    return true;
}

bool AsyncPinger::OnSendPacket(msgObject&)
{
    if (m_bAnswered)
        m_bAnswered = false;
    else
        m_signalResult.emitSignal(PING_TIMEOUT, 0, 0, nullptr);
    if (m_objSocket.packetsSent() == m_nCount)
    {
        m_signalResult.emitSignal(PING_DONE, 0, 0, nullptr);
        m_timerSend.KillTimer();
    }
    else
        SendPacket();
    return true;
}

// ------------------------------------------------------------ traceroute

AsyncTraceroute::~AsyncTraceroute()
{
    StopTrace();
}

bool AsyncTraceroute::StartTrace(const chConstStringT<char>& strAddress, int nMaxHop, int nProbesPerHop)
{
    StopTrace();
    hostCurrentTask();
    m_strTarget = strAddress;
    icmpCreateForAddress(m_objSocket, strAddress);
    m_bReadConnected =
        connectReplies(m_objSocket, this, static_cast<msgMethod>(&AsyncTraceroute::OnReceivePacket));
    m_nTimeToLive = 1;
    m_nProbe = 1;
    m_nMaxHop = nMaxHop;
    m_nProbesPerHop = nProbesPerHop;
    m_strLastHop = chConstStringT<char>("");
    if (SendPacket())
        return true;
    StopTrace();
    return false;
}

void AsyncTraceroute::StopTrace()
{
    disconnectReplies(m_objSocket, m_bReadConnected);
    if (m_timerProbe.IsTimerRuning())
        m_timerProbe.KillTimer();
}

bool AsyncTraceroute::SendPacket()
{
    // The finish test comes before the step to the next hop.
    if (m_nTimeToLive > m_nMaxHop || (m_strLastHop == chConstStringT<char>(m_strTarget) && m_nProbe > m_nProbesPerHop))
    {
        m_signalResult.emitSignal(TRACE_DONE, 0, 0, nullptr);
        if (m_timerProbe.IsTimerRuning())
            m_timerProbe.KillTimer();
        return true;
    }
    if (m_nProbe > m_nProbesPerHop)
    {
        ++m_nTimeToLive;
        m_nProbe = 1;
    }
    else
        ++m_nProbe;
    if (m_objSocket.IsValidSocket())
        setsockopt((int)m_objSocket, IPPROTO_IP, IP_TTL, &m_nTimeToLive, sizeof(m_nTimeToLive));
    m_timerProbe.SingleShot(probeTimeoutMs, this, static_cast<msgMethod>(&AsyncTraceroute::OnRecevTimeout));
    m_tickSend = zizGetTickCount();
    return m_objSocket.Send();
}

bool AsyncTraceroute::OnReceivePacket(msgObject&)
{
    if (!m_objSocket.Receive(3))
        return true;
    m_nRoundTrip = elapsedSince(m_tickSend);
    m_strLastHop = toString(m_objSocket.lastSource());
    if (m_timerProbe.IsTimerRuning())
        m_timerProbe.KillTimer();
    m_signalResult.emitSignal(TRACE_ANSWER, 0, 0, nullptr);
    SendPacket();
    return true;
}

bool AsyncTraceroute::OnRecevTimeout(msgObject&)
{
    m_signalResult.emitSignal(TRACE_TIMEOUT, 0, 0, nullptr);
    SendPacket();
    return true;
}

bool AsyncTraceroute::OnSendPacket(msgObject&)
{
    SendPacket();
    return true;
}
