// Input: one selector byte, then the payload.
//   0: a packed map record of kind (next byte % 6), recovered and walked;
//      then the same data filled entry by entry into a fresh record.
//   1: an INI file, parsed line by line and searched for a few keys.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ini_helper.h"
#include "sip_params.h"

namespace
{
void mapRecord(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const unsigned kind = data[0] % SIP_MAP_KINDS;
    ++data;
    --size;
    const sip_map_layout* layout = sip_map_info_layout(kind);
    std::vector<uint8_t> packed(data, data + size);
    std::vector<uint8_t> record(layout->fixed_size);
    if (packed.size() >= sizeof(sip_map_info) &&
        sip_map_info_recover(record.data(), reinterpret_cast<const sip_map_info*>(packed.data()), kind,
                             static_cast<unsigned>(packed.size())) == 0)
    {
        const sip_map_entry* table = sip_map_info_entries(record.data(), kind);
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < layout->entries; ++i)
            if (table[i].length != 0)
                for (unsigned b = 0; b < table[i].length; ++b)
                    sink = sink ^ static_cast<const uint8_t*>(table[i].data)[b];
    }
    // Filling: chunks of the input as entries under keys taken from the input.
    std::vector<uint8_t> fresh(layout->capacity);
    auto* map = reinterpret_cast<sip_map_info*>(fresh.data());
    sip_map_info_init(map, kind);
    for (size_t at = 0; at + 3 <= size;)
    {
        const int key = SIP_MAP_KEY_BASE + (data[at] % 70) - 4;
        const unsigned length = data[at + 1] * 8u + data[at + 2];
        at += 3;
        const unsigned take = static_cast<unsigned>(std::min<size_t>(length, size - at));
        sip_map_info_fill(map, kind, key, data + at, take);
        at += take;
    }
    std::vector<uint8_t> out(layout->fixed_size);
    sip_map_info_recover(out.data(), map, kind, layout->capacity);
}

void iniFile(const uint8_t* data, size_t size)
{
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr)
        return;
    char line[INI_LINE_MAX + 1];
    ini_parsed_line parsed;
    while (fgets(line, sizeof(line), file) != nullptr)
        parse_ini_line(line, &parsed);
    char value[64];
    for (const char* section : {"account", "sipserver1", "Audio0", ""})
        for (const char* key : {"Enable", "server", "enable", ""})
            ini_file_read(file, section, key, value, sizeof(value));
    fclose(file);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        mapRecord(data + 1, size - 1);
    else if (size > 1)
        iniFile(data + 1, size - 1);
    return 0;
}
