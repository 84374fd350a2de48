// Shared helpers of the encoding tests: a fake millisecond clock, synthetic
// I420 pictures, a private temporary folder, an Annex-B NAL walker, a
// libavcodec decoder and the ffprobe/ffmpeg runs that check what the encoders
// produce.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
}

#include "QxsSoftEncoderBase.h"
#include "webrtc/i420_video_frame.h"

namespace enctest
{

// An encoder whose processing stage hands every frame through unscaled, as
// one without an image-processing module does.
template <class Encoder> class PassThrough : public Encoder
{
public:
    bool ProcessVideo(const webrtc::I420VideoFrame& in, const webrtc::I420VideoFrame*& out) override
    {
        out = &in;
        return false;
    }
};

// A clock the test moves by hand.
class FakeClock
{
public:
    static int64_t Now();
    static void Set(int64_t ms);
    static void Advance(int64_t ms);
};

// A moving gradient with some texture, so the encoder has real work; the
// planes have `pad` extra bytes per row filled with `pad_value`.
webrtc::I420VideoFrame SyntheticFrame(int width, int height, int index, int pad = 0, uint8_t pad_value = 0);
// ffmpeg's testsrc2 pattern (the synthetic camera's picture) as I420 frames,
// read from an ffmpeg process one frame at a time.
class PatternSource
{
public:
    PatternSource(int width, int height, int fps, int frames);
    ~PatternSource();
    PatternSource(const PatternSource&) = delete;
    PatternSource& operator=(const PatternSource&) = delete;
    // The next frame; false once ffmpeg has no more.
    bool Next(webrtc::I420VideoFrame& frame);

private:
    FILE* m_pipe = nullptr;
    int m_width, m_height;
    std::vector<uint8_t> m_buffer;
};
// A flat picture of one luma value (chroma grey).
webrtc::I420VideoFrame FlatFrame(int width, int height, uint8_t luma, int pad, uint8_t pad_value);

// A folder of its own under TMPDIR, removed with its files.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct Nal
{
    int type;
    size_t size; // with its start code
};
// Splits an Annex-B stream at 3- and 4-byte start codes.
std::vector<Nal> SplitAnnexB(const unsigned char* data, size_t len);

// Takes every queued frame out of `enc` and appends its bytes to `stream`;
// returns how many frames there were.
int Drain(QxsSoftEncoderBase& enc, std::vector<unsigned char>& stream, std::vector<size_t>* frame_sizes = nullptr);

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

struct ProbeResult
{
    std::string codec_name;
    std::string profile;
    int width = 0;
    int height = 0;
    int frames = 0;
    std::vector<std::string> pict_types; // one letter per decoded frame
    std::vector<int> key_frames;          // indexes of key frames
    std::string errors;                   // what the decoder complained about
};
// Runs ffprobe over a raw elementary stream of `format` ("h264", "h263").
ProbeResult Probe(const std::string& path, const std::string& format);
// Decodes the first frame to raw grey and returns the mean of its luma.
double DecodedLumaMean(const std::string& path, const std::string& format, int width, int height);

// A libavcodec decoder over whole coded units (an access unit, a JPEG file):
// counts the pictures it gives and what it complains about at error level
// (damaged or concealed data) while it lives. One at a time per process.
class AvDecoder
{
public:
    explicit AvDecoder(AVCodecID codec);
    ~AvDecoder();
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    bool ok() const { return m_ctx != nullptr; }
    // Decodes one unit and takes every picture it releases; returns
    // avcodec_send_packet's result.
    int Decode(const unsigned char* data, size_t len);
    // Releases the pictures still held back.
    void Flush();
    int errors() const;

    int pictures = 0;
    int width = 0;
    int height = 0;
    bool first_is_key = false;

private:
    void Drain();
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
};

} // namespace enctest
