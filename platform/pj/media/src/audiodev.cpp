// The audio-device subsystem: registered drivers and their devices.
#include <pjmedia/audiodev.h>

#include <pj/log.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {
struct Driver
{
    pjmedia_aud_dev_factory_create_func_ptr create;
    pjmedia_aud_dev_factory* factory;
    unsigned devCount;
    unsigned startIndex;
};

struct Subsystem
{
    std::recursive_mutex mutex;
    bool initialized = false;
    pj_pool_factory* pf = nullptr;
    std::vector<Driver> drivers;
};

Subsystem& sys()
{
    static Subsystem s;
    return s;
}

void reindex(Subsystem& s)
{
    unsigned idx = 0;
    for (auto& d : s.drivers)
    {
        d.devCount = d.factory->op->get_dev_count(d.factory);
        d.startIndex = idx;
        idx += d.devCount;
    }
}

// Global index to driver and local index.
bool locate(Subsystem& s, pjmedia_aud_dev_index id, Driver** drv, unsigned* local)
{
    if (id < 0)
        return false;
    for (auto& d : s.drivers)
        if ((unsigned)id >= d.startIndex && (unsigned)id < d.startIndex + d.devCount)
        {
            *drv = &d;
            *local = (unsigned)id - d.startIndex;
            return true;
        }
    return false;
}
} // namespace

pj_status_t pjmedia_aud_subsys_init(pj_pool_factory* pf)
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.initialized)
        return PJ_SUCCESS;
    s.pf = pf;
    s.initialized = true;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_aud_subsys_shutdown()
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto& d : s.drivers)
        d.factory->op->destroy(d.factory);
    s.drivers.clear();
    s.initialized = false;
    return PJ_SUCCESS;
}

pj_bool_t pjmedia_aud_subsys_is_initialized() { return sys().initialized; }

pj_status_t pjmedia_aud_register_factory(pjmedia_aud_dev_factory_create_func_ptr adf)
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.initialized)
        return PJMEDIA_EAUD_INIT;
    if (!adf)
        return PJ_EINVAL;
    for (auto& d : s.drivers)
        if (d.create == adf)
            return PJ_EEXISTS;
    pjmedia_aud_dev_factory* f = adf(s.pf);
    if (!f)
        return PJMEDIA_EAUD_INIT;
    f->sys.drv_idx = (unsigned)s.drivers.size();
    pj_status_t st = f->op->init(f);
    if (st != PJ_SUCCESS)
    {
        f->op->destroy(f);
        return st;
    }
    s.drivers.push_back(Driver{adf, f, 0, 0});
    reindex(s);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_aud_unregister_factory(pjmedia_aud_dev_factory_create_func_ptr adf)
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto it = s.drivers.begin(); it != s.drivers.end(); ++it)
        if (it->create == adf)
        {
            it->factory->op->destroy(it->factory);
            s.drivers.erase(it);
            reindex(s);
            return PJ_SUCCESS;
        }
    return PJ_ENOTFOUND;
}

pj_status_t pjmedia_aud_dev_refresh()
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.initialized)
        return PJMEDIA_EAUD_INIT;
    for (auto& d : s.drivers)
        if (d.factory->op->refresh)
            d.factory->op->refresh(d.factory);
    reindex(s);
    return PJ_SUCCESS;
}

unsigned pjmedia_aud_dev_count()
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    unsigned n = 0;
    for (auto& d : s.drivers)
        n += d.devCount;
    return n;
}

pj_status_t pjmedia_aud_dev_lookup_default(pjmedia_aud_dev_index id, pjmedia_aud_dev_index* resolved)
{
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.initialized)
        return PJMEDIA_EAUD_INIT;
    if (id >= 0)
    {
        *resolved = id;
        return PJ_SUCCESS;
    }
    if (id != PJMEDIA_AUD_DEFAULT_CAPTURE_DEV && id != PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV)
        return PJMEDIA_EAUD_INVDEV;
    for (auto& d : s.drivers)
        for (unsigned i = 0; i < d.devCount; ++i)
        {
            pjmedia_aud_dev_info info;
            if (d.factory->op->get_dev_info(d.factory, i, &info) != PJ_SUCCESS)
                continue;
            if ((id == PJMEDIA_AUD_DEFAULT_CAPTURE_DEV && info.input_count) ||
                (id == PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV && info.output_count))
            {
                *resolved = (pjmedia_aud_dev_index)(d.startIndex + i);
                return PJ_SUCCESS;
            }
        }
    return PJMEDIA_EAUD_NODEV;
}

pj_status_t pjmedia_aud_dev_get_info(pjmedia_aud_dev_index id, pjmedia_aud_dev_info* info)
{
    if (!info)
        return PJ_EINVAL;
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    pj_status_t st = pjmedia_aud_dev_lookup_default(id, &id);
    if (st != PJ_SUCCESS)
        return st;
    Driver* d;
    unsigned local;
    if (!locate(s, id, &d, &local))
        return PJMEDIA_EAUD_INVDEV;
    return d->factory->op->get_dev_info(d->factory, local, info);
}

pj_status_t pjmedia_aud_dev_default_param(pjmedia_aud_dev_index id, pjmedia_aud_param* param)
{
    if (!param)
        return PJ_EINVAL;
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    pj_status_t st = pjmedia_aud_dev_lookup_default(id, &id);
    if (st != PJ_SUCCESS)
        return st;
    Driver* d;
    unsigned local;
    if (!locate(s, id, &d, &local))
        return PJMEDIA_EAUD_INVDEV;
    st = d->factory->op->default_param(d->factory, local, param);
    if (st != PJ_SUCCESS)
        return st;
    // Driver-local indexes to global ones.
    if (param->rec_id >= 0)
        param->rec_id += (pjmedia_aud_dev_index)d->startIndex;
    if (param->play_id >= 0)
        param->play_id += (pjmedia_aud_dev_index)d->startIndex;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_aud_get_device_list(pjmedia_aud_dev_list* list)
{
    if (!list)
        return PJ_EINVAL;
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    list->devCount = 0;
    for (auto& d : s.drivers)
    {
        if (d.factory->op->get_device_list)
        {
            pjmedia_aud_dev_list part{};
            if (d.factory->op->get_device_list(d.factory, &part) != PJ_SUCCESS)
                continue;
            for (unsigned i = 0; i < part.devCount && list->devCount < PJMEDIA_AUD_DEV_LIST_MAX; ++i)
                list->devs[list->devCount++] = part.devs[i];
            continue;
        }
        for (unsigned i = 0; i < d.devCount && list->devCount < PJMEDIA_AUD_DEV_LIST_MAX; ++i)
        {
            pjmedia_aud_dev_info info;
            if (d.factory->op->get_dev_info(d.factory, i, &info) != PJ_SUCCESS)
                continue;
            auto& e = list->devs[list->devCount++];
            std::snprintf(e.devName, sizeof(e.devName), "%s", info.name);
            e.devId = info.platform_id;
            e.inputChannels = info.input_count;
            e.outputChannels = info.output_count;
        }
    }
    return PJ_SUCCESS;
}

pj_status_t pjmedia_aud_stream_create(const pjmedia_aud_param* param, pjmedia_aud_rec_cb* rec_cb,
                                      pjmedia_aud_play_cb* play_cb, void* user_data, pjmedia_aud_stream** p_strm)
{
    if (!param || !p_strm)
        return PJ_EINVAL;
    auto& s = sys();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.initialized)
        return PJMEDIA_EAUD_INIT;
    pjmedia_aud_param p = *param;
    Driver* drv = nullptr;
    unsigned recLocal = 0, playLocal = 0;
    if (p.dir & PJMEDIA_DIR_CAPTURE)
    {
        pj_status_t st = pjmedia_aud_dev_lookup_default(p.rec_id, &p.rec_id);
        if (st != PJ_SUCCESS)
            return st;
        if (!locate(s, p.rec_id, &drv, &recLocal))
            return PJMEDIA_EAUD_INVDEV;
    }
    if (p.dir & PJMEDIA_DIR_PLAYBACK)
    {
        pj_status_t st = pjmedia_aud_dev_lookup_default(p.play_id, &p.play_id);
        if (st != PJ_SUCCESS)
            return st;
        Driver* pd;
        if (!locate(s, p.play_id, &pd, &playLocal))
            return PJMEDIA_EAUD_INVDEV;
        if (drv && drv != pd)
            return PJMEDIA_EAUD_INVDEV; // both directions on one driver
        drv = pd;
    }
    if (!drv)
        return PJ_EINVAL;
    p.rec_id = (p.dir & PJMEDIA_DIR_CAPTURE) ? (pjmedia_aud_dev_index)recLocal : PJMEDIA_AUD_INVALID_DEV;
    p.play_id = (p.dir & PJMEDIA_DIR_PLAYBACK) ? (pjmedia_aud_dev_index)playLocal : PJMEDIA_AUD_INVALID_DEV;
    pj_status_t st = drv->factory->op->create_stream(drv->factory, &p, rec_cb, play_cb, user_data, p_strm);
    if (st == PJ_SUCCESS)
    {
        (*p_strm)->sys.drv_idx = drv->factory->sys.drv_idx;
        (*p_strm)->ec_reset_capture = 0;
        (*p_strm)->ec_reset_playback = 0;
    }
    return st;
}

pj_status_t pjmedia_aud_stream_get_param(pjmedia_aud_stream* strm, pjmedia_aud_param* param)
{
    return strm && param ? strm->op->get_param(strm, param) : PJ_EINVAL;
}
pj_status_t pjmedia_aud_stream_get_cap(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, void* value)
{
    return strm && value ? strm->op->get_cap(strm, cap, value) : PJ_EINVAL;
}
pj_status_t pjmedia_aud_stream_set_cap(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, const void* value)
{
    return strm && value ? strm->op->set_cap(strm, cap, value) : PJ_EINVAL;
}
pj_status_t pjmedia_aud_stream_start(pjmedia_aud_stream* strm) { return strm ? strm->op->start(strm) : PJ_EINVAL; }
pj_status_t pjmedia_aud_stream_stop(pjmedia_aud_stream* strm) { return strm ? strm->op->stop(strm) : PJ_EINVAL; }
pj_status_t pjmedia_aud_stream_destroy(pjmedia_aud_stream* strm)
{
    return strm ? strm->op->destroy(strm) : PJ_EINVAL;
}
