#include "sort.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <boost/sort/spreadsort/integer_sort.hpp>
#include <new>
#include <vector>

namespace webrtc
{

namespace
{
template <typename T> struct SortKey
{
    T key;
    uint32_t index;
};

template <typename T> void SortValues(void* data, unsigned int count)
{
    T* begin = static_cast<T*>(data);
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4)
    {
        // Shifts in 64 bits, so that the spread of full-range 32-bit keys cannot overflow.
        boost::sort::spreadsort::integer_sort(begin, begin + count,
                                              [](const T& x, unsigned offset)
                                              { return static_cast<int64_t>(x) >> offset; });
    }
    else
    {
        std::sort(begin, begin + count);
    }
}

template <typename T> bool SortKeys(const void* keys, unsigned int count, std::vector<SortKey<T>>& pairs)
{
    try
    {
        pairs.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const T* key = static_cast<const T*>(keys);
    for (unsigned int i = 0; i < count; ++i)
    {
        pairs[i] = SortKey<T>{key[i], i};
    }
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4)
    {
        boost::sort::spreadsort::integer_sort(
            pairs.begin(), pairs.end(),
            [](const SortKey<T>& k, unsigned offset) { return static_cast<int64_t>(k.key) >> offset; },
            [](const SortKey<T>& a, const SortKey<T>& b) { return a.key < b.key; });
    }
    else
    {
        std::sort(pairs.begin(), pairs.end(),
                  [](const SortKey<T>& a, const SortKey<T>& b) { return a.key < b.key; });
    }
    return true;
}

template <typename T>
int KeySortTyped(void* data, const void* keys, unsigned int count, unsigned int size_of_element)
{
    std::vector<SortKey<T>> pairs;
    if (!SortKeys<T>(keys, count, pairs))
    {
        return -1;
    }
    const size_t total = static_cast<size_t>(count) * size_of_element;
    char* buffer = new (std::nothrow) char[total ? total : 1];
    if (!buffer)
    {
        return -1;
    }
    const char* records = static_cast<const char*>(data);
    for (unsigned int i = 0; i < count; ++i)
    {
        memcpy(buffer + static_cast<size_t>(i) * size_of_element,
               records + static_cast<size_t>(pairs[i].index) * size_of_element, size_of_element);
    }
    memcpy(data, buffer, total);
    delete[] buffer;
    return 0;
}
} // namespace

int Sort(void* data, unsigned int num_of_elements, Type type)
{
    if (!data)
    {
        return -1;
    }
    switch (type)
    {
    case TYPE_Word8:
        SortValues<int8_t>(data, num_of_elements);
        return 0;
    case TYPE_UWord8:
        SortValues<uint8_t>(data, num_of_elements);
        return 0;
    case TYPE_Word16:
        SortValues<int16_t>(data, num_of_elements);
        return 0;
    case TYPE_UWord16:
        SortValues<uint16_t>(data, num_of_elements);
        return 0;
    case TYPE_Word32:
        SortValues<int32_t>(data, num_of_elements);
        return 0;
    case TYPE_UWord32:
        SortValues<uint32_t>(data, num_of_elements);
        return 0;
    case TYPE_Word64:
        SortValues<int64_t>(data, num_of_elements);
        return 0;
    case TYPE_UWord64:
        SortValues<uint64_t>(data, num_of_elements);
        return 0;
    case TYPE_Float32:
        SortValues<float>(data, num_of_elements);
        return 0;
    case TYPE_Float64:
        SortValues<double>(data, num_of_elements);
        return 0;
    }
    return -1;
}

int KeySort(void* data, void* key, unsigned int num_of_elements, unsigned int size_of_element, Type key_type)
{
    if (!data || !key)
    {
        return -1;
    }
    if (static_cast<uint64_t>(num_of_elements) * size_of_element >= (uint64_t{1} << 32))
    {
        return -1;
    }
    switch (key_type)
    {
    case TYPE_Word8:
        return KeySortTyped<int8_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord8:
        return KeySortTyped<uint8_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word16:
        return KeySortTyped<int16_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord16:
        return KeySortTyped<uint16_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word32:
        return KeySortTyped<int32_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord32:
        return KeySortTyped<uint32_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Word64:
        return KeySortTyped<int64_t>(data, key, num_of_elements, size_of_element);
    case TYPE_UWord64:
        return KeySortTyped<uint64_t>(data, key, num_of_elements, size_of_element);
    case TYPE_Float32:
        return KeySortTyped<float>(data, key, num_of_elements, size_of_element);
    case TYPE_Float64:
        return KeySortTyped<double>(data, key, num_of_elements, size_of_element);
    }
    return -1;
}

} // namespace webrtc
