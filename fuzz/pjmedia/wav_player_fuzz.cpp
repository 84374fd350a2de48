// A WAV file read by the player: chunks walked with bounded reads, frames
// read (looping) without reading or writing past them.
#include <pjmedia/ports.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
char s_path[] = "/tmp/wav_player_fuzz_XXXXXX";

// The input file is made once and removed when the run ends.
int InputFile()
{
    static const int fd = [] {
        const int made = mkstemp(s_path);
        if (made >= 0)
            atexit([] { unlink(s_path); });
        return made;
    }();
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = InputFile();
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    pjmedia_port* port = nullptr;
    if (pjmedia_wav_player_port_create(nullptr, s_path, 20, 0, 0, &port) != PJ_SUCCESS)
        return 0;
    std::vector<pj_int16_t> buf(PJMEDIA_PIA_SPF(&port->info));
    for (int i = 0; i < 8; ++i)
    {
        pjmedia_frame f{};
        f.buf = buf.data();
        f.size = buf.size() * 2;
        if (pjmedia_port_get_frame(port, &f) != PJ_SUCCESS)
            break;
        if (f.size > buf.size() * 2)
            abort();
    }
    pjmedia_port_destroy(port);
    return 0;
}
