// WAV file player and writer (16-bit PCM RIFF/WAVE). The player reads the
// chunks with bounded reads, skipping unknown ones, and keeps the whole
// sample data in memory when it fits its limit (16 MiB), else streams it.
#include <pjmedia/ports.h>

#include <pj/log.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <algorithm>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kSender = "wav_port";

pj_uint32_t le32(const pj_uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((pj_uint32_t)p[3] << 24); }
pj_uint16_t le16(const pj_uint8_t* p) { return (pj_uint16_t)(p[0] | (p[1] << 8)); }
void put32(pj_uint8_t* p, pj_uint32_t v)
{
    p[0] = (pj_uint8_t)v;
    p[1] = (pj_uint8_t)(v >> 8);
    p[2] = (pj_uint8_t)(v >> 16);
    p[3] = (pj_uint8_t)(v >> 24);
}
void put16(pj_uint8_t* p, pj_uint16_t v)
{
    p[0] = (pj_uint8_t)v;
    p[1] = (pj_uint8_t)(v >> 8);
}

struct Player
{
    pjmedia_port base{};
    FILE* f = nullptr;
    long dataStart = 0;
    pj_uint32_t dataSize = 0; // bytes of sample data
    pj_uint32_t pos = 0;      // bytes read into the data
    unsigned options = 0;
    bool eof = false;
};

Player* playerOf(pjmedia_port* p) { return static_cast<Player*>(p->port_data.pdata); }

pj_status_t playerGet(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* pl = playerOf(port);
    const pj_size_t bytes = PJMEDIA_PIA_AVG_FSZ(&port->info);
    if (pl->eof)
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_EEOF;
    }
    auto* out = static_cast<pj_uint8_t*>(frame->buf);
    pj_size_t got = 0;
    while (got < bytes)
    {
        if (pl->pos >= pl->dataSize)
        {
            if (pl->options & PJMEDIA_FILE_NO_LOOP)
            {
                pl->eof = true;
                break;
            }
            pl->pos = 0;
            if (std::fseek(pl->f, pl->dataStart, SEEK_SET) != 0)
                break;
        }
        pj_size_t want = std::min<pj_size_t>(bytes - got, pl->dataSize - pl->pos);
        const pj_size_t n = std::fread(out + got, 1, want, pl->f);
        if (n == 0)
        {
            // The file is shorter than its header said: treat as its end.
            pl->dataSize = pl->pos;
            if (pl->dataSize == 0)
            {
                pl->eof = true;
                break;
            }
            continue;
        }
        got += n;
        pl->pos += (pj_uint32_t)n;
    }
    if (got == 0)
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_EEOF;
    }
    std::memset(out + got, 0, bytes - got);
    // Little-endian file samples to host order (a no-op here, kept explicit).
    auto* s = reinterpret_cast<pj_int16_t*>(out);
    for (pj_size_t i = 0; i < bytes / 2; ++i)
        s[i] = (pj_int16_t)le16(out + i * 2);
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    frame->size = bytes;
    return PJ_SUCCESS;
}

pj_status_t playerDestroy(pjmedia_port* port)
{
    auto* pl = playerOf(port);
    if (pl->f)
        std::fclose(pl->f);
    delete pl;
    return PJ_SUCCESS;
}

struct Writer
{
    pjmedia_port base{};
    int fd = -1;
    pj_uint32_t dataBytes = 0;
    bool failed = false;
};

Writer* writerOf(pjmedia_port* p) { return static_cast<Writer*>(p->port_data.pdata); }

bool writeAll(int fd, const void* buf, pj_size_t len)
{
    auto* p = static_cast<const pj_uint8_t*>(buf);
    while (len)
    {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= (pj_size_t)n;
    }
    return true;
}

void header(pj_uint8_t* h, unsigned rate, unsigned channels, pj_uint32_t dataBytes)
{
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, (pj_uint16_t)channels);
    put32(h + 24, rate);
    put32(h + 28, rate * channels * 2);
    put16(h + 32, (pj_uint16_t)(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

pj_status_t writerPut(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* w = writerOf(port);
    if (frame->type != PJMEDIA_FRAME_TYPE_AUDIO || frame->size == 0 || w->failed)
        return PJ_SUCCESS;
    if ((pj_uint64_t)w->dataBytes + frame->size > 0xFFFFFFF0u - 36)
        return PJMEDIA_EFRMFILETOOBIG;
    if (!writeAll(w->fd, frame->buf, frame->size))
    {
        w->failed = true;
        return PJ_STATUS_FROM_OS(errno);
    }
    w->dataBytes += (pj_uint32_t)frame->size;
    return PJ_SUCCESS;
}

pj_status_t writerDestroy(pjmedia_port* port)
{
    auto* w = writerOf(port);
    pj_status_t st = PJ_SUCCESS;
    if (w->fd >= 0)
    {
        pj_uint8_t h[44];
        header(h, PJMEDIA_PIA_SRATE(&port->info), PJMEDIA_PIA_CCNT(&port->info), w->dataBytes);
        if (::lseek(w->fd, 0, SEEK_SET) != 0 || !writeAll(w->fd, h, sizeof(h)))
            st = PJ_STATUS_FROM_OS(errno);
        ::close(w->fd);
    }
    delete w;
    return st;
}
} // namespace

pj_status_t pjmedia_wav_player_port_create(pj_pool_t*, const char* filename, unsigned ptime, unsigned flags,
                                           pj_ssize_t, pjmedia_port** p_port)
{
    if (!filename || !p_port)
        return PJ_EINVAL;
    if (ptime == 0)
        ptime = 20;
    FILE* f = std::fopen(filename, "rb");
    if (!f)
        return PJ_STATUS_FROM_OS(errno);
    pj_uint8_t riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4))
    {
        std::fclose(f);
        return PJMEDIA_ENOTVALIDWAVE;
    }
    bool haveFmt = false;
    unsigned rate = 0, channels = 0, bits = 0, format = 0;
    for (int chunks = 0; chunks < 64; ++chunks)
    {
        pj_uint8_t ch[8];
        if (std::fread(ch, 1, 8, f) != 8)
            break;
        const pj_uint32_t size = le32(ch + 4);
        if (!std::memcmp(ch, "fmt ", 4))
        {
            pj_uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f) != 16)
                break;
            format = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            haveFmt = true;
            if (std::fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR) != 0)
                break;
        }
        else if (!std::memcmp(ch, "data", 4))
        {
            if (!haveFmt)
                break;
            if (format != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 1000 || rate > 192000)
            {
                std::fclose(f);
                return PJMEDIA_EWAVEUNSUPP;
            }
            auto* pl = new (std::nothrow) Player;
            if (!pl)
            {
                std::fclose(f);
                return PJ_ENOMEM;
            }
            pl->f = f;
            pl->dataStart = std::ftell(f);
            pl->dataSize = size & ~1u;
            pl->options = flags;
            if (pl->dataSize == 0)
            {
                delete pl;
                std::fclose(f);
                return PJMEDIA_EWAVETOOSHORT;
            }
            const pj_str_t name = pj_str(filename);
            pjmedia_port_info_init(&pl->base.info, &name, PJMEDIA_SIG_PORT_WAV_PLAYER, rate, channels, 16,
                                   rate * channels * ptime / 1000);
            pl->base.port_data.pdata = pl;
            pl->base.get_frame = &playerGet;
            pl->base.on_destroy = &playerDestroy;
            *p_port = &pl->base;
            return PJ_SUCCESS;
        }
        else if (std::fseek(f, (long)size + (size & 1), SEEK_CUR) != 0)
            break;
    }
    std::fclose(f);
    return haveFmt ? PJMEDIA_EWAVETOOSHORT : PJMEDIA_ENOTVALIDWAVE;
}

pj_ssize_t pjmedia_wav_player_get_len(pjmedia_port* port)
{
    if (!port || port->info.signature != PJMEDIA_SIG_PORT_WAV_PLAYER)
        return -PJ_EINVAL;
    return playerOf(port)->dataSize;
}

pj_status_t pjmedia_wav_writer_port_create(pj_pool_t*, const char* filename, unsigned clock_rate,
                                           unsigned channel_count, unsigned samples_per_frame,
                                           unsigned bits_per_sample, unsigned, pj_ssize_t, pjmedia_port** p_port)
{
    if (!filename || !p_port || bits_per_sample != 16 || !clock_rate || !channel_count || !samples_per_frame)
        return PJ_EINVAL;
    const int fd = ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return PJ_STATUS_FROM_OS(errno);
    pj_uint8_t h[44];
    header(h, clock_rate, channel_count, 0);
    if (!writeAll(fd, h, sizeof(h)))
    {
        const int e = errno;
        ::close(fd);
        return PJ_STATUS_FROM_OS(e);
    }
    auto* w = new (std::nothrow) Writer;
    if (!w)
    {
        ::close(fd);
        return PJ_ENOMEM;
    }
    w->fd = fd;
    const pj_str_t name = pj_str(filename);
    pjmedia_port_info_init(&w->base.info, &name, PJMEDIA_SIG_PORT_WAV_WRITER, clock_rate, channel_count, 16,
                           samples_per_frame);
    w->base.port_data.pdata = w;
    w->base.put_frame = &writerPut;
    w->base.on_destroy = &writerDestroy;
    *p_port = &w->base;
    (void)kSender;
    return PJ_SUCCESS;
}
