// Typed sorting of raw arrays: in place, or records reordered by a separate key array.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

enum Type
{
    TYPE_Word8,
    TYPE_UWord8,
    TYPE_Word16,
    TYPE_UWord16,
    TYPE_Word32,
    TYPE_UWord32,
    TYPE_Word64,
    TYPE_UWord64,
    TYPE_Float32,
    TYPE_Float64
};

// Sorts num_of_elements values of the given type ascending; -1 for null data or a bad type.
SYSBASE_API int Sort(void* data, unsigned int num_of_elements, Type data_type);

// Reorders num_of_elements records of size_of_element bytes so that their keys
// (one per record, in key, which is left as it was) are ascending; -1 for bad
// arguments or when memory cannot be had (data is then unchanged).
SYSBASE_API int KeySort(void* data, void* key, unsigned int num_of_elements, unsigned int size_of_element,
                        Type key_type);

} // namespace webrtc
