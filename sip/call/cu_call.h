#pragma once
// The call record of one SIP call, its negotiation record, the RTP port
// allocator and the building of the channel set and codec list reported to
// the core. Everything here runs on the user agent's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <osipparser2/osip_message.h>
#include <osipparser2/sdp_message.h>

#include "cu_records.h"
#include "cu_selvar_conf.h"
#include "sip_cfg.h"
#include "sip_ua_api.h"
#include "sipua.h"

enum
{
    LOCAL_AUDIO_PORT = 0,
    LOCAL_VIDEO_PORT = 1,
    LOCAL_CONTENT_PORT = 2,
    LOCAL_H224_PORT = 3,
    LOCAL_BFCP_PORT = 4,
    LOCAL_PORT_CNT = 5,
};

enum
{
    CALL_ROLE_OUTGOING = 1,
    CALL_ROLE_INCOMING = 2,
    CALL_ROLE_REFERRED = 3,
};

enum
{
    NEG_STATE_IDLE = 0,
    NEG_STATE_LOCAL_OFFER = 1,
    NEG_STATE_REMOTE_OFFER = 2,
    NEG_STATE_BOTH = 3,
    NEG_STATE_DONE = 4,
};

// Negotiation flags of `call_neg_t::flags` (bit numbers).
namespace neg_bit
{
enum : unsigned
{
    audio_neg_done = 0,
    video_neg_done = 1,
    remote_hold = 2,
    local_hold = 3,
    prefer_local = 4,
    answer_was_remote = 5,
    has_remote_answer = 6,
    answer_multi_codecs = 7,
    bfcp_transport = 8,  // two bits
    bfcp_extv_added = 10,
    bfcp_reinvited = 11,
    bfcp_need_renogotiate = 12,
    bfcp_content_renegotiated = 13,
    bfcp_enable = 14,
    bfcp_over_ice = 15,
    bfcp_ice_candidates = 16,
    bfcp_peer_client = 17,
    content_ice_candidates = 18,
    ice_processed = 19,
    remote_ice_known = 20,
    ice_result_reported = 21,
    do_ice_connect_check = 22,
    ice_disabled = 23,
    video_active = 25,
    moh_held = 26,
    remote_is_public = 27,
    rfc2543_hold = 28,
    record_proto = 29,
    remote_location = 30,  // two bits
    local_sdp_changed = 24,
    hold_use_inactive = 32,
    loopback_call = 33,
    ice_keep_on_early = 38,
    answer_in_provisional = 39,  // the answer SDP went out in a provisional response
    remote_rtcp_equal_rtp = 48,
};
} // namespace neg_bit

// What oSIP2's media line cannot hold: the payload map between our numbers
// and the peer's, and the negotiated telephone-event payload.
struct cu_media_ext_t
{
    int te_payload = -1;  // -1: none negotiated
    int pt_map_cnt = 0;
    struct
    {
        int own, peer;
    } pt_map[8] = {};
};

// An SDP message with one side record per media line (kept in step by index).
struct cu_sdp_t
{
    sdp_message_t* msg = nullptr;  // owned
    std::vector<cu_media_ext_t> ext;
    // A peer's SDP as it came, kept whole once a negotiation has cut `msg`
    // down to what was agreed; owned. Each later negotiation starts again
    // from it (cn_negotiate_sdp).
    cu_sdp_t* whole = nullptr;

    int media_count() const;
    sdp_media_t* media(int i) const;
    cu_media_ext_t* media_ext(int i);  // grows the side records as needed
    const cu_media_ext_t* media_ext(int i) const;
};

cu_sdp_t* cu_sdp_new(sdp_message_t* msg);  // takes ownership; null msg gives null
cu_sdp_t* cu_sdp_parse(const char* body);  // null when oSIP2 refuses the body
cu_sdp_t* cu_sdp_clone(const cu_sdp_t* sdp);
void cu_sdp_free(cu_sdp_t* sdp);

// One STUN mapping of a call port: entry 2k is the RTP and 2k + 1 the RTCP
// port of medium k (0 audio, 1 video, 2 content, 3 far-end camera control,
// 4 BFCP, of which only entry 8 is used).
struct cu_stun_entry_t
{
    int status;
    uint16_t orig_port;
    uint16_t mapped_port;
    char addr[48];
};
static_assert(sizeof(cu_stun_entry_t) == 56);
constexpr int CU_STUN_ENTRY_CNT = 10;

struct nat_stun_ctx_t
{
    int status;
    int mapped_cnt;
    cu_stun_entry_t entry[CU_STUN_ENTRY_CNT];
    struct
    {
        uint16_t orig_port;
        uint16_t mapped_port;
        char ip[48];
    } peer;
};

struct ci_slot_t;

struct nat_ice_ctx_t
{
    struct call_info_t* call;
    struct cu_ua_t* ua;
    int reserved;                    // -1 once instances were created
    ci_slot_t* ice[LOCAL_PORT_CNT];  // by port index; the H.224 port never has one
    int ice_cnt;                     // media that use ICE (1 to 3)
    int bfcp_over_ice;
    unsigned gather_mask;            // media whose gathering ended (bits below)
    unsigned nego_mask;              // media whose checks ended
    int result;                      // -1 failed, else the last operation reported
};

// The ICE bit of a port index: audio 1, video 2, content 4, BFCP 8, H.224 16.
constexpr unsigned cu_ice_bit(int port_idx)
{
    return port_idx == LOCAL_AUDIO_PORT     ? 1u
           : port_idx == LOCAL_VIDEO_PORT   ? 2u
           : port_idx == LOCAL_CONTENT_PORT ? 4u
           : port_idx == LOCAL_BFCP_PORT    ? 8u
                                            : 16u;
}

struct nat_ctx_t
{
    struct
    {
        int ctx_type;  // 0 none, 1 STUN, 2 ICE
    } common_data;
    nat_stun_ctx_t stun_ctx;
    nat_ice_ctx_t ice_ctx;
};

struct call_neg_t
{
    int cid;
    int lid;
    int video_bandwidth;  // bit/s
    _sip_h264_param main_video;
    _sip_h264_param content_video;
    int ctl_word;
    void* fecc;
    int fecc_follow_source; // extern_capability.sig_passback.enable
    nat_ctx_t* nat;
    int neg_state;
    uint16_t local_port[LOCAL_PORT_CNT];
    uint16_t local_port_cnt;
    uint64_t flags;
    uint8_t pkt_loopback_pl;
    char sdp_ip[48];
    char guess_ip[48];
    cu_sdp_t* offer_sdp;
    cu_sdp_t* local_sdp;
    cu_sdp_t* remote_sdp;
    int* sdp_opt;  // 80 bytes; first int the line's SRTP mode
    // The media lines (bit i: line i of the session) that have run under an
    // agreed key: they stay encrypted for the rest of the call.
    uint32_t secured_lines;

    bool flag(unsigned bit) const { return ((flags >> bit) & 1u) != 0; }
    void set_flag(unsigned bit, bool on)
    {
        flags = on ? (flags | (uint64_t{1} << bit)) : (flags & ~(uint64_t{1} << bit));
    }
};

struct call_info_t
{
    int cid;
    int lid;
    int role;
    int call_state;
    int call_status;
    int conf_role;
    int transferor_did;
    int replaced_cid;
    unsigned flags;  // bit 0 moh_hold, bit 1 is_moh_call, bit 2 is_conference
    struct
    {
        int moh_call_id;
        int hold_call_id;
    } moh;
    int conf_call_cid;
    int conf_cid_cnt;
    int conf_cid[13];
    char* conf_id_str;
    std::vector<std::string>* record;
    char* ack_branch;
    int ack_cseq;
    char* remote_user_agent;
    int bfcp_reinvite_tmr_id;
    int ctl_word;
    call_neg_t neg;
    c2s_make_call_info call_opt;
    int ctl_word2;
    int refer_cid;
    osip_call_id_t* call_id;
    int caller_id_state;
    void* hooks[2];
    int conf_word;
    unsigned stun_job;  // the STUN query the call waits for, 0 none
    int transfer_notify_state;  // to the transferor: 0 none, 1 trying, 2 success, 3 failure sent
    // A call that an in-dialog REFER asks us to place waits for the user's
    // decision before its INVITE leaves: 1 while it waits, with the line
    // timer that bounds the wait (0 none).
    int refer_decision_pending;
    int refer_decision_tmr_id;
    // The CSeq numbers of our REFERs in this call whose subscription lives
    // (0: a free place); their NOTIFYs are the only "refer" ones heard.
    int refer_subs[4];
};

constexpr int CALL_INFO_CNT = 32;

// The call layer's share of the user agent: the call table, the RTP port
// pool and what allocation reads of the lines and the stack.
struct cu_ua_t
{
    sipua_t* agent = nullptr;  // the user agent holding this table
    call_info_t call_info_array[CALL_INFO_CNT] = {};
    int call_info_cnt = CALL_INFO_CNT;
    int call_info_next = 1;
    sipua_port_pool_t* rtp_cfg = nullptr;
    void* fecc_mgr = nullptr;
    const phone_cfg* phone = nullptr;
    std::function<const line_cfg*(int lid)> line;
    // The local address the transaction layer would use for the line.
    std::function<std::string(int lid)> guess_localip;
    // The address of an IPv4 VPN, empty when there is none.
    std::function<std::string()> vpn_addr;
    // Whether a UDP port pair can be bound on the IPv4 any-address.
    std::function<bool(uint16_t port)> pair_bindable;
    // Queues an internal event to the user agent's thread (the agent wires
    // it to sipua_report_api_msg). Called from the ICE worker thread.
    std::function<int(int lid, int cid, int type, const void* data, int size)> post;
    // Whether the line lets a peer answer, hold, resume or join its calls by
    // NOTIFY (remote control); off when not set.
    std::function<bool(int lid)> remote_control;
    // Each line's cloud conferences, by line id.
    std::map<int, selvar_conf_list_t> selvar_conf;
};

call_info_t* cu_alloc_call_info(cu_ua_t* ua, int cid, int lid, int video);
call_info_t* cu_find_call_info(cu_ua_t* ua, int cid);
void cu_free_call_info_t(sipua_port_pool_t* rtp_cfg, call_info_t* call);

uint16_t cu_alloc_rtp_port(sipua_port_pool_t* rtp_cfg, const std::function<bool(uint16_t)>& bindable = {});
void cu_free_rtp_port(sipua_port_pool_t* rtp_cfg, int port);
// Whether both ports of the pair can be bound as UDP on the IPv4 any-address.
bool cu_udp_pair_bindable(uint16_t port);

int cu_get_channel_type(const sdp_media_t* media);
int cu_channel_type_to_port_idx(int type);
const char* cu_get_direction_string(int direction);
sdp_attribute_t* cu_find_media_direction(const sdp_media_t* media, unsigned* index, unsigned* direction);
sdp_attribute_t* cu_sdp_find_attr_direction(const sdp_message_t* sdp, unsigned* direction);
// The media line's first attribute named `field`, or null.
sdp_attribute_t* cu_media_attr(const sdp_media_t* media, const char* field);

int build_codec_t(const sdp_media_t* media, int payload, sip_codec_t* out);
int enumerate_media_codec(const sdp_media_t* media, const cu_media_ext_t* ext, sip_codec_t out[8]);
int build_media_t(sip_media_t* out, const sdp_media_t* media, const cu_media_ext_t* ext, const call_neg_t* neg,
                  const char* addr, int port, int payload, int is_remote, const phone_cfg* phone = nullptr);
void cu_build_internal_channels_t(const call_neg_t* neg, sip_channels_t* out, const phone_cfg* phone = nullptr);
void cu_build_media_codec_array_t(const call_neg_t* neg, sip_media_codec_array_t* out);
int cu_add_sdp_message(osip_message_t* message, const sdp_message_t* sdp);
void cu_build_ua_call_display(const osip_from_t* name_address, sip_call_display_t* out);
