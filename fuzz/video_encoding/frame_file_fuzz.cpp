// The first byte splits the rest into a length file and a data file for the
// H.263 reader; the whole rest is also an Annex-B stream for the H.264 reader.
// A few frames are requested from each.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "QxsFileCodec.h"

namespace
{
// Made once, and removed with its files when the run ends (the name outlives
// every static destructor).
char s_dir[] = "/tmp/frame-file-fuzz-XXXXXX";

std::string PrivateDir()
{
    static const bool made = [] {
        if (mkdtemp(s_dir) == nullptr)
            return false;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_dir, ignored);
        });
        return true;
    }();
    return made ? std::string(s_dir) : std::string("/tmp");
}

void Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (size > 0)
        fwrite(data, 1, size, f);
    fclose(f);
}

void Pull(QxsDummyEncoder& enc, QXS_VIDEO_CODEC_TYPE codec)
{
    QxsEncodingParam p;
    p.m_enCodecType = codec;
    enc.Init(p);
    for (int i = 0; i < 6; ++i)
    {
        QxsEncodingBuffer buf;
        if (enc.GetEncodedDataBuffer(buf) == 0 && buf.m_ulDataLen > 0)
        {
            volatile unsigned char sink = buf._virtual_buffer[buf.m_ulDataLen - 1];
            (void)sink;
        }
        if (i == 3)
            enc.RequestKeyFrame();
    }
    enc.DeInit();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    const std::string dir = PrivateDir();
    const size_t split = 1 + data[0] % size;
    QxsFileCodecSources src;
    src.m_strH264File = dir + "/stream.264";
    src.m_strH263LengthFile = dir + "/lengths";
    src.m_strH263DataFile = dir + "/data";
    Write(src.m_strH264File, data + 1, size - 1);
    Write(src.m_strH263LengthFile, data + 1, split - 1);
    Write(src.m_strH263DataFile, data + split, size - split);
    {
        QxsDummyEncoder h264(src);
        Pull(h264, QXS_VIDEO_CODEC_H264);
    }
    {
        QxsDummyEncoder h263(src);
        Pull(h263, QXS_VIDEO_CODEC_H263);
    }
    return 0;
}
