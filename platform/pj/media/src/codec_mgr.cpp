// The codec manager: factories in registration order, offered codecs with
// priorities, and resolution of a codec description to its factory.
#include <pjmedia/codec.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

struct pjmedia_codec_mgr
{
    struct Entry
    {
        pjmedia_codec_info info;
        char id[64];
        char name[32];
        pjmedia_codec_factory* factory;
        unsigned prio;
    };
    pj_pool_t* pool;
    std::mutex mutex;
    std::vector<pjmedia_codec_factory*> factories;
    std::vector<Entry> codecs;
};

namespace {
void sortByPriority(std::vector<pjmedia_codec_mgr::Entry>& v)
{
    // Stable: equal priorities keep registration order.
    for (std::size_t i = 1; i < v.size(); ++i)
        for (std::size_t j = i; j > 0 && v[j].prio > v[j - 1].prio; --j)
            std::swap(v[j], v[j - 1]);
    for (auto& e : v)
        e.info.encoding_name = pj_str(e.name);
}

bool idPrefixMatch(const char* id, const pj_str_t* prefix)
{
    if (!prefix || prefix->slen == 0)
        return true;
    const std::size_t len = std::strlen(id);
    if ((std::size_t)prefix->slen > len)
        return false;
    for (pj_ssize_t i = 0; i < prefix->slen; ++i)
        if (std::tolower((unsigned char)id[i]) != std::tolower((unsigned char)prefix->ptr[i]))
            return false;
    return true;
}

pjmedia_codec_factory* findFactory(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info)
{
    for (auto* f : mgr->factories)
        if (f->op->test_alloc(f, info) == PJ_SUCCESS)
            return f;
    return nullptr;
}
} // namespace

char* pjmedia_codec_info_to_id(const pjmedia_codec_info* info, char* id, unsigned max_len)
{
    if (!info || !id || max_len == 0)
        return nullptr;
    std::snprintf(id, max_len, "%.*s/%u/%u", (int)info->encoding_name.slen, info->encoding_name.ptr,
                  info->clock_rate, info->channel_cnt);
    return id;
}

pj_status_t pjmedia_codec_mgr_create(pj_pool_t* pool, pjmedia_codec_mgr** mgr)
{
    if (!mgr)
        return PJ_EINVAL;
    *mgr = new (std::nothrow) pjmedia_codec_mgr;
    if (!*mgr)
        return PJ_ENOMEM;
    (*mgr)->pool = pool;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_destroy(pjmedia_codec_mgr* mgr)
{
    if (!mgr)
        return PJ_EINVAL;
    for (auto* f : mgr->factories)
        if (f->op->destroy)
            f->op->destroy(f);
    delete mgr;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory)
{
    if (!mgr || !factory || !factory->op)
        return PJ_EINVAL;
    pjmedia_codec_info infos[PJMEDIA_CODEC_MGR_MAX_CODECS];
    unsigned count = PJ_ARRAY_SIZE(infos);
    pj_status_t st = factory->op->enum_info(factory, &count, infos);
    if (st != PJ_SUCCESS)
        return st;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    for (auto* f : mgr->factories)
        if (f == factory)
            return PJ_EEXISTS;
    if (mgr->codecs.size() + count > PJMEDIA_CODEC_MGR_MAX_CODECS)
        return PJ_ETOOMANY;
    mgr->factories.push_back(factory);
    for (unsigned i = 0; i < count; ++i)
    {
        pjmedia_codec_mgr::Entry e{};
        e.info = infos[i];
        std::snprintf(e.name, sizeof(e.name), "%.*s", (int)infos[i].encoding_name.slen, infos[i].encoding_name.ptr);
        e.info.encoding_name = pj_str(e.name);
        pjmedia_codec_info_to_id(&e.info, e.id, sizeof(e.id));
        e.factory = factory;
        e.prio = PJMEDIA_CODEC_PRIO_NORMAL;
        mgr->codecs.push_back(e);
    }
    sortByPriority(mgr->codecs);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory)
{
    if (!mgr || !factory)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    bool found = false;
    for (auto it = mgr->factories.begin(); it != mgr->factories.end(); ++it)
        if (*it == factory)
        {
            mgr->factories.erase(it);
            found = true;
            break;
        }
    if (!found)
        return PJ_ENOTFOUND;
    for (auto it = mgr->codecs.begin(); it != mgr->codecs.end();)
        it = it->factory == factory ? mgr->codecs.erase(it) : it + 1;
    sortByPriority(mgr->codecs);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_enum_codecs(pjmedia_codec_mgr* mgr, unsigned* count, pjmedia_codec_info info[],
                                          unsigned* prio)
{
    if (!mgr || !count || !info)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    unsigned n = 0;
    for (const auto& e : mgr->codecs)
    {
        if (n >= *count)
            break;
        info[n] = e.info;
        if (prio)
            prio[n] = e.prio;
        ++n;
    }
    *count = n;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_get_codec_info(pjmedia_codec_mgr* mgr, unsigned pt, const pjmedia_codec_info** info)
{
    if (!mgr || !info)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    for (const auto& e : mgr->codecs)
        if (e.info.pt == pt && e.prio != PJMEDIA_CODEC_PRIO_DISABLED)
        {
            *info = &e.info;
            return PJ_SUCCESS;
        }
    return PJMEDIA_CODEC_EUNSUP;
}

pj_status_t pjmedia_codec_mgr_find_codecs_by_id(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id, unsigned* count,
                                                const pjmedia_codec_info* info[], unsigned* prio)
{
    if (!mgr || !count || !info)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    unsigned n = 0;
    for (const auto& e : mgr->codecs)
    {
        if (n >= *count)
            break;
        if (e.prio == PJMEDIA_CODEC_PRIO_DISABLED || !idPrefixMatch(e.id, codec_id))
            continue;
        info[n] = &e.info;
        if (prio)
            prio[n] = e.prio;
        ++n;
    }
    *count = n;
    return n ? PJ_SUCCESS : PJ_ENOTFOUND;
}

pj_status_t pjmedia_codec_mgr_set_codec_priority(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id, pj_uint8_t prio)
{
    if (!mgr || !codec_id)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    unsigned found = 0;
    for (auto& e : mgr->codecs)
        if (idPrefixMatch(e.id, codec_id))
        {
            e.prio = prio;
            ++found;
        }
    if (!found)
        return PJ_ENOTFOUND;
    sortByPriority(mgr->codecs);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                                pjmedia_codec_param* param)
{
    if (!mgr || !info || !param)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    pjmedia_codec_factory* f = findFactory(mgr, info);
    if (!f)
        return PJMEDIA_CODEC_EUNSUP;
    std::memset(param, 0, sizeof(*param));
    return f->op->default_attr(f, info, param);
}

pj_status_t pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                          pjmedia_codec** codec)
{
    if (!mgr || !info || !codec)
        return PJ_EINVAL;
    *codec = nullptr;
    std::lock_guard<std::mutex> lock(mgr->mutex);
    pjmedia_codec_factory* f = findFactory(mgr, info);
    if (!f)
        return PJMEDIA_CODEC_EUNSUP;
    pj_status_t st = f->op->alloc_codec(f, info, codec);
    if (st == PJ_SUCCESS && *codec)
        (*codec)->factory = f;
    return st;
}

pj_status_t pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec)
{
    if (!mgr || !codec || !codec->factory)
        return PJ_EINVAL;
    return codec->factory->op->dealloc_codec(codec->factory, codec);
}
