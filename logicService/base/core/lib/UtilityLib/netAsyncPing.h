#pragma once
// Asynchronous ICMP diagnostics on a message thread: a pinger that probes
// once a second and a traceroute that raises the time-to-live hop by hop.
// Replies arrive through the socket select thread, time-outs through thread
// timers; both report through their result signal on their own thread.
#include "_chHandlerHelper.h"
#include "_chThread.h"
#include "netIcmp.h"

#include <cstdint>

// Result codes of the pinger's signal.
enum
{
    PING_REPLY = 0,       // an echo reply arrived
    PING_TIMEOUT = 1,     // no answer within the interval, or time exceeded
    PING_DONE = 2,        // every probe sent and the last interval passed
    PING_UNREACHABLE = 3, // destination unreachable
};

class AsyncPinger : public chMessageHandler
{
public:
    AsyncPinger() = default;
    ~AsyncPinger() override;

    // False when the first probe could not be sent (no ICMP socket, bad address).
    bool StartPing(const chConstStringT<char>& strAddress, int nCount);
    void StopPing();
    bool OnReceivePacket(msgObject& objMessage);
    bool OnSendPacket(msgObject& objMessage);
    bool SendPacket();

    icmpSocket m_objSocket;
    int m_nTimeToLive = -1;
    int m_nRoundTrip = -1;
    chSignal m_signalResult;
    chThreadTimer m_timerSend;
    uint64_t m_tickSend = 0;
    bool m_bAnswered = false;
    int m_nCount = 0;

private:
    bool m_bReadConnected = false;
};

// Result codes of the traceroute's signal.
enum
{
    TRACE_ANSWER = 0,  // the current probe was answered (reply, time exceeded, unreachable)
    TRACE_TIMEOUT = 1, // no answer within 3000 ms
    TRACE_DONE = 2,    // the trace is finished
};

class AsyncTraceroute : public chMessageHandler
{
public:
    enum
    {
        probeTimeoutMs = 3000,
    };

    AsyncTraceroute() = default;
    ~AsyncTraceroute() override;

    bool StartTrace(const chConstStringT<char>& strAddress, int nMaxHop, int nProbesPerHop);
    void StopTrace();
    bool OnReceivePacket(msgObject& objMessage);
    bool OnRecevTimeout(msgObject& objMessage);
    bool OnSendPacket(msgObject& objMessage);
    bool SendPacket();

    icmpSocket m_objSocket;
    int m_nTimeToLive = 0;
    chReferenceStringT<char> m_strLastHop;
    int m_nRoundTrip = -1;
    chSignal m_signalResult;
    chThreadTimer m_timerProbe;
    uint64_t m_tickSend = 0;
    int m_nMaxHop = 0;
    int m_nProbe = 0;
    int m_nProbesPerHop = 0;
    chReferenceStringT<char> m_strTarget;

private:
    bool m_bReadConnected = false;
};
