#pragma once
// The local SDP offer and its editors, and the offer/answer negotiation of a
// peer's SDP against the local one.
#include "cu_call.h"

enum
{
    CS_MEDIA_AUDIO = 0,
    CS_MEDIA_VIDEO = 1,
    CS_MEDIA_APPLICATION = 2,
    CS_MEDIA_DATA = 3,
    CS_MEDIA_CONTROL = 4,
};

enum
{
    CS_PROTO_RTP_AVP = 0,
    CS_PROTO_RTP_SAVP = 1,
    CS_PROTO_UDP_TLS_RTP_SAVPF = 2,
};

constexpr int CS_ERR_NOMEM = -4;
// cn_negotiate_sdp: no acceptable media remain, and a line offered or
// answered as secured was refused for want of a key the media run.
constexpr int CN_ERR_NO_KEY = -2;
// cn_negotiate_sdp: a line that has run encrypted in this call is offered
// without a key the media run; the offer is refused whole and the call goes
// on with the keys it has.
constexpr int CN_ERR_KEY_DROPPED = -3;

// The program-wide session id counter (starts at 20000).
unsigned cs_next_session_id();
void cs_reset_session_id_for_tests(unsigned value);

// Whether a codec of that name can be sent and received here.
// The private video "codec" of our own peers: it carries no media, its
// parameters are our private capability (FEC, private NACK and ping). It is
// offered with the video codecs and agreed beside the one agreed codec.
inline constexpr const char kPrivateCapabilityCodec[] = "DA-ZOR";
bool cs_codec_supported(const char* name);

int cs_create_local_sdp(cu_ua_t* ua, int lid, int cid, int video, call_neg_t* neg, cu_sdp_t** out);
void cs_add_media(cu_sdp_t* sdp, int kind, const call_neg_t* neg, const line_cfg* line, const phone_cfg* phone);
sdp_media_t* add_media(cu_sdp_t* sdp, const line_codec* list, int list_size, const line_cfg* line,
                       const phone_cfg* phone, int kind, int proto, int port, int rtcp_port);
void add_media_codec_attribute(sdp_media_t* media, const line_codec* list, int list_size, const line_cfg* line,
                               const phone_cfg* phone);
// Fresh SDES keys; 0, or -1 when the random source fails (nothing is added then).
int add_crypto_attribute(sdp_media_t* media, const char* lifetime);
const char* get_srtp_lifetime(const char* setting, int mode, char* buf, size_t size);
void add_one_dtmf_payload(sdp_media_t* media, int payload, int rate);
void add_dtmf_payload_by_3GPP(sdp_media_t* media, const line_codec* list, int list_size, const line_cfg* line);
void cs_set_h264_param(sdp_media_t* media, const _sip_h264_param* limits);
void cs_set_bandwidth(sdp_media_t* media, int bit_per_s);
// Rebuilds an audio line for exactly the one codec of `desc`.
void cs_set_audio_param(sdp_media_t* media, const sip_media_t* desc, int mode);
int cs_add_video_media(cu_sdp_t* sdp, cu_ua_t* ua, call_info_t* call);
int cs_remove_video_media(cu_sdp_t* sdp, call_info_t* call);
void cs_incr_sdp_version(cu_sdp_t* sdp);

// Media line helpers.
void cu_media_add_payload(sdp_media_t* media, int payload);
sdp_attribute_t* cu_media_add_attr(sdp_media_t* media, const char* field, const char* value);
void cu_media_remove_attr(sdp_media_t* media, sdp_attribute_t* attr);
void cu_media_remove_sdp(cu_sdp_t* sdp, int index);
sdp_media_t* cu_media_clone(const sdp_media_t* media);

// ---- negotiation
int cn_set_local_sdp(call_neg_t* neg, cu_sdp_t* sdp);
int cn_set_local_sdp_hold(call_neg_t* neg, int hold, const phone_cfg* phone = nullptr);
// Takes the SDP of a received message (owned); null: the message had none.
int cn_check_sdp_in_incoming_msg(call_neg_t* neg, cu_sdp_t* sdp, const phone_cfg* phone = nullptr);
// 0; -1 no acceptable media; CN_ERR_NO_KEY; CN_ERR_KEY_DROPPED; CS_ERR_NOMEM.
int cn_negotiate_sdp(call_neg_t* neg, const phone_cfg* phone = nullptr);

// What a call has agreed, kept while a later offer of the peer is
// negotiated: a refused offer leaves the session as it was (RFC 3261 14.2),
// its media on the keys they run with.
class cn_agreed_t
{
public:
    // Keeps the agreed SDPs and flags when the negotiation is done.
    explicit cn_agreed_t(const call_neg_t& neg);
    ~cn_agreed_t();
    cn_agreed_t(const cn_agreed_t&) = delete;
    cn_agreed_t& operator=(const cn_agreed_t&) = delete;
    // Puts back what was kept; with nothing kept the negotiation goes idle.
    void restore(call_neg_t& neg);

private:
    cu_sdp_t* m_local = nullptr;
    cu_sdp_t* m_remote = nullptr;
    uint64_t m_flags = 0;
};
void update_media_direction(call_neg_t* neg, const sdp_media_t* peer, sdp_media_t* own, const char* peer_address,
                            int peer_is_answer, const sdp_message_t* peer_sdp);
void sdp_media_neg_ptime(const sdp_media_t* a, sdp_media_t* b);
void remove_unwanted_payloads(sdp_media_t* media, int* keep, int keep_count, int* all, int all_count,
                              bool match_rate = false);
int neg_crypto_att(call_neg_t* neg, sdp_media_t* a, sdp_media_t* b);
void remove_unwanted_crypto(sdp_media_t* media, int keep_index);
void rm_peer_not_found_fd(sdp_media_t* a, const sdp_media_t* b);
// Keeps the offer copy in step with an agreed line (protocol, video activity, BFCP transport).
void on_media_neg_success(call_neg_t* neg, sdp_media_t* offer, const sdp_media_t* agreed, const sdp_media_t* peer);

// ---- content, BFCP and NAT lines
struct bfcp_floor_param_t;
struct sice_info_t;

int cs_add_ext_video(call_neg_t* neg, cu_sdp_t* sdp, int label, const line_cfg* line, const phone_cfg* phone);
int cs_add_bfcp_media(cu_sdp_t* sdp, call_neg_t* neg, int transport, const phone_cfg* phone);
int cs_build_bfcp_media(call_neg_t* neg, int transport, sdp_media_t** out, const phone_cfg* phone);
int cs_add_bfcp_attribute(sdp_media_t* media, const bfcp_floor_param_t* p);
int cs_add_bfcp_ext_media(call_neg_t* neg, const line_cfg* line, const phone_cfg* phone);
int cs_media_to_bfcp_param(const sdp_media_t* media, const char* address, bfcp_floor_param_t* out);
void cs_media_add_ice_attribute(sdp_media_t* media, const sice_info_t* info);
void cs_remove_media_ice_attr(sdp_media_t* media);
void cs_remove_ice_attr(cu_sdp_t* sdp);
void cs_modify_sdp_by_stun(cu_sdp_t* sdp, const cu_stun_entry_t entries[CU_STUN_ENTRY_CNT]);
void cs_modify_sdp_by_ice(cu_sdp_t* sdp, nat_ctx_t* nat);
// The ICE attributes of the port index's slot, when the call runs ICE and the slot exists.
void cs_add_slot_ice_attribute(sdp_media_t* media, const call_neg_t* neg, int port_idx);
