// The null port: silence out, anything in.
#include <pjmedia/ports.h>

#include <pj/pool.h>

namespace {
pj_status_t nullGet(pjmedia_port* port, pjmedia_frame* frame)
{
    const pj_size_t bytes = PJMEDIA_PIA_AVG_FSZ(&port->info);
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    frame->size = bytes;
    frame->timestamp.u64 = 0;
    std::memset(frame->buf, 0, bytes);
    return PJ_SUCCESS;
}
pj_status_t nullPut(pjmedia_port*, pjmedia_frame*) { return PJ_SUCCESS; }
pj_status_t nullDestroy(pjmedia_port*) { return PJ_SUCCESS; }
} // namespace

pj_status_t pjmedia_null_port_create(pj_pool_t* pool, unsigned sampling_rate, unsigned channel_count,
                                     unsigned samples_per_frame, unsigned bits_per_sample, pjmedia_port** p_port)
{
    if (!pool || !p_port || bits_per_sample != 16)
        return PJ_EINVAL;
    auto* port = PJ_POOL_ZALLOC_T(pool, pjmedia_port);
    if (!port)
        return PJ_ENOMEM;
    const pj_str_t name = pj_str("null-port");
    pj_status_t st = pjmedia_port_info_init(&port->info, &name, PJMEDIA_SIG_PORT_NULL, sampling_rate, channel_count,
                                            bits_per_sample, samples_per_frame);
    if (st != PJ_SUCCESS)
        return st;
    port->get_frame = &nullGet;
    port->put_frame = &nullPut;
    port->on_destroy = &nullDestroy;
    *p_port = port;
    return PJ_SUCCESS;
}
