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
// Calls fn with a value of the C++ type that a Type names; -1 for an unknown type.
template <typename Fn> int WithElementType(Type type, Fn&& fn)
{
    switch (type)
    {
    case TYPE_Word8:
        return fn(int8_t{});
    case TYPE_UWord8:
        return fn(uint8_t{});
    case TYPE_Word16:
        return fn(int16_t{});
    case TYPE_UWord16:
        return fn(uint16_t{});
    case TYPE_Word32:
        return fn(int32_t{});
    case TYPE_UWord32:
        return fn(uint32_t{});
    case TYPE_Word64:
        return fn(int64_t{});
    case TYPE_UWord64:
        return fn(uint64_t{});
    case TYPE_Float32:
        return fn(float{});
    case TYPE_Float64:
        return fn(double{});
    }
    return -1;
}
} // namespace

int Sort(void* data, unsigned int num_of_elements, Type type)
{
    if (!data)
    {
        return -1;
    }
    return WithElementType(type,
                           [&](auto tag)
                           {
                               SortValues<decltype(tag)>(data, num_of_elements);
                               return 0;
                           });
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
    return WithElementType(
        key_type,
        [&](auto tag) { return KeySortTyped<decltype(tag)>(data, key, num_of_elements, size_of_element); });
}

} // namespace webrtc
