#include "encoder_test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

// x264 keeps a copy of its parameter strings that a failed x264_encoder_open
// does not free; that leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx264.so\n";
}

namespace enctest
{

namespace
{
int64_t g_now = 1000000;

// Runs a command line built only from our own paths and constants; returns
// its standard output, standard error appended to `err`.
std::string Run(const std::string& cmd, const std::string& err_file, std::string& err)
{
    std::string out;
    FILE* p = popen((cmd + " 2>" + err_file).c_str(), "r");
    if (p == nullptr)
    {
        err = "popen failed";
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    std::ifstream e(err_file);
    std::stringstream ss;
    ss << e.rdbuf();
    err = ss.str();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        err += "\nexit status " + std::to_string(status);
    return out;
}
} // namespace

int64_t FakeClock::Now()
{
    return g_now;
}
void FakeClock::Set(int64_t ms)
{
    g_now = ms;
}
void FakeClock::Advance(int64_t ms)
{
    g_now += ms;
}

webrtc::I420VideoFrame SyntheticFrame(int width, int height, int index, int pad, uint8_t pad_value)
{
    webrtc::I420VideoFrame f;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    f.CreateEmptyFrame(width, height, width + pad, cw + pad, cw + pad);
    uint8_t* y = f.buffer(webrtc::kYPlane);
    uint8_t* u = f.buffer(webrtc::kUPlane);
    uint8_t* v = f.buffer(webrtc::kVPlane);
    for (int r = 0; r < height; ++r)
    {
        uint8_t* row = y + r * (width + pad);
        for (int c = 0; c < width; ++c)
        {
            // A texture that pans with the frame index, as a camera would see.
            const uint32_t x = static_cast<uint32_t>(c + index * 3), yy = static_cast<uint32_t>(r + index);
            const uint32_t h = (x / 4 * 2654435761u) ^ (yy / 4 * 40503u);
            row[c] = static_cast<uint8_t>(((x ^ yy) & 0x7f) + ((h >> 13) & 0x3f));
        }
        std::memset(row + width, pad_value, pad);
    }
    for (int r = 0; r < ch; ++r)
    {
        for (int c = 0; c < cw; ++c)
        {
            u[r * (cw + pad) + c] = static_cast<uint8_t>(128 + ((c + index) & 31));
            v[r * (cw + pad) + c] = static_cast<uint8_t>(128 - ((r + index) & 31));
        }
        std::memset(u + r * (cw + pad) + cw, pad_value, pad);
        std::memset(v + r * (cw + pad) + cw, pad_value, pad);
    }
    return f;
}

PatternSource::PatternSource(int width, int height, int fps, int frames)
    : m_width(width), m_height(height),
      m_buffer(static_cast<size_t>(width) * height +
               2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2))
{
    // Only numbers of our own go into the command line.
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=" + std::to_string(fps) + " -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -f rawvideo pipe:1";
    m_pipe = popen(cmd.c_str(), "r");
}

PatternSource::~PatternSource()
{
    if (m_pipe != nullptr)
        pclose(m_pipe);
}

bool PatternSource::Next(webrtc::I420VideoFrame& frame)
{
    if (m_pipe == nullptr || fread(m_buffer.data(), 1, m_buffer.size(), m_pipe) != m_buffer.size())
        return false;
    const int cw = (m_width + 1) / 2, ch = (m_height + 1) / 2;
    const int ysize = m_width * m_height, csize = cw * ch;
    const uint8_t* y = m_buffer.data();
    return frame.CreateFrame(ysize, y, csize, y + ysize, csize, y + ysize + csize, m_width, m_height, m_width,
                             cw, cw) == 0;
}

webrtc::I420VideoFrame FlatFrame(int width, int height, uint8_t luma, int pad, uint8_t pad_value)
{
    webrtc::I420VideoFrame f;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    f.CreateEmptyFrame(width, height, width + pad, cw + pad, cw + pad);
    for (int r = 0; r < height; ++r)
    {
        std::memset(f.buffer(webrtc::kYPlane) + r * (width + pad), luma, width);
        std::memset(f.buffer(webrtc::kYPlane) + r * (width + pad) + width, pad_value, pad);
    }
    for (int r = 0; r < ch; ++r)
    {
        for (webrtc::PlaneType p : {webrtc::kUPlane, webrtc::kVPlane})
        {
            std::memset(f.buffer(p) + r * (cw + pad), 128, cw);
            std::memset(f.buffer(p) + r * (cw + pad) + cw, pad_value, pad);
        }
    }
    return f;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/venc-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_path = buf.data();
}

TempDir::~TempDir()
{
    if (!m_path.empty())
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::vector<Nal> SplitAnnexB(const unsigned char* data, size_t len)
{
    std::vector<Nal> nals;
    std::vector<size_t> starts; // offsets of start codes
    std::vector<size_t> heads;  // offsets of the NAL header bytes
    for (size_t i = 0; i + 3 <= len; ++i)
    {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        {
            const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            starts.push_back(sc);
            heads.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k)
    {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : len;
        if (heads[k] < len)
            nals.push_back(Nal{data[heads[k]] & 0x1f, end - starts[k]});
    }
    return nals;
}

int Drain(QxsSoftEncoderBase& enc, std::vector<unsigned char>& stream, std::vector<size_t>* frame_sizes)
{
    int frames = 0;
    QxsEncodingBuffer bufs[4];
    unsigned long count = 0;
    // Only ask while something is queued: an empty queue makes the consumer wait.
    while (enc.QueuedFrames() > 0 && enc.GetEncodedDataBuffer(bufs, 4, 0, count) == 0)
    {
        for (unsigned long i = 0; i < count; ++i)
        {
            stream.insert(stream.end(), bufs[i]._virtual_buffer, bufs[i]._virtual_buffer + bufs[i].m_ulDataLen);
            if (frame_sizes != nullptr)
                frame_sizes->push_back(bufs[i].m_ulDataLen);
            enc.ReturnEncodedDataBuffer(bufs[i]);
            ++frames;
        }
    }
    return frames;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ProbeResult Probe(const std::string& path, const std::string& format)
{
    ProbeResult r;
    std::string err;
    const std::string errf = path + ".err";
    const std::string s = Run("ffprobe -v error -f " + format +
                                  " -show_entries stream=codec_name,profile,width,height -of default=nw=1 '" + path +
                                  "'",
                              errf, err);
    r.errors += err;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
    {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "codec_name")
            r.codec_name = v;
        else if (k == "profile")
            r.profile = v;
        else if (k == "width")
            r.width = std::atoi(v.c_str());
        else if (k == "height")
            r.height = std::atoi(v.c_str());
    }
    const std::string f = Run("ffprobe -v error -f " + format +
                                  " -show_entries frame=key_frame,pict_type -of csv=p=0 '" + path + "'",
                              errf, err);
    r.errors += err;
    std::istringstream fin(f);
    while (std::getline(fin, line))
    {
        if (line.empty())
            continue;
        const auto comma = line.find(',');
        const int key = std::atoi(line.substr(0, comma).c_str());
        const std::string type = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (key == 1)
            r.key_frames.push_back(r.frames);
        r.pict_types.push_back(type);
        ++r.frames;
    }
    return r;
}

double DecodedLumaMean(const std::string& path, const std::string& format, int width, int height)
{
    std::string err;
    const std::string raw = path + ".gray";
    Run("ffmpeg -nostdin -v error -y -f " + format + " -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p '" +
            raw + "'",
        path + ".err", err);
    EXPECT_EQ("", err);
    std::ifstream f(raw, std::ios::binary);
    // The luma plane comes first in the raw I420 picture.
    std::vector<unsigned char> y(static_cast<size_t>(width) * height);
    f.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size()));
    EXPECT_EQ(static_cast<std::streamsize>(y.size()), f.gcount());
    double sum = 0;
    for (unsigned char c : y)
        sum += c;
    return y.empty() ? 0 : sum / static_cast<double>(y.size());
}

namespace
{
std::atomic<int> g_decode_errors{0};

void CountDecoderErrors(void*, int level, const char*, va_list)
{
    if (level <= AV_LOG_ERROR)
        ++g_decode_errors;
}
} // namespace

AvDecoder::AvDecoder(AVCodecID codec)
{
    g_decode_errors = 0;
    av_log_set_callback(CountDecoderErrors);
    const AVCodec* dec = avcodec_find_decoder(codec);
    AVCodecContext* ctx = dec != nullptr ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx != nullptr && avcodec_open2(ctx, dec, nullptr) != 0)
        avcodec_free_context(&ctx);
    m_ctx = ctx;
    m_pkt = av_packet_alloc();
    m_frame = av_frame_alloc();
}

AvDecoder::~AvDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_pkt);
    avcodec_free_context(&m_ctx);
    av_log_set_callback(av_log_default_callback);
}

int AvDecoder::Decode(const unsigned char* data, size_t len)
{
    if (m_ctx == nullptr)
        return AVERROR(EINVAL);
    m_pkt->data = const_cast<unsigned char*>(data);
    m_pkt->size = static_cast<int>(len);
    const int r = avcodec_send_packet(m_ctx, m_pkt);
    Drain();
    return r;
}

void AvDecoder::Flush()
{
    if (m_ctx == nullptr)
        return;
    avcodec_send_packet(m_ctx, nullptr);
    Drain();
}

int AvDecoder::errors() const
{
    return g_decode_errors;
}

void AvDecoder::Drain()
{
    while (avcodec_receive_frame(m_ctx, m_frame) == 0)
    {
        if (pictures++ == 0)
            first_is_key = m_frame->key_frame != 0;
        width = m_frame->width;
        height = m_frame->height;
    }
}

} // namespace enctest
