#include <stdlib.h>
#include <string.h>

#include "os_aligned_malloc.h"

namespace webrtc
{

namespace
{
// The block's start address is kept in the bytes just before the result.
constexpr size_t kHeader = sizeof(uintptr_t);
} // namespace

bool ValidAlignment(size_t alignment)
{
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

uintptr_t GetRightAlign(uintptr_t start_pos, size_t alignment)
{
    return (start_pos + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
}

void* GetRightAlign(const void* ptr, size_t alignment)
{
    if (!ptr || !ValidAlignment(alignment))
    {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetRightAlign(reinterpret_cast<uintptr_t>(ptr), alignment));
}

void* AlignedMalloc(size_t size, size_t alignment)
{
    if (size == 0 || !ValidAlignment(alignment) || size > SIZE_MAX - alignment - kHeader)
    {
        return nullptr;
    }
    void* block = malloc(size + alignment + kHeader - 1);
    if (!block)
    {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = GetRightAlign(start + kHeader, alignment);
    memcpy(reinterpret_cast<void*>(aligned - kHeader), &start, sizeof start);
    return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* mem_block)
{
    if (!mem_block)
    {
        return;
    }
    uintptr_t start;
    memcpy(&start, reinterpret_cast<const char*>(mem_block) - kHeader, sizeof start);
    free(reinterpret_cast<void*>(start));
}

} // namespace webrtc
