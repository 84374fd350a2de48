// The typed parameter list that goes with a new call or a call's settings.
#include <cstdlib>
#include <cstring>

#include "h323_service.h"

namespace
{
constexpr int kHeader = 12;
constexpr int kStep = 128;

int entryBytes(int length)
{
    return (length + 3) / 4 * 4 + 16;
}

unsigned char* bytes(h323_ext_params_t* list)
{
    return reinterpret_cast<unsigned char*>(list);
}
const unsigned char* bytes(const h323_ext_params_t* list)
{
    return reinterpret_cast<const unsigned char*>(list);
}

int readInt(const unsigned char* p)
{
    int v;
    memcpy(&v, p, 4);
    return v;
}
void writeInt(unsigned char* p, int v)
{
    memcpy(p, &v, 4);
}

// Walks the entries of a list whose header is trusted only as far as its own
// size: an entry that would run past the block ends the walk.
template <typename F> void forEachEntry(const h323_ext_params_t* list, F f)
{
    const unsigned char* base = bytes(list);
    const int size = list->size;
    int at = kHeader;
    while (at + 12 <= size)
    {
        const int id = readInt(base + at);
        const int length = readInt(base + at + 4);
        const int valueLength = readInt(base + at + 8);
        if (id == 0 || length < 16 || valueLength < 0 || at + length > size || valueLength > length - 16)
            return;
        if (!f(at, id, valueLength))
            return;
        at += length;
    }
}
} // namespace

extern "C" {

int h323_ext_params_init(h323_ext_params_t** list)
{
    if (list == nullptr)
        return -1;
    auto* block = static_cast<h323_ext_params_t*>(calloc(1, kStep));
    if (block == nullptr)
        return -1;
    block->size = kStep;
    *list = block;
    return 0;
}

int h323_ext_params_add(h323_ext_params_t** list, int id, const void* value, int length)
{
    if (list == nullptr || *list == nullptr || id <= 0 || length <= 0 || value == nullptr)
        return -1;
    h323_ext_params_t* block = *list;
    const int need = entryBytes(length);
    const int room = block->size - 16 - block->used;
    if (need > room)
    {
        const int grow = (need - room + kStep - 1) / kStep * kStep;
        auto* bigger = static_cast<h323_ext_params_t*>(calloc(1, static_cast<size_t>(block->size + grow)));
        if (bigger == nullptr)
            return -1;
        memcpy(bigger, block, static_cast<size_t>(block->size));
        bigger->size = block->size + grow;
        free(block);
        *list = block = bigger;
    }
    unsigned char* at = bytes(block) + kHeader + block->used;
    writeInt(at, id);
    writeInt(at + 4, need);
    writeInt(at + 8, length);
    memcpy(at + 12, value, static_cast<size_t>(length));
    block->used += need;
    return 0;
}

const void* h323_ext_params_get(const h323_ext_params_t* list, int id, int* length)
{
    if (list == nullptr)
        return nullptr;
    const void* found = nullptr;
    forEachEntry(list, [&](int at, int entryId, int valueLength) {
        if (entryId != id)
            return true;
        found = bytes(list) + at + 12;
        if (length != nullptr)
            *length = valueLength;
        return false;
    });
    return found;
}

int h323_ext_params_del(h323_ext_params_t* list, int id)
{
    if (list == nullptr)
        return -1;
    forEachEntry(list, [&](int at, int entryId, int) {
        if (entryId == id)
            writeInt(bytes(list) + at, -1);
        return true;
    });
    return 0;
}

int h323_ext_params_clone(h323_ext_params_t** copy, const h323_ext_params_t* list)
{
    if (copy == nullptr || list == nullptr || list->size < kStep)
        return -1;
    auto* block = static_cast<h323_ext_params_t*>(malloc(static_cast<size_t>(list->size)));
    if (block == nullptr)
        return -1;
    memcpy(block, list, static_cast<size_t>(list->size));
    *copy = block;
    return 0;
}

int h323_ext_params_free(h323_ext_params_t** list)
{
    if (list == nullptr)
        return -1;
    free(*list);
    *list = nullptr;
    return 0;
}
}
