// Aligned allocation of the WebRTC-style layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sysbase_export.h"

namespace webrtc
{

// size bytes at a multiple of alignment (a non-zero power of two), or null.
SYSBASE_API void* AlignedMalloc(size_t size, size_t alignment);
// Frees a block of AlignedMalloc; null is ignored.
SYSBASE_API void AlignedFree(void* mem_block);
// ptr rounded up to alignment; null for a null pointer or an invalid alignment.
SYSBASE_API void* GetRightAlign(const void* ptr, size_t alignment);
// Rounds up without checks.
SYSBASE_API uintptr_t GetRightAlign(uintptr_t start_pos, size_t alignment);
SYSBASE_API bool ValidAlignment(size_t alignment);

} // namespace webrtc
