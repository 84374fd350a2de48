// Parameter blocks, reason records and packed map records.
#include "sip_params.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kHeader = 12;
constexpr int kEntryHead = 12;
// The entry's head plus the zero bytes that always follow its data.
constexpr int kEntryExtra = 16;
constexpr int kEndMark = 4;

struct EntryHead
{
    int32_t id;
    int32_t size;
    int32_t length;
};

int roundUp(int value, int step)
{
    return (value + step - 1) / step * step;
}

uint8_t* bytes(sip_ext_params_t* block)
{
    return reinterpret_cast<uint8_t*>(block);
}

const uint8_t* bytes(const sip_ext_params_t* block)
{
    return reinterpret_cast<const uint8_t*>(block);
}

// Walks the entries, bounded by the block's used size; `visit` returns true to stop.
template <class Block, class Visit> void walk(Block* block, Visit visit)
{
    auto* base = bytes(block);
    const int end = kHeader + block->used;
    for (int at = kHeader; at + kEntryHead <= end && at + kEntryHead <= block->size;)
    {
        EntryHead head;
        memcpy(&head, base + at, sizeof(head));
        if (head.id == 0 || head.size < kEntryExtra || at + head.size > end)
            return;
        if (visit(at, head))
            return;
        at += head.size;
    }
}
} // namespace

extern "C" {

int sip_ext_params_init(sip_ext_params_t** handle)
{
    if (handle == nullptr)
        return -1;
    auto* block = static_cast<sip_ext_params_t*>(calloc(1, SIP_EXT_PARAMS_INITIAL_SIZE));
    if (block == nullptr)
        return -1;
    block->size = SIP_EXT_PARAMS_INITIAL_SIZE;
    *handle = block;
    return 0;
}

int sip_ext_params_add(sip_ext_params_t** handle, int id, const void* data, int length)
{
    if (handle == nullptr || *handle == nullptr || id <= 0 || length <= 0 || data == nullptr)
        return -1;
    sip_ext_params_t* block = *handle;
    // A length whose entry cannot be counted in the block's 32-bit fields is refused.
    if (length > INT_MAX / 2 - block->used - 256)
        return -1;
    const int padded = roundUp(length, 4);
    const int need = padded + kEntryExtra;
    if (block->size - block->used - kHeader - kEndMark < need)
    {
        const int grown = block->size + roundUp(padded + block->used + 32 - block->size, 128);
        auto* bigger = static_cast<sip_ext_params_t*>(calloc(1, static_cast<size_t>(grown)));
        if (bigger == nullptr)
            return -1;
        memcpy(bigger, block, static_cast<size_t>(block->size));
        bigger->size = grown;
        free(block);
        block = bigger;
        *handle = block;
    }
    uint8_t* at = bytes(block) + kHeader + block->used;
    const EntryHead head{id, need, length};
    memcpy(at, &head, sizeof(head));
    memcpy(at + kEntryHead, data, static_cast<size_t>(length));
    block->used += need;
    return 0;
}

const void* sip_ext_params_get(const sip_ext_params_t* block, int id, int* length)
{
    if (block == nullptr)
        return nullptr;
    const void* found = nullptr;
    walk(block, [&](int at, const EntryHead& head) {
        if (head.id != id)
            return false;
        found = bytes(block) + at + kEntryHead;
        if (length != nullptr)
            *length = head.length;
        return true;
    });
    return found;
}

int sip_ext_params_del(sip_ext_params_t* block, int id)
{
    if (block == nullptr || id <= 0)
        return -1;
    walk(block, [&](int at, const EntryHead& head) {
        if (head.id == id)
        {
            const int32_t deleted = -1;
            memcpy(bytes(block) + at, &deleted, sizeof(deleted));
        }
        return false;
    });
    return 0;
}

int sip_ext_params_clone(sip_ext_params_t** copy, const sip_ext_params_t* block)
{
    if (copy == nullptr || block == nullptr || block->size < kHeader)
        return -1;
    auto* clone = static_cast<sip_ext_params_t*>(calloc(1, static_cast<size_t>(block->size)));
    if (clone == nullptr)
        return -1;
    memcpy(clone, block, static_cast<size_t>(block->size));
    *copy = clone;
    return 0;
}

int sip_ext_params_free(sip_ext_params_t** handle)
{
    if (handle == nullptr)
        return -1;
    free(*handle);
    *handle = nullptr;
    return 0;
}

void sip_reason_info_fill(sip_reason_info* record, int kind, int code, const char* text)
{
    if (record == nullptr)
        return;
    memset(record, 0, sizeof(*record));
    record->kind = kind;
    record->code = code;
    if (text != nullptr)
        strncpy(record->text, text, sizeof(record->text) - 1);
}

void sip_reason_info_ext_fill(sip_reason_info_ext* record, int kind, int code, const char* text, int extra)
{
    if (record == nullptr)
        return;
    memset(record, 0, sizeof(*record));
    sip_reason_info_fill(&record->info, kind, code, text);
    record->extra = extra;
}

} // extern "C"
