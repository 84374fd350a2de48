// Packed map records. The data area always holds the entries' data in table
// order: a fill puts its data where recovery will look for it, so records
// filled in any order (the channel set follows the order of the SDP) come
// back with every entry's own data.
#include <cstring>

#include "sip_params.h"

namespace
{
const sip_map_layout kLayouts[SIP_MAP_KINDS] = {
    {360, 24, 21, 18, 2408}, {112, 16, 6, 3, 8304}, {1200, 176, 64, 15, 5296},
    {256, 16, 15, 8, 4352},  {112, 16, 6, 2, 4208}, {528, 16, 32, 2, 4624},
};

unsigned roundUp4(unsigned value)
{
    return (value + 3u) & ~3u;
}

sip_map_entry* tableOf(void* record, const sip_map_layout& layout)
{
    return reinterpret_cast<sip_map_entry*>(static_cast<uint8_t*>(record) + layout.table_at);
}

// Byte offset, from the record's start, of entry `index`'s data.
unsigned dataOffset(const sip_map_entry* table, const sip_map_layout& layout, unsigned index)
{
    unsigned offset = layout.fixed_size;
    for (unsigned i = 0; i < index; ++i)
        offset += table[i].length;
    return offset;
}
} // namespace

extern "C" {

const sip_map_layout* sip_map_info_layout(unsigned kind)
{
    return kind < SIP_MAP_KINDS ? &kLayouts[kind] : nullptr;
}

sip_map_entry* sip_map_info_entries(void* record, unsigned kind)
{
    return record != nullptr && kind < SIP_MAP_KINDS ? tableOf(record, kLayouts[kind]) : nullptr;
}

int sip_map_info_init(sip_map_info* record, unsigned kind)
{
    if (record == nullptr || kind >= SIP_MAP_KINDS)
        return -1;
    memset(record, 0, kLayouts[kind].capacity);
    record->size = static_cast<uint16_t>(kLayouts[kind].fixed_size);
    return 0;
}

int sip_map_info_fill(sip_map_info* record, unsigned kind, int key, const void* data, unsigned length)
{
    if (record == nullptr || kind >= SIP_MAP_KINDS || (data == nullptr && length > 0))
        return -1;
    const sip_map_layout& layout = kLayouts[kind];
    // A length that cannot be held in the entry's 16-bit field is refused, never cut.
    if (length > layout.capacity)
        return -1;
    const unsigned padded = roundUp4(length);
    sip_map_entry* table = tableOf(record, layout);
    unsigned used = record->size;
    if (used < layout.fixed_size || used > layout.capacity)
        return -1;

    unsigned index = layout.entries;
    const unsigned keyIndex = static_cast<unsigned>(key) - SIP_MAP_KEY_BASE;
    if (key >= SIP_MAP_KEY_BASE && keyIndex < layout.keyed)
        index = keyIndex;
    else
    {
        for (unsigned i = layout.keyed; i < layout.entries; ++i)
            if (table[i].length == 0)
            {
                index = i;
                break;
            }
        if (index == layout.entries)
            return -1;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(record);
    const unsigned at = dataOffset(table, layout, index);
    const unsigned old = table[index].length;
    if (used - old + padded >= layout.capacity)
        return -1;
    // Make room for the new data (or close the gap of the data it replaces),
    // moving the data of the entries after it.
    memmove(base + at + padded, base + at + old, used - at - old);
    memcpy(base + at, data, length);
    memset(base + at + length, 0, padded - length);
    used = used - old + padded;
    memset(base + used, 0, layout.capacity - used);
    table[index].key = static_cast<uint16_t>(key);
    table[index].length = static_cast<uint16_t>(padded);
    table[index].data = nullptr;
    record->size = static_cast<uint16_t>(used);
    return 0;
}

int sip_map_info_recover(void* record, const sip_map_info* packed, unsigned kind, unsigned packed_size)
{
    if (record == nullptr || packed == nullptr || kind >= SIP_MAP_KINDS)
        return -1;
    const sip_map_layout& layout = kLayouts[kind];
    if (packed_size < layout.fixed_size)
        return -1;
    memcpy(record, packed, layout.fixed_size);
    const auto* head = static_cast<const sip_map_info*>(record);
    if (head->version != 0)
        return -1;
    const unsigned used = head->size;
    if (used < layout.fixed_size || used > packed_size || used > layout.capacity)
        return -1;
    sip_map_entry* table = tableOf(record, layout);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(packed);
    unsigned offset = layout.fixed_size;
    for (unsigned i = 0; i < layout.entries; ++i)
    {
        table[i].data = nullptr;
        if (table[i].length == 0)
            continue;
        if (offset + table[i].length > used)
        {
            // The table promises more data than the record carries.
            for (unsigned j = 0; j < layout.entries; ++j)
                table[j].data = nullptr;
            return -1;
        }
        table[i].data = const_cast<uint8_t*>(base + offset);
        offset += table[i].length;
    }
    return 0;
}

void sip_map_info_dump(void) {}

} // extern "C"
