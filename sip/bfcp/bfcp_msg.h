#pragma once
// BFCP messages (RFC 4582, with the acknowledgement and goodbye primitives of
// RFC 8855) as records in a caller's pool, and back to octets. Nothing is
// freed one by one: every record goes with the pool it was allocated from.
#include <pj/pool.h>
#include <pj/types.h>

#include <cstdint>

enum bfcp_primitive_e
{
    BFCP_PRI_FLOOR_REQUEST = 1,
    BFCP_PRI_FLOOR_RELEASE = 2,
    BFCP_PRI_FLOOR_REQ_QUERY = 3,
    BFCP_PRI_FLOOR_REQ_STATUS = 4,
    BFCP_PRI_USER_QUERY = 5,
    BFCP_PRI_USER_STATUS = 6,
    BFCP_PRI_FLOOR_QUERY = 7,
    BFCP_PRI_FLOOR_STATUS = 8,
    BFCP_PRI_CHAIR_ACTION = 9,
    BFCP_PRI_CHAIR_ACTION_ACK = 10,
    BFCP_PRI_HELLO = 11,
    BFCP_PRI_HELLO_ACK = 12,
    BFCP_PRI_ERROR = 13,
    BFCP_PRI_FLOOR_REQ_STATUS_ACK = 14,
    BFCP_PRI_ERROR_ACK = 15,
    BFCP_PRI_FLOOR_STATUS_ACK = 16,
    BFCP_PRI_GOODBYE = 17,
    BFCP_PRI_GOODBYE_ACK = 18,
    // Sent in place of 14 and 16 to a peer that lists it.
    BFCP_PRI_ACK_93 = 93,
};

enum bfcp_attr_type_e
{
    BFCP_ATTR_BENEFICIARY_ID = 1,
    BFCP_ATTR_FLOOR_ID = 2,
    BFCP_ATTR_FLOOR_REQUEST_ID = 3,
    BFCP_ATTR_PRIORITY = 4,
    BFCP_ATTR_REQUEST_STATUS = 5,
    BFCP_ATTR_ERROR_CODE = 6,
    BFCP_ATTR_ERROR_INFO = 7,
    BFCP_ATTR_PARTICIPANT_PROV_INFO = 8,
    BFCP_ATTR_STATUS_INFO = 9,
    BFCP_ATTR_SUPPORTED_ATTRIBUTES = 10,
    BFCP_ATTR_SUPPORTED_PRIMITIVES = 11,
    BFCP_ATTR_USER_DISPLAY_NAME = 12,
    BFCP_ATTR_USER_URI = 13,
    BFCP_ATTR_BENEFICIARY_INFO = 14,
    BFCP_ATTR_FLOOR_REQ_INFO = 15,
    BFCP_ATTR_REQ_BY_INFO = 16,
    BFCP_ATTR_FLOOR_REQ_STATUS = 17,
    BFCP_ATTR_OVERALL_REQ_STATUS = 18,
};

// Request status values (REQUEST-STATUS octet 2).
enum bfcp_req_status_e
{
    BFCP_STATUS_PENDING = 1,
    BFCP_STATUS_ACCEPTED = 2,
    BFCP_STATUS_GRANTED = 3,
    BFCP_STATUS_DENIED = 4,
    BFCP_STATUS_CANCELLED = 5,
    BFCP_STATUS_RELEASED = 6,
    BFCP_STATUS_REVOKED = 7,
};

// Every attribute record starts with its two header octets as on the wire:
// type << 1 | M, and the length (header included, padding not).
struct bfcp_attr_t
{
    uint8_t hdr[2];
};
inline int bfcp_attr_type(const bfcp_attr_t* a) { return a->hdr[0] >> 1; }
inline int bfcp_attr_len(const bfcp_attr_t* a) { return a->hdr[1]; }

// Types 1, 2, 3 (and 14, 16 with their two sub-attribute references, which
// are never decoded).
struct bfcp_attr_id_t : bfcp_attr_t
{
    uint16_t id;
    bfcp_attr_t* sub[2];
};
// PRIORITY and REQUEST-STATUS: octets 2-3 as on the wire.
struct bfcp_attr_octets_t : bfcp_attr_t
{
    uint8_t val[2];
};
struct bfcp_attr_errcode_t : bfcp_attr_t
{
    uint8_t code;
    uint8_t details[20];
    uint8_t count;
};
struct bfcp_attr_info_t : bfcp_attr_t
{
    pj_str_t text;
};
// SUPPORTED-ATTRIBUTES and SUPPORTED-PRIMITIVES.
struct bfcp_attr_list_t : bfcp_attr_t
{
    uint8_t entries[20];
    uint8_t count;
};
// FLOOR-REQUEST-STATUS and OVERALL-REQUEST-STATUS.
struct bfcp_attr_group_t : bfcp_attr_t
{
    uint16_t id;
    uint32_t count;
    bfcp_attr_t* attrs[8];
};
struct bfcp_attr_floor_req_info_t : bfcp_attr_t
{
    uint16_t id;
    bfcp_attr_t* overall;
    uint32_t count;
    bfcp_attr_t* frs[8];
};

enum
{
    BFCP_MAX_ATTRS = 16,
    BFCP_HEADER_LEN = 12,
};

// Octets 0 and 1 as on the wire; the other header fields in host order.
struct bfcp_msg_t
{
    uint8_t ver_flags;
    uint8_t primitive;
    uint16_t payload_len; // 4-octet words after the header
    uint32_t conf_id;
    uint16_t tsx_id;
    uint16_t user_id;
    uint32_t attr_count;
    bfcp_attr_t* attrs[BFCP_MAX_ATTRS];
};

// 0, 70004 (bad version, bad attribute length), 80 (too many attributes, bad
// list), or 70002 when the received octets do not hold the whole message yet
// (nothing is consumed then).
pj_status_t bfcp_msg_decode(pj_pool_t* pool, const uint8_t* data, pj_size_t len, bfcp_msg_t** out,
                            pj_size_t* consumed);
// 0, or 70019 when the buffer cannot hold the header, or 70019 when the
// attributes do not fit.
pj_status_t bfcp_msg_encode(const bfcp_msg_t* msg, uint8_t* buf, pj_size_t size, pj_size_t* written);
pj_status_t bfcp_msg_clone(pj_pool_t* pool, bfcp_msg_t** out, const bfcp_msg_t* msg);
bfcp_attr_t* bfcp_msg_find_attr(const bfcp_msg_t* msg, int type, unsigned start);
bfcp_attr_t* bfcp_group_attr_find_attr(const bfcp_attr_group_t* group, int type, unsigned start);
bfcp_attr_octets_t* bfcp_msg_find_req_status_attr(const bfcp_msg_t* msg, uint16_t floor_id);
unsigned bfcp_add_floor_id_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_id);
void bfcp_add_floor_req_id_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_req_id);
void bfcp_add_floor_req_info_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_req_id, uint16_t floor_id,
                                  uint8_t req_status);
void bfcp_add_support_primitives_attr(pj_pool_t* pool, bfcp_msg_t* msg);
void bfcp_add_support_attributes_attr(pj_pool_t* pool, bfcp_msg_t* msg);
const char* bfcp_pri_str(int primitive);
int bfcp_msg_dump();
