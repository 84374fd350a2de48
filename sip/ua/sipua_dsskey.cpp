// Programmable-key synchronisation: the agent's copy of the key profile
// follows the key configuration, and the busy-lamp-field and GCS key
// subscriptions follow the keys that were added, removed or changed.
#include "sipua_dsskey.h"

#include "sip_log.h"
#include "sipua.h"
#include "sipua_blf.h"
#include "sipua_neighbours.h"
#include "sipua_sub.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
bool sameValue(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Does this item take part in the change list of `kind`?
bool counts(const dsskey_item* item, int kind)
{
    if (!item || !item->value || !item->value[0])
        return false;
    if (kind == SIPUA_DSSKEY_KIND_BLF)
        return sipua_blf_is_key_type_enable(item->type) != 0;
    return sipua_gcs_key_type_is_enable(item->type) != 0 && item->flag == 1;
}

// Is the BLF subscription of a removed or changed key still wanted by
// another key of the same line and URI?
bool stillNeeded(sipua_t* ua, const sipua_dsskey_change_t* list, const dsskey_config* config, int lid,
                 const char* value)
{
    for (const sipua_dsskey_change_t* c = list; c->action; ++c)
        if ((c->action == SIPUA_DSSKEY_ADDED || c->action == SIPUA_DSSKEY_CHANGED) && c->item &&
            c->item->line == lid && sameValue(c->item->value, value))
            return true;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !config)
        return false;
    for (int key : line->blf_task_list)
        if (key >= 0 && key < config->count && config->keys[key].line == lid &&
            sameValue(config->keys[key].value, value))
            return true;
    return false;
}

void freeValue(sipua_dsskey_profile_t& e)
{
    free(e.item.value);
    e.item.value = nullptr;
}
} // namespace

int sipua_dsskey_profile_get_change_list(const sipua_dsskey_context_t* context, const dsskey_config* config,
                                         sipua_dsskey_change_t* items, uint8_t* changed, int kind)
{
    if (!items)
        return 0;
    const int stored = context && context->dsskey_profile_table ? context->max_key_count : 0;
    const int fresh = config && config->keys ? config->count : 0;
    const int n = std::min(std::max(stored, fresh), int(SIPUA_DSSKEY_MAX_CHANGES));
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const sipua_dsskey_profile_t* old = i < stored ? &context->dsskey_profile_table[i] : nullptr;
        const dsskey_item* item = i < fresh ? &config->keys[i] : nullptr;
        const bool a = old && counts(&old->item, kind);
        const bool b = counts(item, kind);
        int action = 0;
        if (a && !b)
            action = SIPUA_DSSKEY_REMOVED;
        else if (!a && b)
            action = SIPUA_DSSKEY_ADDED;
        else if (a && b && !(sameValue(old->item.value, item->value) && old->item.line == item->line))
            action = SIPUA_DSSKEY_CHANGED;
        if (!action)
            continue;
        items[used++] = {i, old, item, action};
        if (changed)
            changed[i] = 1;
    }
    items[used] = {};
    return used;
}

extern "C" int sipua_dsskey_sync_context_from_config(sipua_handle handle, const dsskey_config* config)
{
    sipua_ref ua(handle);
    if (!ua)
        return -1;
    sipua_lock(ua.get(), nullptr);
    auto* ctx = sipua_dsskey_context(ua->dsskey_context);
    if (!ctx) {
        ctx = static_cast<sipua_dsskey_context_t*>(calloc(1, sizeof *ctx));
        if (!ctx) {
            sipua_unlock(ua.get(), nullptr);
            return -1;
        }
        ua->dsskey_context = ctx;
    }
    eCore_t* core = ua->s_eCores[SIPUA_ECORE_IPV4];
    std::vector<sipua_dsskey_change_t> list(SIPUA_DSSKEY_MAX_CHANGES + 1);
    std::vector<uint8_t> changed(SIPUA_DSSKEY_MAX_CHANGES, 0);

    // Busy lamp field keys.
    sipua_dsskey_profile_get_change_list(ctx, config, list.data(), changed.data(), SIPUA_DSSKEY_KIND_BLF);
    for (const sipua_dsskey_change_t* c = list.data(); c->action; ++c)
        if (c->stored && c->action != SIPUA_DSSKEY_ADDED)
            sipua_blf_task_del(ua.get(), c->stored->item.line, c->index);
    for (const sipua_dsskey_change_t* c = list.data(); c->action; ++c) {
        if (!c->stored || c->action == SIPUA_DSSKEY_ADDED)
            continue;
        const int lid = c->stored->item.line;
        const char* value = c->stored->item.value;
        eCore_subscribe_t* sub =
            core ? sipua_subscribe_find_by_remote_uri(ua.get(), core, lid, SIPUA_SUB_BLF, value) : nullptr;
        if (sub && stillNeeded(ua.get(), list.data(), config, lid, value)) {
            sipua_subscribe_remove_dsskey_id(sub, c->index);
            sipua_blf_update_one_key_status(ua.get(), lid, c->index, 0);
        } else if (core) {
            sipua_blf_del_subscribe(ua.get(), core, &c->stored->item, c->index);
        }
    }
    for (const sipua_dsskey_change_t* c = list.data(); c->action; ++c)
        if (c->item && c->action != SIPUA_DSSKEY_REMOVED)
            sipua_blf_task_add(ua.get(), c->item->line, c->index);

    // GCS keys, with the same changed flags.
    sipua_dsskey_profile_get_change_list(ctx, config, list.data(), changed.data(), SIPUA_DSSKEY_KIND_GCS);
    for (const sipua_dsskey_change_t* c = list.data(); c->action && core; ++c)
        if (c->item && c->action != SIPUA_DSSKEY_REMOVED)
            sipua_gcs_dsskey_subscribe(ua.get(), core, c->item->line, c->index, c->item->value);
    for (const sipua_dsskey_change_t* c = list.data(); c->action && core; ++c)
        if (c->stored && c->action != SIPUA_DSSKEY_ADDED)
            sipua_gcs_dsskey_unsubscribe(ua.get(), core, c->stored->item.line, c->index, c->stored->item.value);

    // The table takes the new size; entries keep their status records.
    const int fresh = config && config->keys ? std::max(config->count, 0) : 0;
    if (config)
        ctx->expand_stage_count = config->ext_count;
    if (fresh != ctx->max_key_count) {
        auto* table = static_cast<sipua_dsskey_profile_t*>(calloc(size_t(std::max(fresh, 1)), sizeof(sipua_dsskey_profile_t)));
        if (table) {
            for (int i = fresh; i < ctx->max_key_count; ++i)
                freeValue(ctx->dsskey_profile_table[i]);
            const int keep = std::min(fresh, ctx->max_key_count);
            if (keep > 0)
                memcpy(table, ctx->dsskey_profile_table, size_t(keep) * sizeof *table);
            free(ctx->dsskey_profile_table);
            ctx->dsskey_profile_table = table;
            ctx->max_key_count = fresh;
        } else {
            sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[SIP] dsskey table of %d keys: no memory, old table kept\n", fresh);
        }
    }
    const int n = std::min(ctx->max_key_count, int(SIPUA_DSSKEY_MAX_CHANGES));
    for (int i = 0; i < n; ++i) {
        if (!changed[i] || i >= fresh)
            continue;
        sipua_dsskey_profile_t& e = ctx->dsskey_profile_table[i];
        freeValue(e);
        const dsskey_item& item = config->keys[i];
        e.item.type = item.type;
        e.item.line = item.line;
        e.item.flag = item.flag;
        e.item.value = item.value ? strdup(item.value) : nullptr;
    }
    for (int lid = 0; lid < ua->max_line_cnt && core; ++lid)
        sipua_blf_task_schedule(ua.get(), core, lid);
    sipua_unlock(ua.get(), nullptr);
    return 0;
}

void sipua_dsskey_action_on_line_register(sipua_t* ua, eCore_t* core, int lid)
{
    auto* ctx = ua ? sipua_dsskey_context(ua->dsskey_context) : nullptr;
    if (lid < 0 || !ctx || !ctx->dsskey_profile_table)
        return;
    for (int i = 0; i < ctx->max_key_count; ++i) {
        const sipua_dsskey_profile_t& e = ctx->dsskey_profile_table[i];
        if (e.item.line != lid || e.status.status != 0 || !e.item.value || !e.item.value[0])
            continue;
        if (sipua_blf_is_key_type_enable(e.item.type))
            sipua_blf_task_add(ua, lid, i);
        else if (sipua_gcs_key_type_is_enable(e.item.type) && e.item.flag == 1)
            sipua_gcs_dsskey_subscribe(ua, core, lid, i, e.item.value);
    }
    sipua_blf_task_schedule(ua, core, lid);
}

int sipua_dsskey_action_on_line_unregister(sipua_t* ua, eCore_t*, int lid)
{
    sipua_blf_action_on_line_unregister(ua, lid);
    return 0;
}

int sipua_dsskey_destroy(sipua_t* ua)
{
    if (!ua)
        return 0;
    sipua_lock(ua, nullptr);
    if (auto* ctx = sipua_dsskey_context(ua->dsskey_context)) {
        for (int i = 0; i < ctx->max_key_count && ctx->dsskey_profile_table; ++i)
            freeValue(ctx->dsskey_profile_table[i]);
        free(ctx->dsskey_profile_table);
        free(ctx);
    }
    ua->dsskey_context = nullptr;
    sipua_unlock(ua, nullptr);
    return 0;
}
