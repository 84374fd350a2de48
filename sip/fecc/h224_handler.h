#pragma once
// H.224 handlers: one receive handler per call (owns the call's H.224 UDP
// socket and a receive thread) and one transmit handler (sends H.224 frames
// in RTP to the peer through that socket).
#include "fecc.h"
#include "fecc_rtp.h"
#include "fecc_timer.h"
#include "h224_frame.h"
#include "h281_handler.h"

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// The call's H.224 socket, shared by its two handlers: closed once, when the
// last of them ends. It also keeps who the call's peer is: the address the
// negotiation gave, and the source it was last heard from.
struct fecc_channel_t
{
    int fd = -1;
    std::mutex lock; // the source lock
    bool has_peer = false;
    sockaddr_in negotiated{};
    bool follow = false;
    bool has_source = false;
    sockaddr_in source{}; // the accepted peer's last source
    uint32_t heard_ms = 0;
    ~fecc_channel_t();
};

struct fecc_mgr_t;
struct H224ReceiverThread;

enum
{
    H224_TRANSMIT = 1,
    H224_RECEIVE = 2,
};

struct H224Handler
{
    bool canTransmit = false;
    std::recursive_mutex transmitLock;
    H281Handler* h281 = nullptr;
    H224ReceiverThread* thread = nullptr;
    rtp_packet_t* rtp = nullptr;
    uint32_t startTime = 0;
    uint16_t seq = 0;
    uint32_t ssrc = 0;
    fecc_timer_t* keepAlive = nullptr;
    int direction = 0;
    int followSource = 0;
    char remote[32] = "";
    int port = 0;
    std::shared_ptr<fecc_channel_t> channel;
    sockaddr_in own{}; // bound address (receive) or destination (transmit)
    int payloadType = 100;
    int continuePeriod = 400;
    int cid = 0;
    fecc_mgr_t* mgr = nullptr;
    fecc_event_cb_t cb = nullptr;
    void* user = nullptr;
    H224Handler* next = nullptr;
};

struct H224ReceiverThread
{
    H224Handler* handler;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread thread;
};

H224Handler* H224Handler_init(int direction, const char* remote, int port);
int H224Handler_exit(H224Handler* h);
int H224Handler_StartTransmit(H224Handler* h);
int H224Handler_StopTransmit(H224Handler* h);
int H224Handler_StartReceive(H224Handler* h);
int H224Handler_StopReceive(H224Handler* h);
void H224Handler_TransmitFrame(H224Handler* h, H224_Frame* frame);
int H224Handler_TransmitClientFrame(H224Handler* h, uint8_t client, H224_Frame* frame);
int H224Handler_SendClientList(H224Handler* h);
int H224Handler_SendClientListCommand(H224Handler* h);
int H224Handler_SendExtraCapabilities(H224Handler* h);
int H224Handler_SendExtraCapabilitiesCommand(H224Handler* h, uint8_t client);
int H224Handler_SendExtraCapabilitiesMessage(H224Handler* h, uint8_t client, const uint8_t* caps, unsigned count);
int H224Handler_OnReceivedFrame(H224Handler* h, H224_Frame* frame);
int H224Handler_OnReceivedCMEMessage(H224Handler* h, H224_Frame* frame);
// The peer's source may be used for this datagram: see fecc_channel_t.
bool H224Handler_AcceptSource(fecc_channel_t* ch, const sockaddr_in& src);
void H224_keep_live(void* handler);
int process_rtp_send_addr_auto_adjust(fecc_mgr_t* mgr, H224Handler* h);
// Raises a camera event through the handler's callback.
void H224Handler_Report(H224Handler* h, int event, int value);
