#pragma once
// Plain record formats between the call core and the SIP service: the
// growable parameter block, and the packed map record that carries a record
// with variable-length texts or sub-records as one contiguous payload.
#include <stdint.h>

#include "sip_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter block: a 12-byte header (reserved, allocated size, bytes used)
// followed by entries {id, entry size, data length, data + at least 4 zero
// bytes}; an id of 0 ends the list, -1 marks a deleted entry.
typedef struct sip_ext_params_t
{
    int32_t reserved;
    int32_t size;
    int32_t used;
    uint8_t entries[];
} sip_ext_params_t;

#define SIP_EXT_PARAMS_INITIAL_SIZE 128

int sip_ext_params_init(sip_ext_params_t** handle);
int sip_ext_params_add(sip_ext_params_t** handle, int id, const void* data, int length);
const void* sip_ext_params_get(const sip_ext_params_t* block, int id, int* length);
int sip_ext_params_del(sip_ext_params_t* block, int id);
int sip_ext_params_clone(sip_ext_params_t** copy, const sip_ext_params_t* block);
int sip_ext_params_free(sip_ext_params_t** handle);

// Main and content video limits of an outgoing call.
typedef struct _sip_h264_param
{
    uint8_t level;
    uint8_t pad[3];
    uint32_t max_mbps;
    uint32_t max_fs;
} _sip_h264_param;

// One entry of a map record's table.
typedef struct sip_map_entry
{
    uint16_t key;
    uint16_t length; // multiple of 4; 0: empty
    uint8_t unused[4];
    void* data; // zero when packed, set by recovery
} sip_map_entry;

// The common head of every map record kind.
typedef struct sip_map_info
{
    uint16_t version;
    uint16_t size; // bytes used, fixed part included
} sip_map_info;

#define SIP_MAP_KEY_BASE 0x1000

enum sip_map_kind
{
    SIP_MAP_CALL_IDENTIFY = 0,
    SIP_MAP_CHANNELS = 1,
    SIP_MAP_KIND_2 = 2,
    SIP_MAP_KIND_3 = 3,
    SIP_MAP_KIND_4 = 4,
    SIP_MAP_KIND_5 = 5,
    SIP_MAP_KINDS
};

// The geometry of one map record kind.
typedef struct sip_map_layout
{
    unsigned fixed_size;  // bytes before the data area
    unsigned table_at;    // offset of the entry table
    unsigned entries;     // entries in the table
    unsigned keyed;       // entries reached by key
    unsigned capacity;    // bytes of the whole record
} sip_map_layout;

// The layout of a kind, null above 5.
const sip_map_layout* sip_map_info_layout(unsigned kind);
// Clears `capacity` bytes of the record and sets its used size to the fixed part.
int sip_map_info_init(sip_map_info* record, unsigned kind);
// Appends one entry; the data area is kept in table order so that recovery
// finds each entry's data whatever order the entries are filled in. 0 or -1.
int sip_map_info_fill(sip_map_info* record, unsigned kind, int key, const void* data, unsigned length);
// Copies the fixed part of a packed record into `record` and points each
// non-empty entry into the packed buffer. `packed_size` bounds the buffer:
// entries whose data would lie outside it, or outside the used size, are
// refused. 0 or -1.
int sip_map_info_recover(void* record, const sip_map_info* packed, unsigned kind, unsigned packed_size);
// The entry table of a record of that kind.
sip_map_entry* sip_map_info_entries(void* record, unsigned kind);
void sip_map_info_dump(void);

#ifdef __cplusplus
}
static_assert(sizeof(sip_map_entry) == 16);
static_assert(sizeof(_sip_h264_param) == 12);
static_assert(sizeof(sip_ext_params_t) == 12);
#endif
