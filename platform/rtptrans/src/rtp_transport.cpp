#include "rtp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "com_message_block.h"
#include "webrtc/webrtc_rtp_header.h"

namespace RtpTransportModule
{
bool RtpRtcpParameters::operator==(const RtpRtcpParameters& o) const
{
    return (rtcp_on & 1) == (o.rtcp_on & 1) && (keepalive_on & 1) == (o.keepalive_on & 1) &&
           keepalive_pt == o.keepalive_pt && keepalive_interval == o.keepalive_interval &&
           (option_a & 1) == (o.option_a & 1) && (option_b & 1) == (o.option_b & 1) && rtcp_mode == o.rtcp_mode &&
           option_c == o.option_c && key_request_method == o.key_request_method &&
           (feature_flag & 1) == (o.feature_flag & 1) && context_value == o.context_value;
}

IQxsRtpTransportApi* IQxsRtpTransportApi::CreatRtpTransport()
{
    return new (std::nothrow) rtptrans::RtpTransport();
}

void IQxsRtpTransportApi::DestroyRtpTransport(IQxsRtpTransportApi* transport)
{
    delete static_cast<rtptrans::RtpTransport*>(transport);
}
} // namespace RtpTransportModule

namespace rtptrans
{
using namespace RtpTransportModule;

namespace
{
constexpr size_t kMaxDatagram = 2048;
// How long the peer's media SSRC must have been silent before another one
// from the peer's address is taken as its new stream (a sender restarted):
// longer than the gap between two frames of a slow picture source.
constexpr int64_t kSsrcSilentMs = 500;

bool ParseAddress(const char* text, uint32_t length, uint16_t port, sockaddr_storage& out, socklen_t& outLen)
{
    std::memset(&out, 0, sizeof(out));
    if (!text || length == 0 || length > 64)
        return false;
    const std::string s(text, strnlen(text, length));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, s.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        outLen = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        outLen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
    {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
}

void SetPort(sockaddr_storage& a, uint16_t port)
{
    if (a.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
}

uint16_t PortOf(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

int OpenBound(int family, const QxsAddressInfo& local, uint16_t port)
{
    sockaddr_storage a{};
    socklen_t len = 0;
    if (!ParseAddress(local.m_pIpAddr, local.m_ulIpAddrLen, port, a, len))
    {
        // No local address text: any address of the remote's family.
        a.ss_family = static_cast<sa_family_t>(family);
        SetPort(a, port);
        len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    }
    if (a.ss_family != family)
        return -1;
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void NtpNow(uint32_t& seconds, uint32_t& fraction)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = static_cast<uint32_t>(ts.tv_sec + 2208988800ULL);
    fraction = static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_nsec) << 32) / 1000000000ULL);
}

bool IsRtcpType(uint8_t second)
{
    return second >= 192 && second <= 223; // RFC 5761 demultiplexing
}
} // namespace

RtpTransport::RtpTransport(Clock clock) : m_clock(std::move(clock))
{
    std::random_device rd;
    m_localSsrc = rd();
    m_keepAliveSsrc = m_localSsrc ^ 0x5a5a5a5a;
    m_keepAliveSeq = static_cast<uint16_t>(rd());
}

RtpTransport::~RtpTransport()
{
    Stop();
    CloseSockets();
}

int64_t RtpTransport::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RtpTransport::CloseSockets()
{
    if (m_rtcpFd >= 0 && m_rtcpFd != m_rtpFd)
        close(m_rtcpFd);
    if (m_rtpFd >= 0)
        close(m_rtpFd);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_rtpFd = m_rtcpFd = m_wakeFd = -1;
}

int32_t RtpTransport::Init(uint64_t streamId, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                           const QxsAddressMultiplexInfo& mux, const QxsStreamEncryptInfo& srtp,
                           const RtpRtcpParameters& params)
{
    (void)mux; // one stream per socket pair; the multiplex identifiers need no action here
    CheckedLock guard(m_lock);
    if (m_bInited)
        return -1;
    socklen_t len = 0;
    if (!ParseAddress(remote.m_pIpAddr, remote.m_ulIpAddrLen, remote.m_usRtpPort, m_remoteRtp, len) ||
        remote.m_usRtpPort == 0)
        return -1;
    m_remoteLen = len;
    m_remoteRtcp = m_remoteRtp;
    SetPort(m_remoteRtcp, remote.m_usRtcpPort ? remote.m_usRtcpPort : static_cast<uint16_t>(remote.m_usRtpPort + 1));

    if (srtp.m_bEnabled)
    {
        // Both directions or none, and both of one kind: a half-protected
        // stream is refused.
        const bool cbcSend = srtp.m_enSendSuite == QXS_H235_AES128_CBC;
        const bool cbcRecv = srtp.m_enRecvSuite == QXS_H235_AES128_CBC;
        const bool ok =
            cbcSend != cbcRecv ? false
            : cbcSend          ? m_cbcSend.Init(srtp.m_pSendKey, srtp.m_ulSendKeyLen) &&
                            m_cbcRecv.Init(srtp.m_pRecvKey, srtp.m_ulRecvKeyLen)
                      : m_srtpSend.Init(srtp.m_enSendSuite, srtp.m_pSendKey, srtp.m_ulSendKeyLen, true) &&
                            m_srtpRecv.Init(srtp.m_enRecvSuite, srtp.m_pRecvKey, srtp.m_ulRecvKeyLen, false);
        if (!ok)
        {
            m_srtpSend.Reset();
            m_srtpRecv.Reset();
            m_cbcSend.Reset();
            m_cbcRecv.Reset();
            return -1;
        }
        m_bSrtp = !cbcSend;
        m_bCbc = cbcSend;
    }

    const int family = m_remoteRtp.ss_family;
    m_rtpFd = OpenBound(family, local, local.m_usRtpPort);
    const uint16_t rtcpPort = local.m_usRtcpPort ? local.m_usRtcpPort
                              : local.m_usRtpPort ? static_cast<uint16_t>(local.m_usRtpPort + 1)
                                                  : 0;
    if (m_rtpFd >= 0)
        m_rtcpFd = (local.m_usRtpPort != 0 && rtcpPort == local.m_usRtpPort) ? m_rtpFd : OpenBound(family, local, rtcpPort);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_rtpFd < 0 || m_rtcpFd < 0 || m_wakeFd < 0)
    {
        CloseSockets();
        return -1;
    }
    m_ulStreamId = streamId;
    m_params = params;
    m_bInited = true;
    return 0;
}

int32_t RtpTransport::Start(uint32_t direction)
{
    CheckedLock guard(m_lock);
    if (!m_bInited || (direction & 3) == 0)
        return -1;
    if (direction & 1)
        m_bSending = true;
    if (direction & 2)
        m_bReceiving = true;
    if (!m_recvThread.joinable())
    {
        m_bStopThread = false;
        m_recvThread = std::thread([this] { ReceiveLoop(); });
    }
    return 0;
}

int32_t RtpTransport::Stop()
{
    m_bSending = false;
    m_bReceiving = false;
    if (m_recvThread.joinable())
    {
        m_bStopThread = true;
        const uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof(one)) < 0)
        {
            // The counter cannot overflow from one write; the thread also polls the flag.
        }
        m_recvThread.join();
    }
    return 0;
}

int32_t RtpTransport::RegisterRtpFeedBack(RtpFeedBack* callback)
{
    CheckedLock guard(m_cbLock);
    m_pRtpCb = callback;
    return 0;
}

int32_t RtpTransport::RegisterRtcpFeedBack(RtcpFeedBack* callback)
{
    CheckedLock guard(m_cbLock);
    m_pRtcpCb = callback;
    return 0;
}

int32_t RtpTransport::RegisterRecvPayload(const CPayloadInfo& payload)
{
    if (payload.payload_type > 127)
        return -1;
    CheckedLock guard(m_lock);
    CPayloadInfo copy = payload;
    copy.name[sizeof(copy.name) - 1] = '\0';
    m_payloads[payload.payload_type] = copy;
    return 0;
}

std::vector<CPayloadInfo> RtpTransport::RegisteredPayloads() const
{
    CheckedLock guard(m_lock);
    std::vector<CPayloadInfo> out;
    for (const auto& entry : m_payloads)
        out.push_back(entry.second);
    return out;
}

int32_t RtpTransport::GetSyncInfo(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3)
{
    CheckedLock guard(m_lock);
    if (m_lastSrArrivalMs < 0)
        return -1;
    w0 = m_lastSr.ntpSeconds;
    w1 = m_lastSr.ntpFraction;
    w2 = m_lastSr.rtpTimestamp;
    w3 = static_cast<uint32_t>(m_lastSrArrivalMs);
    return 0;
}

int32_t RtpTransport::GetRecvRate(uint64_t& bitsPerSecond)
{
    CheckedLock guard(m_lock);
    bitsPerSecond = m_recvRate;
    return 0;
}

int32_t RtpTransport::GetSendRate(uint64_t& bitsPerSecond)
{
    CheckedLock guard(m_lock);
    bitsPerSecond = m_sendRate;
    return 0;
}

int32_t RtpTransport::ReUse()
{
    // Same sockets and keys; the next report goes out at once.
    CheckedLock guard(m_lock);
    m_nextReportMs = 0;
    return m_bInited ? 0 : -1;
}

int32_t RtpTransport::GetRecvStatistics(uint8_t& fractionLost, uint64_t& cumulativeLost, uint64_t& jitter,
                                        uint64_t* maxJitter, uint64_t* discarded)
{
    if (!m_bReceiving)
        return -1;
    CheckedLock guard(m_lock);
    const uint64_t expected =
        m_recv.started ? (uint64_t(m_recv.cycles) + m_recv.maxSeq) - m_recv.baseSeq + 1 : 0;
    fractionLost = m_recv.lastFraction;
    cumulativeLost = expected > m_recv.received ? expected - m_recv.received : 0;
    jitter = static_cast<uint64_t>(m_recv.jitter);
    if (maxJitter)
        *maxJitter = m_recv.maxJitter;
    if (discarded)
        *discarded = m_recv.discarded + m_foreignDropped;
    return 0;
}

int32_t RtpTransport::GetSendStatistics(RtpSendStatistics& statistics)
{
    if (!m_bSending)
        return -1;
    CheckedLock guard(m_lock);
    statistics.packets_sent = m_sentPackets;
    statistics.packets_lost = m_peerLost;
    statistics.bytes_sent = m_sentBytes;
    statistics.rtt_ms = m_rttMs;
    return 0;
}

uint64_t RtpTransport::GetLocalSSRC()
{
    return m_localSsrc;
}

uint16_t RtpTransport::LocalRtpPort() const
{
    return PortOf(m_rtpFd);
}

uint16_t RtpTransport::LocalRtcpPort() const
{
    return PortOf(m_rtcpFd);
}

int32_t RtpTransport::SendTo(const uint8_t* data, size_t length, bool rtcp)
{
    uint8_t buf[kMaxDatagram + SrtpSession::kMaxTrailer];
    if (length > kMaxDatagram)
        return -1;
    std::memcpy(buf, data, length);
    size_t len = length;
    {
        CheckedLock guard(m_lock);
        if (!m_bInited)
            return -1;
        if (m_bSrtp && !(rtcp ? m_srtpSend.ProtectRtcp(buf, len, sizeof(buf)) : m_srtpSend.ProtectRtp(buf, len, sizeof(buf))))
            return -1;
        // Under an H.323 channel's key the payload is encrypted; RTCP stays clear.
        if (m_bCbc && !rtcp && !m_cbcSend.ProtectRtp(buf, len, sizeof(buf)))
            return -1;
    }
    const int fd = rtcp ? m_rtcpFd : m_rtpFd;
    const sockaddr_storage& to = rtcp ? m_remoteRtcp : m_remoteRtp;
    const ssize_t n = sendto(fd, buf, len, 0, reinterpret_cast<const sockaddr*>(&to), m_remoteLen);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

int32_t RtpTransport::SendRtpPacket(const uint8_t* packet, uint32_t length)
{
    if (!m_bSending || !packet || length < 12 || (packet[0] >> 6) != 2)
        return -1;
    // Our SSRC on every packet, so that reports and feedback agree with it.
    uint8_t buf[kMaxDatagram];
    if (length > sizeof(buf))
        return -1;
    std::memcpy(buf, packet, length);
    uint32_t ssrc = m_localSsrc;
    {
        CheckedLock guard(m_lock);
        auto it = m_bSrtp ? m_payloads.find(buf[1] & 0x7f) : m_payloads.end();
        if (it != m_payloads.end() && IsSideStream(it->second.codec))
            ssrc = SideStreamSsrc(it->second.codec);
    }
    WriteSsrc(buf, ssrc);
    const int32_t r = SendTo(buf, length, false);
    if (r == 0)
    {
        CheckedLock guard(m_lock);
        ++m_sentPackets;
        m_sentBytes += length - 12;
        m_lastSentRtpTs = uint32_t(buf[4]) << 24 | uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7];
        m_lastSentRtpMs = m_lastRtpSentAnyMs = Now();
    }
    return r;
}

RtcpReportBlock RtpTransport::MakeReportBlockLocked(bool consume)
{
    RtcpReportBlock b;
    b.ssrc = m_recv.ssrc;
    const uint64_t extMax = uint64_t(m_recv.cycles) + m_recv.maxSeq;
    const uint64_t expected = extMax - m_recv.baseSeq + 1;
    const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(m_recv.received);
    b.cumulativeLost = static_cast<int32_t>(lost > 0x7fffff ? 0x7fffff : lost < -0x800000 ? -0x800000 : lost);
    const uint64_t expInt = expected - m_recv.expectedPrior;
    const uint64_t recInt = m_recv.received - m_recv.receivedPrior;
    const int64_t lostInt = static_cast<int64_t>(expInt) - static_cast<int64_t>(recInt);
    const uint8_t fraction = (expInt == 0 || lostInt <= 0) ? 0 : static_cast<uint8_t>((lostInt << 8) / expInt);
    b.fractionLost = fraction;
    b.extendedHighestSeq = static_cast<uint32_t>(extMax);
    b.jitter = static_cast<uint32_t>(m_recv.jitter);
    if (m_lastSrArrivalMs >= 0)
    {
        b.lastSr = (m_lastSr.ntpSeconds << 16) | (m_lastSr.ntpFraction >> 16);
        b.delaySinceLastSr = static_cast<uint32_t>(((Now() - m_lastSrArrivalMs) * 65536) / 1000);
    }
    if (consume)
    {
        m_recv.expectedPrior = expected;
        m_recv.receivedPrior = m_recv.received;
        m_recv.lastFraction = fraction;
    }
    return b;
}

int32_t RtpTransport::SendRtcpCompound(const std::vector<uint8_t>& feedback)
{
    std::vector<uint8_t> out;
    {
        CheckedLock guard(m_lock);
        if (!m_bInited)
            return -1;
        std::vector<RtcpReportBlock> blocks;
        if (m_bReceiving && m_recv.started)
            blocks.push_back(MakeReportBlockLocked(feedback.empty()));
        if (m_bSending && m_lastSentRtpMs >= 0)
        {
            RtcpSenderInfo info;
            NtpNow(info.ntpSeconds, info.ntpFraction);
            // The RTP timestamp of now, from the last packet's at 90 kHz.
            info.rtpTimestamp = m_lastSentRtpTs + static_cast<uint32_t>((Now() - m_lastSentRtpMs) * 90);
            info.packetCount = static_cast<uint32_t>(m_sentPackets);
            info.octetCount = static_cast<uint32_t>(m_sentBytes);
            AppendSenderReport(out, m_localSsrc, info, blocks);
        }
        else
            AppendReceiverReport(out, m_localSsrc, blocks);
    }
    AppendSdesCname(out, m_localSsrc, "confclient");
    out.insert(out.end(), feedback.begin(), feedback.end());
    return SendTo(out.data(), out.size(), true);
}

int32_t RtpTransport::SendRtcpApp(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length)
{
    if (subType > 31 || (length && !data) || length > 1200)
        return -1;
    std::vector<uint8_t> fb;
    AppendApp(fb, m_localSsrc, subType, name, data, length);
    return SendRtcpCompound(fb);
}

int32_t RtpTransport::SendNack(const uint16_t* list, uint16_t count)
{
    if (!list || count == 0)
        return -1;
    std::vector<uint8_t> fb;
    uint32_t media;
    {
        CheckedLock guard(m_lock);
        media = m_recv.ssrc;
    }
    AppendNack(fb, m_localSsrc, media, list, count);
    if (fb.size() > 1200)
        return -1;
    return SendRtcpCompound(fb);
}

int32_t RtpTransport::RequestKeyFrame()
{
    std::vector<uint8_t> fb;
    uint32_t media, method;
    uint8_t seq;
    {
        CheckedLock guard(m_lock);
        media = m_recv.ssrc;
        method = m_params.key_request_method;
        seq = m_firSeq++;
    }
    if (method != kKeyRequestFirRtcp)
        AppendPli(fb, m_localSsrc, media);
    if (method != kKeyRequestPliRtcp)
        AppendFir(fb, m_localSsrc, media, seq);
    return SendRtcpCompound(fb);
}

int32_t RtpTransport::SendRemb(uint64_t bitsPerSecond)
{
    std::vector<uint8_t> fb;
    uint32_t media;
    {
        CheckedLock guard(m_lock);
        media = m_recv.ssrc;
    }
    AppendRemb(fb, m_localSsrc, bitsPerSecond, {media});
    return SendRtcpCompound(fb);
}

int32_t RtpTransport::TimeUntilNextRun()
{
    CheckedLock guard(m_lock);
    const int64_t due = m_nextReportMs - Now();
    return static_cast<int32_t>(due < 0 ? 0 : due > kReportIntervalMs ? kReportIntervalMs : due);
}

int32_t RtpTransport::RunOnce()
{
    const int64_t now = Now();
    bool report = false, keepAlive = false, sendAlive = false, rtcpTimeout = false, packetTimeout = false;
    uint8_t keepAlivePt = kDefaultKeepAlivePt;
    uint16_t keepAliveSeq = 0;
    RTPAliveStatus alive = kRtpNoRtp;
    {
        CheckedLock guard(m_lock);
        if (!m_bInited)
            return -1;
        if (now >= m_nextReportMs)
        {
            report = m_params.rtcp_on & 1;
            m_nextReportMs = now + kReportIntervalMs;
            // Rates over the interval just ended.
            if (m_lastRateMs >= 0 && now > m_lastRateMs)
            {
                m_recvRate = (m_recvBytes - m_recvBytesAtRate) * 8000 / static_cast<uint64_t>(now - m_lastRateMs);
                m_sendRate = (m_sentBytes - m_sentBytesAtRate) * 8000 / static_cast<uint64_t>(now - m_lastRateMs);
            }
            m_lastRateMs = now;
            m_recvBytesAtRate = m_recvBytes;
            m_sentBytesAtRate = m_sentBytes;
            if (m_bReceiving)
            {
                sendAlive = true;
                const bool got = m_recv.received + m_recv.discarded != m_receivedAtLastCheck;
                alive = got ? kRtpAlive : m_recv.started ? kRtpDead : kRtpNoRtp;
                packetTimeout = m_bAlive && !got;
                m_bAlive = got;
                m_receivedAtLastCheck = m_recv.received + m_recv.discarded;
                if (m_lastRtcpRecvMs >= 0 && !m_bRtcpTimedOut && now - m_lastRtcpRecvMs > 5 * kReportIntervalMs)
                    rtcpTimeout = m_bRtcpTimedOut = true;
            }
        }
        if ((m_params.keepalive_on & 1) && m_bSending && now >= m_nextKeepAliveMs)
        {
            const int64_t interval = m_params.keepalive_interval ? m_params.keepalive_interval : 1000;
            keepAlive = m_lastRtpSentAnyMs < 0 || now - m_lastRtpSentAnyMs >= interval;
            m_nextKeepAliveMs = now + interval;
            if (keepAlive)
            {
                keepAlivePt = m_params.keepalive_pt <= 127 ? m_params.keepalive_pt : kDefaultKeepAlivePt;
                keepAliveSeq = m_keepAliveSeq++;
            }
        }
    }
    if (report)
        SendRtcpCompound({});
    if (keepAlive)
    {
        uint8_t ka[12] = {0x80, keepAlivePt};
        const uint16_t seq = keepAliveSeq;
        ka[2] = static_cast<uint8_t>(seq >> 8);
        ka[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i)
            ka[8 + i] = static_cast<uint8_t>(m_keepAliveSsrc >> (24 - 8 * i));
        if (SendTo(ka, sizeof(ka), false) == 0)
        {
            CheckedLock guard(m_lock);
            m_lastRtpSentAnyMs = now;
        }
    }
    if (sendAlive || rtcpTimeout)
    {
        CheckedLock cb(m_cbLock);
        if (m_pRtpCb && sendAlive)
        {
            m_pRtpCb->OnPeriodicDeadOrAlive(alive);
            if (packetTimeout)
                m_pRtpCb->OnPacketTimeout();
        }
        if (m_pRtcpCb && rtcpTimeout)
            m_pRtcpCb->OnRTCPPacketTimeout();
    }
    return 0;
}

void RtpTransport::ReceiveLoop()
{
    pollfd fds[3];
    int n = 0;
    fds[n++] = {m_wakeFd, POLLIN, 0};
    fds[n++] = {m_rtpFd, POLLIN, 0};
    if (m_rtcpFd != m_rtpFd)
        fds[n++] = {m_rtcpFd, POLLIN, 0};
    uint8_t buf[kMaxDatagram];
    while (!m_bStopThread)
    {
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            break;
        for (int i = 1; i < n; ++i)
        {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) // drain the socket
            {
                sockaddr_storage from{};
                socklen_t len = sizeof(from);
                const ssize_t got = recvfrom(fds[i].fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got <= 0)
                    break;
                OnDatagram(buf, static_cast<size_t>(got), from, fds[i].fd == m_rtcpFd && m_rtcpFd != m_rtpFd);
            }
        }
    }
}

void RtpTransport::OnDatagram(uint8_t* data, size_t length, const sockaddr_storage& from, bool onRtcpSocket)
{
    if (length < 8 || (data[0] >> 6) != 2)
        return;
    const bool rtcp = onRtcpSocket || IsRtcpType(data[1]);
    // Only the negotiated peer is heard; anything else is dropped unread.
    if (!SameEndpoint(from, rtcp ? m_remoteRtcp : m_remoteRtp) && !SameEndpoint(from, m_remoteRtp))
    {
        ++m_foreignDropped;
        return;
    }
    if (rtcp)
        OnRtcp(data, length);
    else if (m_bReceiving)
        OnRtp(data, length);
}

bool RtpTransport::IsSideStream(uint32_t codec)
{
    return codec == kRtpCodecRed || codec == kRtpCodecPrivate;
}

uint32_t RtpTransport::SideStreamSsrc(uint32_t codec) const
{
    return m_localSsrc ^ (codec == kRtpCodecRed ? 0x00000001u : 0x00000002u);
}

void RtpTransport::WriteSsrc(uint8_t* packet, uint32_t ssrc)
{
    packet[8] = static_cast<uint8_t>(ssrc >> 24);
    packet[9] = static_cast<uint8_t>(ssrc >> 16);
    packet[10] = static_cast<uint8_t>(ssrc >> 8);
    packet[11] = static_cast<uint8_t>(ssrc);
}

void RtpTransport::UpdateRecvStats(uint16_t seq, uint32_t timestamp, uint32_t ssrc, int64_t nowMs)
{
    RecvStats& s = m_recv;
    if (!s.started || s.ssrc != ssrc)
    {
        s = RecvStats{};
        s.started = true;
        s.ssrc = ssrc;
        s.baseSeq = seq;
        s.maxSeq = seq;
    }
    else
    {
        const uint16_t delta = static_cast<uint16_t>(seq - s.maxSeq);
        if (delta != 0 && delta < 0x8000)
        {
            if (seq < s.maxSeq)
                s.cycles += 65536;
            s.maxSeq = seq;
        }
    }
    ++s.received;
    // Interarrival jitter at 90 kHz (RFC 3550, 6.4.1).
    const int64_t transit = nowMs * 90 - static_cast<int64_t>(timestamp);
    if (s.haveTransit)
    {
        int64_t d = transit - s.lastTransit;
        if (d < 0)
            d = -d;
        s.jitter += (static_cast<double>(d) - s.jitter) / 16.0;
        if (s.jitter > s.maxJitter)
            s.maxJitter = static_cast<uint32_t>(s.jitter);
    }
    s.lastTransit = transit;
    s.haveTransit = true;
}

void RtpTransport::OnRtp(uint8_t* data, size_t length)
{
    size_t len = length;
    {
        CheckedLock guard(m_lock);
        if ((m_bSrtp && !m_srtpRecv.UnprotectRtp(data, len)) ||
            (m_bCbc && !m_cbcRecv.UnprotectRtp(data, len)))
        {
            ++m_recv.discarded;
            return;
        }
    }
    if (len < 12)
        return;
    const uint8_t cc = data[0] & 0x0f;
    size_t header = 12 + 4u * cc;
    if (len < header)
        return;
    if (data[0] & 0x10)
    {
        if (len < header + 4)
            return;
        header += 4 + 4u * (static_cast<size_t>(data[header + 2]) << 8 | data[header + 3]);
        if (len < header)
            return;
    }
    size_t padding = 0;
    if (data[0] & 0x20)
    {
        padding = data[len - 1];
        if (padding == 0 || header + padding > len)
            return;
    }
    const uint8_t pt = data[1] & 0x7f;
    const uint16_t seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
    const uint32_t ts = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    const uint32_t ssrc = uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    const int64_t now = Now();

    uint32_t headerSsrc = ssrc;
    bool keepAlive = false, known = false, ssrcChanged = false, ptChanged = false, newCodec = false;
    int oldPt = -1;
    RtpCodecTypes codec = kRtpCodecPrivate;
    RtpCodecTypes mediaCodec = kRtpCodecPrivate; // the stream's codec, also for FEC packets
    {
        CheckedLock guard(m_lock);
        const uint8_t kaPt = m_params.keepalive_pt <= 127 ? m_params.keepalive_pt : kDefaultKeepAlivePt;
        auto it = m_payloads.find(pt);
        if (pt == kaPt && it == m_payloads.end())
            keepAlive = true;
        else if (it != m_payloads.end())
        {
            known = true;
            codec = static_cast<RtpCodecTypes>(it->second.codec);
            if (IsSideStream(codec))
            {
                // FEC and private packets number themselves apart from the
                // media: they leave the media stream's sequence statistics
                // alone, and reach the receive side under the media's SSRC.
                if (m_recv.started)
                {
                    headerSsrc = m_recv.ssrc;
                    WriteSsrc(data, headerSsrc);
                }
            }
            else if (m_recv.started && m_recv.ssrc != ssrc && now - m_recvSsrcHeardMs < kSsrcSilentMs)
            {
                // A second stream beside the peer's: it must not reset the
                // statistics or the decoder.
                ++m_foreignDropped;
                return;
            }
            else
            {
                ssrcChanged = m_recv.started && m_recv.ssrc != ssrc;
                UpdateRecvStats(seq, ts, ssrc, now);
                m_recvSsrcHeardMs = now;
            }
            m_recvBytes += len - header - padding;
            // FEC and private payloads travel beside the media and change nothing.
            if (codec != kRtpCodecRed && codec != kRtpCodecPrivate && pt != m_lastMediaPt)
            {
                oldPt = m_lastMediaPt;
                ptChanged = m_lastMediaPt >= 0;
                newCodec = m_lastMediaPt < 0 || codec != m_lastCodec;
                m_lastMediaPt = pt;
                m_lastCodec = codec;
            }
            mediaCodec = (codec == kRtpCodecRed || codec == kRtpCodecPrivate) ? m_lastCodec : codec;
        }
        else
            ++m_recv.discarded;
    }
    if (!keepAlive && !known)
        return;

    CheckedLock cb(m_cbLock);
    if (!m_pRtpCb)
        return;
    if (keepAlive)
    {
        m_pRtpCb->OnReceivedPacket(kPacketKeepAlive);
        m_pRtpCb->OnReceivedKeepAlivePacket();
        return;
    }
    m_pRtpCb->OnReceivedPacket(kPacketRtp);
    if (ssrcChanged)
        m_pRtpCb->OnIncomingSSRCChanged(ssrc);
    if (newCodec)
        m_pRtpCb->OnInitializeDecoder(static_cast<char>(pt), codec);
    if (ptChanged)
        m_pRtpCb->OnPayloadTypeChanged(static_cast<uint8_t>(oldPt), pt);

    webrtc::WebRtcRTPHeader h;
    h.header.markerBit = data[1] & 0x80;
    h.header.payloadType = pt;
    h.header.sequenceNumber = seq;
    h.header.timestamp = ts;
    h.header.ssrc = headerSsrc;
    h.type_video.codec = mediaCodec == kRtpCodecH264   ? webrtc::kRTPVideoH264
                         : mediaCodec == kRtpCodecH263 ? webrtc::kRTPVideoH263
                         : mediaCodec == kRtpCodecVP8  ? webrtc::kRTPVideoVP8
                                                       : webrtc::kRTPVideoGeneric;
    // The NAL unit type an H.264 packet carries (of the fragment for FU-A).
    const size_t payloadLen = len - header - padding;
    if (codec == kRtpCodecH264 && payloadLen >= 1)
    {
        h.type_video.h264NalType = data[header] & 0x1f;
        if (h.type_video.h264NalType == 28 && payloadLen >= 2)
            h.type_video.h264NalType = data[header + 1] & 0x1f;
    }
    ComMessageBlock block(data, static_cast<unsigned long>(len - padding));
    m_pRtpCb->OnVideoDataCallBack(block, &h);
}

void RtpTransport::OnRtcp(uint8_t* data, size_t length)
{
    size_t len = length;
    RtcpParsed p;
    int64_t now = Now();
    uint8_t fraction = 0;
    uint16_t rtt = 0;
    uint32_t jitter = 0;
    uint32_t highestSeq = 0;
    uint32_t cumulativeLost = 0;
    bool aboutUs = false;
    {
        CheckedLock guard(m_lock);
        if (m_bSrtp && !m_srtpRecv.UnprotectRtcp(data, len))
            return;
        if (!ParseRtcp(data, len, p))
            return;
        m_lastRtcpRecvMs = now;
        m_bRtcpTimedOut = false;
        m_remoteSsrcFromRtcp = p.senderSsrc;
        if (p.senderInfo)
        {
            m_lastSr = *p.senderInfo;
            m_lastSrArrivalMs = now;
        }
        for (const auto& b : p.reportBlocks)
        {
            if (b.ssrc != m_localSsrc)
                continue;
            aboutUs = true;
            fraction = b.fractionLost;
            jitter = b.jitter;
            highestSeq = b.extendedHighestSeq;
            cumulativeLost = b.cumulativeLost > 0 ? static_cast<uint32_t>(b.cumulativeLost) : 0;
            m_peerLost = b.cumulativeLost > 0 ? static_cast<uint64_t>(b.cumulativeLost) : 0;
            if (b.lastSr)
            {
                uint32_t s, f;
                NtpNow(s, f);
                const uint32_t mid = (s << 16) | (f >> 16);
                const uint32_t r = mid - b.lastSr - b.delaySinceLastSr;
                if (r < 0x80000000u)
                {
                    const uint64_t ms = (uint64_t(r) * 1000) >> 16;
                    m_rttMs = ms;
                    rtt = static_cast<uint16_t>(ms > 0xffff ? 0xffff : ms);
                }
            }
        }
    }
    CheckedLock cb(m_cbLock);
    if (!m_pRtcpCb)
        return;
    if (p.senderInfo)
        m_pRtcpCb->OnSendReportReceived(p.senderSsrc);
    if (p.receiverReport)
        m_pRtcpCb->OnReceiveReportReceived(p.senderSsrc);
    if (aboutUs)
        m_pRtcpCb->OnReportBlockReceived(fraction, rtt, jitter, highestSeq, cumulativeLost);
    if (!p.nacks.empty() && (p.nackMediaSsrc == m_localSsrc || p.nackMediaSsrc == 0))
        m_pRtcpCb->OnNackReceived(p.nacks.data(), static_cast<int>(p.nacks.size()));
    if (p.pli || p.fir)
        m_pRtcpCb->OnReceivedIntraFrameRequest();
    if (p.rembBitrate)
        m_pRtcpCb->OnREMBReceived(static_cast<unsigned long>(*p.rembBitrate));
    for (const auto& app : p.apps)
        m_pRtcpCb->OnAppDataReceived(app.subType, app.name, static_cast<uint16_t>(app.data.size()),
                                     app.data.empty() ? nullptr : app.data.data());
}

} // namespace rtptrans
