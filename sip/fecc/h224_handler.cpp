// H.224 handlers: the receive thread, the client management entity and the
// RTP transmit path.
#include "h224_handler.h"

#include "sip_log.h"

#include <arpa/inet.h>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr uint32_t kKeepAliveMs = 25000;
// A negotiated peer silent for this long may be replaced by a new source when
// the call follows the peer's source.
constexpr uint32_t kPeerSilentMs = 5000;

H224_Frame* cmeFrame(unsigned size)
{
    H224_Frame* f = H224_Frame_init(size);
    if (!f)
        return nullptr;
    H224_Frame_SetHighPriority(f, true);
    H224_Frame_SetClientID(f, H224_CLIENT_CME);
    H224_Frame_SetBS(f, true);
    H224_Frame_SetES(f, true);
    return f;
}

int sendCme(H224Handler* h, const uint8_t* data, unsigned size)
{
    std::lock_guard<std::recursive_mutex> lock(h->transmitLock);
    if (!h->canTransmit)
        return 0;
    H224_Frame* f = cmeFrame(size);
    if (!f)
        return 0;
    std::memcpy(H224_Frame_GetClientDataPtr(f), data, size);
    H224Handler_TransmitFrame(h, f);
    H224_Frame_exit(f);
    return 1;
}

bool isLoopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }
// Every 127/8 address is this host: a peer on it sends from whichever one
// the system picks.
bool sameHost(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr || (isLoopback(a) && isLoopback(b));
}
bool samePort(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_port == b.sin_port; }

void receiverMain(H224ReceiverThread* t)
{
    H224Handler* h = t->handler;
    H224_Frame* frame = H224_Frame_init(254);
    H281_Frame wrapper{frame};
    if (frame)
        frame->owner = &wrapper;
    std::unique_lock<std::mutex> lock(t->lock);
    while (frame && !t->stop.load())
    {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        rtp_packet_t* p = rtp_packet_read(h->channel->fd, reinterpret_cast<sockaddr*>(&from), &len);
        if (p)
        {
            uint8_t* payload = rtp_packet_get_payload(p);
            int n = rtp_packet_get_payload_len(p);
            if (payload && n > 0 && H224_Frame_Decode(frame, payload, uint32_t(n)))
            {
                if (H224Handler_AcceptSource(h->channel.get(), from))
                    H224Handler_OnReceivedFrame(h, frame);
            }
            else
            {
                sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Decoding of H.224 frame failed\n");
            }
            rtp_packet_free(p);
        }
        lock.unlock();
        lock.lock();
    }
    H224_Frame_exit(frame);
}
} // namespace

fecc_channel_t::~fecc_channel_t()
{
    if (fd >= 0)
        close(fd);
}

bool H224Handler_AcceptSource(fecc_channel_t* ch, const sockaddr_in& src)
{
    std::lock_guard<std::mutex> lock(ch->lock);
    // Until the negotiation names the peer, nobody's commands are taken.
    if (!ch->has_peer)
        return false;
    uint32_t now = fecc_get_current_time();
    bool fromNegotiated = sameHost(src, ch->negotiated);
    bool fromCurrent = ch->has_source && sameHost(src, ch->source) && samePort(src, ch->source);
    // heard_ms starts at the negotiation: a stranger is never adopted while
    // the negotiated peer may still be on its way.
    bool silent = now - ch->heard_ms >= kPeerSilentMs;
    if (!fromNegotiated && !fromCurrent && !(ch->follow && silent))
        return false;
    ch->source = src;
    ch->has_source = true;
    ch->heard_ms = now;
    return true;
}

H224Handler* H224Handler_init(int direction, const char* remote, int port)
{
    if (port < 0)
        return nullptr;
    auto* h = new H224Handler;
    h->direction = direction;
    h->port = port;
    if (direction == H224_TRANSMIT)
    {
        in_addr a{};
        if (!remote || inet_pton(AF_INET, remote, &a) != 1 || a.s_addr == INADDR_NONE)
        {
            delete h;
            return nullptr;
        }
        std::snprintf(h->remote, sizeof h->remote, "%s", remote);
    }
    h->h281 = H281Handler_init(h, direction == H224_TRANSMIT);
    if (!h->h281)
    {
        delete h;
        return nullptr;
    }
    return h;
}

int H224Handler_exit(H224Handler* h)
{
    if (!h)
        return -1;
    if (h->keepAlive)
    {
        fecc_timer_stop(h->keepAlive);
        fecc_timer_destroy(h->keepAlive);
        h->keepAlive = nullptr;
    }
    H281Handler_exit(h->h281);
    h->h281 = nullptr;
    H224Handler_StopReceive(h);
    rtp_packet_free(h->rtp);
    h->channel.reset(); // the socket closes with its last handler
    delete h;
    return 0;
}

int H224Handler_StartTransmit(H224Handler* h)
{
    if (!h)
        return -1;
    std::unique_lock<std::recursive_mutex> lock(h->transmitLock);
    if (h->canTransmit)
        return 0;
    h->own = sockaddr_in{};
    h->own.sin_family = AF_INET;
    inet_pton(AF_INET, h->remote, &h->own.sin_addr);
    h->own.sin_port = htons(uint16_t(h->port));
    h->rtp = rtp_packet_new_allocate(300, 0, 0);
    if (!h->rtp)
        return -1;
    rtp_packet_set_version(h->rtp, 2);
    rtp_packet_set_payload_type(h->rtp, h->payloadType);
    h->startTime = fecc_get_current_time();
    h->seq = 0;
    h->ssrc = random32();
    h->canTransmit = true;
    if (!H224Handler_SendClientList(h))
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] H224Handler_SendClientList FALSE\n");
        return -1;
    }
    if (!H224Handler_SendExtraCapabilities(h))
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] H224Handler_SendExtraCapabilities FALSE\n");
        return -1;
    }
    h->keepAlive = fecc_timer_create(H224_keep_live, h);
    if (!h->keepAlive)
        return -1;
    fecc_timer_start(h->keepAlive, kKeepAliveMs, 1);
    return 0;
}

int H224Handler_StopTransmit(H224Handler* h)
{
    if (!h)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(h->transmitLock);
    h->canTransmit = false;
    return 0;
}

int H224Handler_StartReceive(H224Handler* h)
{
    if (!h)
        return -1;
    if (h->thread)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] H.224 handler is already receiving");
        return -1;
    }
    auto ch = std::make_shared<fecc_channel_t>();
    ch->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ch->fd < 0)
        return -1;
    int one = 1;
    setsockopt(ch->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    h->own = sockaddr_in{};
    h->own.sin_family = AF_INET;
    h->own.sin_addr.s_addr = htonl(INADDR_ANY);
    h->own.sin_port = htons(uint16_t(h->port));
    if (bind(ch->fd, reinterpret_cast<sockaddr*>(&h->own), sizeof h->own) != 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] bind error\n");
        return -1;
    }
    h->channel = ch;
    auto* t = new H224ReceiverThread;
    t->handler = h;
    try
    {
        t->thread = std::thread(receiverMain, t);
    }
    catch (const std::system_error& e)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Error_creat %d\n", e.code().value());
        delete t;
        return -1;
    }
    h->thread = t;
    return 0;
}

int H224Handler_StopReceive(H224Handler* h)
{
    if (!h || !h->thread)
        return -1;
    h->thread->stop = true;
    if (h->thread->thread.joinable())
        h->thread->thread.join();
    delete h->thread;
    h->thread = nullptr;
    return 0;
}

void H224Handler_TransmitFrame(H224Handler* h, H224_Frame* frame)
{
    uint32_t size = Q922_Frame_GetAnnexQ_EncodedSize(frame->q922);
    if (!h->rtp || size > 300)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] H224\tFailed to encode H.224 frame\n");
        return;
    }
    Q922_Frame_EncodeAnnexQ_Extend(frame->q922, rtp_packet_get_payload(h->rtp), size);
    uint32_t passed = fecc_get_current_time() - h->startTime;
    sip_log(SIP_LOG_FEC, SIP_LOG_DEBUG, "[SIP] timePassed: %d\n", int(passed));
    rtp_packet_set_timestamp(h->rtp, passed);
    rtp_packet_set_packet_len(h->rtp, size);
    rtp_packet_set_marker(h->rtp, 1);
    rtp_packet_set_seq(h->rtp, h->seq++);
    rtp_packet_set_ssrc(h->rtp, h->ssrc);
    if (h->channel)
        rtp_packet_send(h->rtp, h->channel->fd, reinterpret_cast<const sockaddr*>(&h->own), sizeof h->own);
    // Room for the next frame again.
    h->rtp->len = RTP_HEADER_SIZE + 300;
}

int H224Handler_TransmitClientFrame(H224Handler* h, uint8_t client, H224_Frame* frame)
{
    std::lock_guard<std::recursive_mutex> lock(h->transmitLock);
    if (!h->canTransmit || client != H224_CLIENT_H281)
        return 0;
    H224_Frame_SetClientID(frame, H224_CLIENT_H281);
    H224Handler_TransmitFrame(h, frame);
    return 1;
}

int H224Handler_SendClientList(H224Handler* h)
{
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] pH224Handler->canTransmit == %s\n", h->canTransmit ? "TRUE" : "FALSE");
    const uint8_t list[] = {0x01, 0x00, 0x01, 0x81};
    return sendCme(h, list, sizeof list);
}

int H224Handler_SendClientListCommand(H224Handler* h)
{
    const uint8_t cmd[] = {0x01, 0xFF};
    return sendCme(h, cmd, sizeof cmd);
}

int H224Handler_SendExtraCapabilities(H224Handler* h) { return H281Handler_SendExtraCapabilities(h->h281) ? 1 : 0; }

int H224Handler_SendExtraCapabilitiesCommand(H224Handler* h, uint8_t client)
{
    const uint8_t cmd[] = {0x02, 0xFF, uint8_t(0x80 | client), 0x00};
    return sendCme(h, cmd, sizeof cmd);
}

int H224Handler_SendExtraCapabilitiesMessage(H224Handler* h, uint8_t client, const uint8_t* caps, unsigned count)
{
    uint8_t msg[3 + 32];
    if (count > 32)
        return 0;
    msg[0] = 0x02;
    msg[1] = 0x00;
    msg[2] = uint8_t(0x80 | client);
    std::memcpy(msg + 3, caps, count);
    return sendCme(h, msg, 3 + count);
}

int H224Handler_OnReceivedFrame(H224Handler* h, H224_Frame* frame)
{
    if (H224_Frame_GetDestinationTerminalAddress(frame) != 0)
        sip_log(SIP_LOG_FEC, SIP_LOG_WARNING, "[SIP] H224 frame get destination address is not broadcast!");
    uint8_t client = H224_Frame_GetClientID(frame);
    if (client == H224_CLIENT_H281)
        H281Handler_OnReceivedMessage(h->h281, frame);
    else if (client == H224_CLIENT_CME)
        H224Handler_OnReceivedCMEMessage(h, frame);
    return 1;
}

int H224Handler_OnReceivedCMEMessage(H224Handler* h, H224_Frame* frame)
{
    int size = H224_Frame_GetClientDataSize(frame);
    const uint8_t* d = H224_Frame_GetClientDataPtr(frame);
    if (size < 2)
        return 1;
    if (d[0] == 0x02 && d[1] == 0xFF)
    {
        if (h->canTransmit)
            H224Handler_SendExtraCapabilities(h);
    }
    else if (d[0] == 0x02 && d[1] == 0x00)
    {
        // Extra capabilities of client 1: the octets after the third, as
        // many as the frame holds.
        if (size >= 3 && (d[2] & 0x7F) == H224_CLIENT_H281)
            H281Handler_OnReceivedExtraCapabilities(h->h281, d + 3, unsigned(size - 3));
    }
    else if (d[0] == 0x01 && d[1] == 0xFF)
    {
        if (h->canTransmit)
            H224Handler_SendClientList(h);
    }
    else if (d[0] == 0x01 && d[1] == 0x00)
    {
        if (size < 3)
            return 1;
        // The entry count is the peer's word; the frame's end is ours.
        int count = d[2];
        int off = 3;
        bool h281 = false;
        for (int i = 0; i < count && off < size; ++i)
        {
            uint8_t id = d[off] & 0x7F;
            int entry = id == 0x7F ? 6 : id == 0x7E ? 2 : 1;
            if (off + entry > size)
                break;
            if (id == H224_CLIENT_H281)
                h281 = true;
            off += entry;
        }
        H281Handler_SetRemoteHasH281(h->h281, h281);
    }
    return 1;
}

void H224_keep_live(void* arg)
{
    auto* h = static_cast<H224Handler*>(arg);
    process_rtp_send_addr_auto_adjust(h->mgr, h);
    static const uint8_t kKeepAlive[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00};
    std::lock_guard<std::recursive_mutex> lock(h->transmitLock);
    if (h->channel)
        sendto(h->channel->fd, kKeepAlive, sizeof kKeepAlive, 0, reinterpret_cast<const sockaddr*>(&h->own),
               sizeof h->own);
}

int process_rtp_send_addr_auto_adjust(fecc_mgr_t*, H224Handler* h)
{
    if (!h || !h->followSource)
        return 0;
    // Lock order: the transmit lock, then the source lock.
    std::lock_guard<std::recursive_mutex> lock(h->transmitLock);
    if (!h->channel)
        return 0;
    std::lock_guard<std::mutex> srcLock(h->channel->lock);
    if (h->channel->has_source && h->channel->source.sin_port != 0)
        h->own = h->channel->source;
    return 0;
}

void H224Handler_Report(H224Handler* h, int event, int value)
{
    if (h && h->cb)
    {
        int v = value;
        h->cb(event, h->cid, h->user, &v);
    }
}
