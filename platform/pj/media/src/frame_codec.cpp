// The shared factory and codec operations of our audio codecs.
#include "frame_codec.h"

#include <pjmedia/endpoint.h>

#include <cctype>
#include <new>

namespace pjm {
namespace {

struct Factory
{
    pjmedia_codec_factory base;
    std::unique_ptr<CodecFamily> family;
};

struct CodecData
{
    const CodecFamily* family;
    const CodecDesc* desc;
    std::unique_ptr<FrameCoder> coder;
    pjmedia_plc* plc = nullptr;
    bool open = false;
    unsigned frmPerPkt = 1;
    bool plcEnabled = true;
};

Factory* factoryOf(pjmedia_codec_factory* f) { return reinterpret_cast<Factory*>(f); }
CodecData* dataOf(pjmedia_codec* c) { return static_cast<CodecData*>(c->codec_data); }

pj_status_t test_alloc(pjmedia_codec_factory* f, const pjmedia_codec_info* id)
{
    auto* fam = factoryOf(f)->family.get();
    return id->type == PJMEDIA_TYPE_AUDIO && id->channel_cnt <= 1 && fam->match(*fam, id) >= 0
               ? PJ_SUCCESS
               : PJMEDIA_CODEC_EUNSUP;
}

void fillParam(const CodecDesc& s, pjmedia_codec_param* p)
{
    std::memset(p, 0, sizeof(*p));
    p->info.clock_rate = s.clock_rate;
    p->info.channel_cnt = 1;
    p->info.avg_bps = s.avg_bps;
    p->info.max_bps = s.max_bps;
    p->info.max_rx_frame_size = s.frame_bytes ? s.frame_bytes : (s.max_bps * (s.samples * 1000 / s.clock_rate) + 7999) / 8000;
    p->info.frm_ptime = (pj_uint16_t)(s.samples * 1000 / s.clock_rate);
    p->info.pcm_bits_per_sample = 16;
    p->info.pt = (pj_uint8_t)s.pt;
    p->info.fmt_id = s.fmt_id;
    p->setting.frm_per_pkt = (pj_uint8_t)s.frm_per_pkt;
    p->setting.plc = 1;
}

pj_status_t default_attr(pjmedia_codec_factory* f, const pjmedia_codec_info* id, pjmedia_codec_param* attr)
{
    auto* fam = factoryOf(f)->family.get();
    const int i = fam->match(*fam, id);
    if (i < 0)
        return PJMEDIA_CODEC_EUNSUP;
    fillParam(fam->descs[i], attr);
    return PJ_SUCCESS;
}

pj_status_t enum_info(pjmedia_codec_factory* f, unsigned* count, pjmedia_codec_info codecs[])
{
    auto* fam = factoryOf(f)->family.get();
    unsigned n = 0;
    for (const auto& s : fam->descs)
    {
        if (n >= *count)
            break;
        codecs[n].type = PJMEDIA_TYPE_AUDIO;
        codecs[n].pt = s.pt;
        codecs[n].encoding_name = pj_str(s.name);
        codecs[n].clock_rate = s.clock_rate;
        codecs[n].channel_cnt = 1;
        ++n;
    }
    *count = n;
    return PJ_SUCCESS;
}

pj_status_t codec_init(pjmedia_codec*, pj_pool_t*) { return PJ_SUCCESS; }

pj_status_t codec_open(pjmedia_codec* c, pjmedia_codec_param* p)
{
    auto* d = dataOf(c);
    if (!p)
        return PJ_EINVAL;
    if (p->info.clock_rate && p->info.clock_rate != d->desc->clock_rate)
        return PJMEDIA_ENCCLOCKRATE;
    try
    {
        d->coder = d->family->make(*d->family, *d->desc, c->byte1);
    }
    catch (const std::bad_alloc&)
    {
        return PJ_ENOMEM;
    }
    if (!d->coder)
        return PJMEDIA_CODEC_EFAILED;
    d->frmPerPkt = p->setting.frm_per_pkt ? p->setting.frm_per_pkt : 1;
    d->plcEnabled = p->setting.plc;
    if (!d->plc)
    {
        if (pjmedia_plc_create(nullptr, d->desc->clock_rate, d->desc->samples, 0, &d->plc) != PJ_SUCCESS)
            return PJ_ENOMEM;
    }
    d->open = true;
    return PJ_SUCCESS;
}

pj_status_t codec_close(pjmedia_codec* c)
{
    auto* d = dataOf(c);
    d->coder.reset();
    d->open = false;
    return PJ_SUCCESS;
}

pj_status_t codec_modify(pjmedia_codec* c, const pjmedia_codec_param* p)
{
    auto* d = dataOf(c);
    d->plcEnabled = p->setting.plc;
    return PJ_SUCCESS;
}

pj_status_t codec_parse(pjmedia_codec* c, void* pkt, pj_size_t size, const pj_timestamp* ts, unsigned* cnt,
                        pjmedia_frame frames[])
{
    auto* d = dataOf(c);
    const unsigned fb = d->desc->frame_bytes;
    unsigned n = 0;
    if (fb == 0)
    {
        if (size && *cnt)
        {
            frames[0].type = PJMEDIA_FRAME_TYPE_AUDIO;
            frames[0].buf = pkt;
            frames[0].size = size;
            frames[0].timestamp.u64 = ts->u64;
            frames[0].bit_info = 0;
            n = 1;
        }
    }
    else
    {
        auto* p = static_cast<pj_uint8_t*>(pkt);
        while (size >= fb && n < *cnt)
        {
            frames[n].type = PJMEDIA_FRAME_TYPE_AUDIO;
            frames[n].buf = p;
            frames[n].size = fb;
            frames[n].timestamp.u64 = ts->u64 + (pj_uint64_t)n * d->desc->samples;
            frames[n].bit_info = 0;
            p += fb;
            size -= fb;
            ++n;
        }
    }
    *cnt = n;
    return PJ_SUCCESS;
}

pj_status_t codec_encode(pjmedia_codec* c, const pjmedia_frame* in, unsigned out_size, pjmedia_frame* out)
{
    auto* d = dataOf(c);
    if (!d->open)
        return PJ_EINVALIDOP;
    out->size = 0;
    out->timestamp = in->timestamp;
    if (in->type != PJMEDIA_FRAME_TYPE_AUDIO || in->size == 0)
    {
        out->type = PJMEDIA_FRAME_TYPE_NONE;
        return PJ_SUCCESS;
    }
    const unsigned spf = d->desc->samples;
    const unsigned nsamples = (unsigned)(in->size / 2);
    if (nsamples % spf)
        return PJMEDIA_CODEC_EPCMFRMINLEN;
    auto* pcm = static_cast<const pj_int16_t*>(in->buf);
    auto* dst = static_cast<pj_uint8_t*>(out->buf);
    unsigned used = 0;
    for (unsigned i = 0; i < nsamples; i += spf)
    {
        const int bytes = d->coder->encode(pcm + i, dst + used, out_size - used);
        if (bytes < 0)
            return PJMEDIA_CODEC_EFRMTOOSHORT;
        used += (unsigned)bytes;
    }
    out->size = used;
    out->type = PJMEDIA_FRAME_TYPE_AUDIO;
    return PJ_SUCCESS;
}

pj_status_t codec_decode(pjmedia_codec* c, const pjmedia_frame* in, unsigned out_size, pjmedia_frame* out)
{
    auto* d = dataOf(c);
    if (!d->open)
        return PJ_EINVALIDOP;
    const unsigned spf = d->desc->samples;
    if (out_size < spf * 2)
        return PJMEDIA_CODEC_EPCMTOOSHORT;
    out->timestamp = in->timestamp;
    auto* pcm = static_cast<pj_int16_t*>(out->buf);
    if (in->type != PJMEDIA_FRAME_TYPE_AUDIO || in->size == 0 ||
        !d->coder->decode(static_cast<const pj_uint8_t*>(in->buf), (unsigned)in->size, pcm))
    {
        // A frame the coder cannot read is concealed like a lost one.
        if (!d->coder->conceal(pcm))
            pjmedia_plc_generate(d->plc, pcm);
        out->size = spf * 2;
        out->type = PJMEDIA_FRAME_TYPE_AUDIO;
        return PJ_SUCCESS;
    }
    pjmedia_plc_save(d->plc, pcm);
    out->size = spf * 2;
    out->type = PJMEDIA_FRAME_TYPE_AUDIO;
    return PJ_SUCCESS;
}

pj_status_t codec_recover(pjmedia_codec* c, unsigned out_size, pjmedia_frame* out)
{
    auto* d = dataOf(c);
    const unsigned spf = d->desc->samples;
    if (!d->open)
        return PJ_EINVALIDOP;
    if (out_size < spf * 2)
        return PJMEDIA_CODEC_EPCMTOOSHORT;
    auto* pcm = static_cast<pj_int16_t*>(out->buf);
    if (!d->coder->conceal(pcm))
    {
        if (!d->plcEnabled)
            return PJ_ENOTSUP;
        pjmedia_plc_generate(d->plc, pcm);
    }
    out->size = spf * 2;
    out->type = PJMEDIA_FRAME_TYPE_AUDIO;
    return PJ_SUCCESS;
}

pjmedia_codec_op kCodecOp = {&codec_init, &codec_open, &codec_close, &codec_modify,
                             &codec_parse, &codec_encode, &codec_decode, &codec_recover};

struct CodecObject
{
    pjmedia_codec base;
    CodecData data;
};

pj_status_t alloc_codec(pjmedia_codec_factory* f, const pjmedia_codec_info* id, pjmedia_codec** codec)
{
    auto* fam = factoryOf(f)->family.get();
    const int i = fam->match(*fam, id);
    if (i < 0)
        return PJMEDIA_CODEC_EUNSUP;
    auto* obj = new (std::nothrow) CodecObject{};
    if (!obj)
        return PJ_ENOMEM;
    pj_list_init(&obj->base);
    obj->data.family = fam;
    obj->data.desc = &fam->descs[i];
    obj->base.codec_data = &obj->data;
    obj->base.factory = f;
    obj->base.op = &kCodecOp;
    *codec = &obj->base;
    return PJ_SUCCESS;
}

pj_status_t dealloc_codec(pjmedia_codec_factory*, pjmedia_codec* codec)
{
    auto* obj = reinterpret_cast<CodecObject*>(codec);
    obj->data.coder.reset();
    pjmedia_plc_destroy(obj->data.plc);
    delete obj;
    return PJ_SUCCESS;
}

pj_status_t destroy(pjmedia_codec_factory* f)
{
    delete factoryOf(f);
    return PJ_SUCCESS;
}

pjmedia_codec_factory_op kFactoryOp = {&test_alloc,  &default_attr,  &enum_info,
                                       &alloc_codec, &dealloc_codec, &destroy};
} // namespace

pj_status_t registerFamily(pjmedia_endpt* endpt, std::unique_ptr<CodecFamily> family)
{
    if (!endpt)
        return PJ_EINVAL;
    auto* f = new (std::nothrow) Factory{};
    if (!f)
        return PJ_ENOMEM;
    f->family = std::move(family);
    f->base.op = &kFactoryOp;
    f->base.factory_data = f;
    pj_list_init(&f->base);
    pj_status_t st = pjmedia_codec_mgr_register_factory(pjmedia_endpt_get_codec_mgr(endpt), &f->base);
    if (st != PJ_SUCCESS)
        delete f;
    return st;
}

bool nameIs(const pj_str_t& s, const char* text)
{
    const std::size_t n = std::strlen(text);
    if ((std::size_t)s.slen != n)
        return false;
    return nameStarts(s, text);
}

bool nameStarts(const pj_str_t& s, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if ((std::size_t)s.slen < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s.ptr[i]) != std::tolower((unsigned char)prefix[i]))
            return false;
    return true;
}

} // namespace pjm
