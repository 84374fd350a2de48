#pragma once
// STUN messages (RFC 5389) with the TURN and ICE attributes, the Microsoft
// TURN and bandwidth-management attributes and the cloud relay's attribute.
// Messages and attribute records live in the caller's pool.
//
// Lync mode (pj_stun_init) switches the older wire rules of those servers on
// for the whole process: XOR-PEER-ADDRESS read plain, REALM and NONCE codes
// swapped, attribute lengths walked unrounded, REALM and NONCE written
// unpadded, the header length covering MESSAGE-INTEGRITY and FINGERPRINT
// before the HMAC, and the HMAC input zero-padded to 64 bytes.
#include <pj/sock.h>
#include <pj/types.h>
#include <pjnath/errno.h>

#include <atomic>

#define PJ_STUN_MAGIC 0x2112A442u
#define PJ_STUN_MAX_ATTR 16
#define PJ_STUN_HDR_LEN 20
#define PJ_STUN_MAX_UNKNOWN_ATTR 16

enum pj_stun_method_e {
    PJ_STUN_BINDING_METHOD = 1,
    PJ_STUN_SHARED_SECRET_METHOD = 2,
    PJ_STUN_ALLOCATE_METHOD = 3,
    PJ_STUN_REFRESH_METHOD = 4,
    PJ_STUN_SEND_METHOD = 6,
    PJ_STUN_DATA_METHOD = 7,
    PJ_STUN_CREATE_PERM_METHOD = 8,
    PJ_STUN_CHANNEL_BIND_METHOD = 9,
};

#define PJ_STUN_REQUEST_CLASS 0x0000
#define PJ_STUN_INDICATION_CLASS 0x0010
#define PJ_STUN_SUCCESS_CLASS 0x0100
#define PJ_STUN_ERROR_CLASS 0x0110
#define PJ_STUN_GET_METHOD(t) ((t) & 0xFEEF)
#define PJ_STUN_IS_REQUEST(t) (((t) & 0x0110) == 0x0000)
#define PJ_STUN_IS_INDICATION(t) (((t) & 0x0110) == 0x0010)
#define PJ_STUN_IS_SUCCESS_RESPONSE(t) (((t) & 0x0110) == 0x0100)
#define PJ_STUN_IS_ERROR_RESPONSE(t) (((t) & 0x0110) == 0x0110)
#define PJ_STUN_IS_RESPONSE(t) (((t) & 0x0100) == 0x0100)

enum pj_stun_msg_type {
    PJ_STUN_BINDING_REQUEST = 0x0001,
    PJ_STUN_BINDING_RESPONSE = 0x0101,
    PJ_STUN_BINDING_ERROR_RESPONSE = 0x0111,
    PJ_STUN_BINDING_INDICATION = 0x0011,
    PJ_STUN_ALLOCATE_REQUEST = 0x0003,
    PJ_STUN_REFRESH_REQUEST = 0x0004,
    PJ_STUN_SEND_INDICATION = 0x0016,
    PJ_STUN_DATA_INDICATION = 0x0017,
    PJ_STUN_CREATE_PERM_REQUEST = 0x0008,
    PJ_STUN_CHANNEL_BIND_REQUEST = 0x0009,
};

enum pj_stun_attr_type {
    PJ_STUN_ATTR_MAPPED_ADDR = 0x0001,
    PJ_STUN_ATTR_RESPONSE_ADDR = 0x0002,
    PJ_STUN_ATTR_CHANGE_REQUEST = 0x0003,
    PJ_STUN_ATTR_SOURCE_ADDR = 0x0004,
    PJ_STUN_ATTR_CHANGED_ADDR = 0x0005,
    PJ_STUN_ATTR_USERNAME = 0x0006,
    PJ_STUN_ATTR_PASSWORD = 0x0007,
    PJ_STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    PJ_STUN_ATTR_ERROR_CODE = 0x0009,
    PJ_STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
    PJ_STUN_ATTR_REFLECTED_FROM = 0x000B,
    PJ_STUN_ATTR_CHANNEL_NUMBER = 0x000C,
    PJ_STUN_ATTR_LIFETIME = 0x000D,
    PJ_STUN_ATTR_MS_ALTERNATE_SERVER = 0x000E,
    PJ_STUN_ATTR_MAGIC_COOKIE = 0x000F,
    PJ_STUN_ATTR_BANDWIDTH = 0x0010,
    PJ_STUN_ATTR_MS_DESTINATION_ADDR = 0x0011,
    PJ_STUN_ATTR_XOR_PEER_ADDR = 0x0012,
    PJ_STUN_ATTR_DATA = 0x0013,
    PJ_STUN_ATTR_REALM = 0x0014,
    PJ_STUN_ATTR_NONCE = 0x0015,
    PJ_STUN_ATTR_XOR_RELAYED_ADDR = 0x0016,
    PJ_STUN_ATTR_REQ_ADDR_TYPE = 0x0017,
    PJ_STUN_ATTR_EVEN_PORT = 0x0018,
    PJ_STUN_ATTR_REQ_TRANSPORT = 0x0019,
    PJ_STUN_ATTR_DONT_FRAGMENT = 0x001A,
    PJ_STUN_ATTR_XOR_MAPPED_ADDR = 0x0020,
    PJ_STUN_ATTR_TIMER_VAL = 0x0021,
    PJ_STUN_ATTR_RESERVATION_TOKEN = 0x0022,
    PJ_STUN_ATTR_XOR_REFLECTED_FROM = 0x0023,
    PJ_STUN_ATTR_PRIORITY = 0x0024,
    PJ_STUN_ATTR_USE_CANDIDATE = 0x0025,
    PJ_STUN_ATTR_ICMP = 0x0030,
    PJ_STUN_ATTR_MS_VERSION = 0x8008,
    PJ_STUN_ATTR_MS_XOR_MAPPED_ADDR = 0x8020,
    PJ_STUN_ATTR_SOFTWARE = 0x8022,
    PJ_STUN_ATTR_ALTERNATE_SERVER = 0x8023,
    PJ_STUN_ATTR_REFRESH_INTERVAL = 0x8024,
    PJ_STUN_ATTR_FINGERPRINT = 0x8028,
    PJ_STUN_ATTR_ICE_CONTROLLED = 0x8029,
    PJ_STUN_ATTR_ICE_CONTROLLING = 0x802A,
    PJ_STUN_ATTR_MS_SEQUENCE_NUMBER = 0x8050,
    PJ_STUN_ATTR_CANDIDATE_IDENTIFIER = 0x8054,
    PJ_STUN_ATTR_MS_SERVICE_QUALITY = 0x8055,
    PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG = 0x8056,
    PJ_STUN_ATTR_MS_BWM_RESERVATION_IDENTIFIER = 0x8057,
    PJ_STUN_ATTR_MS_BWM_RESERVATION_AMOUNT = 0x8058,
    PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR = 0x8059,
    PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR = 0x805A,
    PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR = 0x805B,
    PJ_STUN_ATTR_MS_BWM_LOCAL_RELAY_SITE_ADDR = 0x805C,
    PJ_STUN_ATTR_MS_BWM_REMOTE_SITE_ADDR_RESPONSE = 0x805D,
    PJ_STUN_ATTR_MS_BWM_REMOTE_RELAY_SITE_ADDR_RESPONSE = 0x805E,
    PJ_STUN_ATTR_MS_BWM_LOCAL_SITE_ADDR_RESPONSE = 0x805F,
    PJ_STUN_ATTR_MS_BWM_LOCAL_RELAY_SITE_ADDR_RESPONSE = 0x8060,
    PJ_STUN_ATTR_MS_BWM_SIP_DIALOG_ID = 0x8061,
    PJ_STUN_ATTR_MS_BWM_SIP_CALL_ID = 0x8062,
    PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE = 0x8068,
    PJ_STUN_ATTR_IMPLEMENTATION_VERSION = 0x8070,
    PJ_STUN_ATTR_SELVAR_RELAY_UUID = 0xF001,
};

enum pj_stun_status {
    PJ_STUN_SC_TRY_ALTERNATE = 300,
    PJ_STUN_SC_BAD_REQUEST = 400,
    PJ_STUN_SC_UNAUTHORIZED = 401,
    PJ_STUN_SC_FORBIDDEN = 403,
    PJ_STUN_SC_UNKNOWN_ATTRIBUTE = 420,
    PJ_STUN_SC_ALLOCATION_MISMATCH = 437,
    PJ_STUN_SC_STALE_NONCE = 438,
    PJ_STUN_SC_TRANSITIONING = 439,
    PJ_STUN_SC_WRONG_CREDENTIALS = 441,
    PJ_STUN_SC_UNSUPP_TRANSPORT_PROTO = 442,
    PJ_STUN_SC_OPER_TCP_ONLY = 445,
    PJ_STUN_SC_CONNECTION_FAILURE = 446,
    PJ_STUN_SC_CONNECTION_TIMEOUT = 447,
    PJ_STUN_SC_ALLOCATION_QUOTA_REACHED = 486,
    PJ_STUN_SC_ROLE_CONFLICT = 487,
    PJ_STUN_SC_SERVER_ERROR = 500,
    PJ_STUN_SC_INSUFFICIENT_CAPACITY = 508,
    PJ_STUN_SC_GLOBAL_FAILURE = 600,
};

// Decode and check options.
enum pj_stun_decode_options {
    PJ_STUN_IS_DATAGRAM = 1,
    PJ_STUN_CHECK_PACKET = 2,
    PJ_STUN_NO_FINGERPRINT_CHECK = 8,
};
// Encode option: the 4-byte TCP frame header in front of the message.
#define PJ_STUN_ENCODE_TCP_FRAME 1

struct pj_stun_msg_hdr
{
    pj_uint16_t type;
    pj_uint16_t length;
    pj_uint32_t magic;
    pj_uint8_t tsx_id[12];
};

struct pj_stun_attr_hdr
{
    pj_uint16_t type;
    pj_uint16_t length;
};

struct pj_stun_sockaddr_attr
{
    pj_stun_attr_hdr hdr;
    pj_bool_t xor_ed;
    pj_sockaddr sockaddr;
};
struct pj_stun_empty_attr
{
    pj_stun_attr_hdr hdr;
};
struct pj_stun_string_attr
{
    pj_stun_attr_hdr hdr;
    pj_str_t value;
};
struct pj_stun_uint_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint32_t value;
};
struct pj_stun_uint64_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint64_t value;
};
struct pj_stun_binary_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint32_t magic;
    unsigned length;
    pj_uint8_t* data;
};
struct pj_stun_msgint_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint8_t hmac[20];
};
struct pj_stun_errcode_attr
{
    pj_stun_attr_hdr hdr;
    int err_code;
    pj_str_t reason;
};
struct pj_stun_unknown_attr
{
    pj_stun_attr_hdr hdr;
    unsigned attr_count;
    pj_uint16_t attrs[PJ_STUN_MAX_UNKNOWN_ATTR];
};
struct pj_stun_ms_sequence_number_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint8_t connection_id[20];
    pj_uint32_t sequence_number;
};
struct pj_stun_ms_bwm_admission_ctrl_msg_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint16_t msg_type;
};
struct pj_stun_ms_bwm_reservation_identifier_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint8_t id[16];
};
struct pj_stun_ms_bwm_reservation_amount_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint32_t min_send_bw;
    pj_uint32_t max_send_bw;
    pj_uint32_t min_recv_bw;
    pj_uint32_t max_recv_bw;
};
struct pj_stun_ms_bwm_site_address_response_attr
{
    pj_stun_attr_hdr hdr;
    pj_bool_t valid;    // flag A: the site is valid
    pj_bool_t flag_b;
    pj_uint32_t max_send_bw;
    pj_uint32_t max_recv_bw;
};
struct pj_stun_ms_bwm_location_profile_attr
{
    pj_stun_attr_hdr hdr;
    pj_uint8_t peer_location;
    pj_uint8_t self_location;
    pj_uint8_t federation;
};

struct pj_stun_msg
{
    pj_stun_msg_hdr hdr;
    unsigned attr_count;
    pj_stun_attr_hdr* attr[PJ_STUN_MAX_ATTR];
};

// --- mode and names ----------------------------------------------------------
// The codes every STUN user writes and looks up for REALM and NONCE (swapped
// in Lync mode).
extern std::atomic<int> pj_attr_realm;
extern std::atomic<int> pj_attr_nonce;

void pj_stun_init(pj_bool_t use_lync);
int pj_stun_get_use_lync();
int pj_stun_set_padding_char(int c);
const char* pj_stun_get_method_name(unsigned msg_type);
const char* pj_stun_get_class_name(unsigned msg_type);
const char* pj_stun_get_attr_name(unsigned attr_type);
pj_str_t pj_stun_get_err_reason(int err_code);

// --- messages ------------------------------------------------------------------
pj_status_t pj_stun_msg_init(pj_stun_msg* msg, unsigned msg_type, pj_uint32_t magic, const pj_uint8_t tsx_id[12]);
pj_status_t pj_stun_msg_create(pj_pool_t* pool, unsigned msg_type, pj_uint32_t magic, const pj_uint8_t tsx_id[12],
                               pj_stun_msg** p_msg);
pj_stun_msg* pj_stun_msg_clone(pj_pool_t* pool, const pj_stun_msg* msg);
pj_status_t pj_stun_msg_create_response(pj_pool_t* pool, const pj_stun_msg* req_msg, unsigned err_code,
                                        const pj_str_t* err_msg, pj_stun_msg** p_response);
pj_status_t pj_stun_msg_add_attr(pj_stun_msg* msg, pj_stun_attr_hdr* attr);
pj_stun_attr_hdr* pj_stun_msg_find_attr(const pj_stun_msg* msg, int attr_type, unsigned start_index);
pj_stun_attr_hdr* pj_stun_attr_clone(pj_pool_t* pool, const pj_stun_attr_hdr* attr);

pj_status_t pj_stun_msg_check(const pj_uint8_t* pdu, pj_size_t pdu_len, unsigned options);
pj_status_t pj_stun_msg_decode(pj_pool_t* pool, const pj_uint8_t* pdu, pj_size_t pdu_len, unsigned options,
                               pj_stun_msg** p_msg, pj_size_t* p_parsed_len, pj_stun_msg** p_response);
pj_status_t pj_stun_msg_encode(pj_stun_msg* msg, pj_uint8_t* buf, pj_size_t buf_size, unsigned options,
                               const pj_str_t* key, pj_size_t* p_msg_len);
// Readable text of a message for the traffic log; USERNAME, PASSWORD, REALM
// and NONCE values are left out.
char* pj_stun_msg_dump(const pj_stun_msg* msg, char* buffer, unsigned length, unsigned* printed_len);

// --- attribute records ---------------------------------------------------------
pj_status_t pj_stun_sockaddr_attr_init(pj_stun_sockaddr_attr* attr, int attr_type, pj_bool_t xor_ed,
                                       const pj_sockaddr_t* addr, unsigned addr_len);
pj_status_t pj_stun_sockaddr_attr_create(pj_pool_t* pool, int attr_type, pj_bool_t xor_ed, const pj_sockaddr_t* addr,
                                         unsigned addr_len, pj_stun_sockaddr_attr** p_attr);
pj_status_t pj_stun_msg_add_sockaddr_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, pj_bool_t xor_ed,
                                          const pj_sockaddr_t* addr, unsigned addr_len);
pj_status_t pj_stun_string_attr_init(pj_stun_string_attr* attr, pj_pool_t* pool, int attr_type, const pj_str_t* value);
pj_status_t pj_stun_string_attr_create(pj_pool_t* pool, int attr_type, const pj_str_t* value,
                                       pj_stun_string_attr** p_attr);
pj_status_t pj_stun_msg_add_string_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_str_t* value);
pj_status_t pj_stun_empty_attr_create(pj_pool_t* pool, int attr_type, pj_stun_empty_attr** p_attr);
pj_status_t pj_stun_msg_add_empty_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type);
pj_status_t pj_stun_uint_attr_create(pj_pool_t* pool, int attr_type, pj_uint32_t value, pj_stun_uint_attr** p_attr);
pj_status_t pj_stun_msg_add_uint_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, pj_uint32_t value);
pj_status_t pj_stun_uint64_attr_create(pj_pool_t* pool, int attr_type, const pj_uint64_t* value,
                                       pj_stun_uint64_attr** p_attr);
pj_status_t pj_stun_msg_add_uint64_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_uint64_t* value);
pj_status_t pj_stun_msgint_attr_create(pj_pool_t* pool, pj_stun_msgint_attr** p_attr);
pj_status_t pj_stun_msg_add_msgint_attr(pj_pool_t* pool, pj_stun_msg* msg);
pj_status_t pj_stun_errcode_attr_create(pj_pool_t* pool, int err_code, const pj_str_t* err_reason,
                                        pj_stun_errcode_attr** p_attr);
pj_status_t pj_stun_msg_add_errcode_attr(pj_pool_t* pool, pj_stun_msg* msg, int err_code, const pj_str_t* err_reason);
pj_status_t pj_stun_unknown_attr_create(pj_pool_t* pool, unsigned attr_cnt, const pj_uint16_t attrs[],
                                        pj_stun_unknown_attr** p_attr);
pj_status_t pj_stun_msg_add_unknown_attr(pj_pool_t* pool, pj_stun_msg* msg, unsigned attr_cnt,
                                         const pj_uint16_t attrs[]);
pj_status_t pj_stun_binary_attr_init(pj_stun_binary_attr* attr, pj_pool_t* pool, int attr_type, const pj_uint8_t* data,
                                     unsigned length);
pj_status_t pj_stun_binary_attr_create(pj_pool_t* pool, int attr_type, const pj_uint8_t* data, unsigned length,
                                       pj_stun_binary_attr** p_attr);
pj_status_t pj_stun_msg_add_binary_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_uint8_t* data,
                                        unsigned length);
pj_status_t pj_stun_ms_bwm_admission_ctrl_msg_attr_create(pj_pool_t* pool, pj_uint16_t msg_type,
                                                          pj_stun_ms_bwm_admission_ctrl_msg_attr** p_attr);
pj_status_t pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint16_t msg_type);
pj_status_t pj_stun_ms_bwm_reservation_amount_attr_create(pj_pool_t* pool, pj_uint32_t min_send, pj_uint32_t max_send,
                                                          pj_uint32_t min_recv, pj_uint32_t max_recv,
                                                          pj_stun_ms_bwm_reservation_amount_attr** p_attr);
pj_status_t pj_stun_msg_add_ms_bwm_reservation_amount_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint32_t min_send,
                                                           pj_uint32_t max_send, pj_uint32_t min_recv,
                                                           pj_uint32_t max_recv);
pj_status_t pj_stun_ms_bwm_location_profile_attr_create(pj_pool_t* pool, pj_uint8_t peer_location,
                                                        pj_uint8_t self_location, pj_uint8_t federation,
                                                        pj_stun_ms_bwm_location_profile_attr** p_attr);
pj_status_t pj_stun_msg_add_ms_bwm_location_profile_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint8_t peer_location,
                                                         pj_uint8_t self_location, pj_uint8_t federation);
pj_status_t pj_stun_ms_bwm_reservation_identifier_attr_create(pj_pool_t* pool, const pj_uint8_t id[16],
                                                              pj_stun_ms_bwm_reservation_identifier_attr** p_attr);
pj_status_t pj_stun_msg_add_ms_bwm_reservation_identifier_attr(pj_pool_t* pool, pj_stun_msg* msg,
                                                               const pj_uint8_t id[16]);
