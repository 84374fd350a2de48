// The whole input as a capability text; its first byte also picks a key of up
// to 15 bytes from the input for a direct lookup.
#include <cstddef>
#include <cstdint>

#include "QxsVideoPrivParamsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    unsigned long long capset = 0, version = 0, ext = 0;
    QxsVideoPrivParamsParser::GetPrivParams(capset, version, ext, text, size);
    if (size > 1)
    {
        const size_t key_len = data[0] % 16;
        unsigned long long value = 0;
        if (key_len < size)
            QxsVideoPrivParamsParser::RetrieveVal(text + 1, size - 1, text + 1, key_len, value);
    }
    return 0;
}
