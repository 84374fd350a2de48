// A harness with a known fault, to show that a corpus replay fails when an
// input reads past its end: "over..." reads one byte behind the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 4 && std::memcmp(data, "over", 4) == 0)
    {
        volatile uint8_t behind = data[size];
        (void)behind;
    }
    return 0;
}
