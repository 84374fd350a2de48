// Streams for the decoder tests: ffmpeg encodes a test pattern, the file is
// cut into access units, and the pictures we decode are compared with
// ffmpeg's own decode of the same file by the MD5 of each picture.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "IQxsDecoder.h"
#include "QxsEngineRecords.h"
#include "peer_tools.h"
#include "webrtc/i420_video_frame.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace decode_test
{
using Bytes = std::vector<unsigned char>;

// ffmpeg's hex MD5 of a picture's packed planes (what framemd5 prints).
inline std::string PictureMd5(const webrtc::I420VideoFrame& f)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    const int w[3] = {f.width(), webrtc::I420VideoFrame::ChromaWidth(f.width()),
                      webrtc::I420VideoFrame::ChromaWidth(f.width())};
    const int h[3] = {f.height(), webrtc::I420VideoFrame::ChromaHeight(f.height()),
                      webrtc::I420VideoFrame::ChromaHeight(f.height())};
    for (int p = 0; p < 3; ++p)
    {
        const auto plane = static_cast<webrtc::PlaneType>(p);
        for (int row = 0; row < h[p]; ++row)
            av_md5_update(md5, f.buffer(plane) + row * f.stride(plane), w[p]);
    }
    unsigned char sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : sum)
    {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// A delivery sink that keeps the MD5 of every picture it is given (pictures
// arrive on the engine's render thread).
class PictureSink : public IVideoFrameDeliverySink
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> g(lock);
        hashes.push_back(PictureMd5(frame));
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return hashes.size();
    }
    std::mutex lock;
    std::vector<std::string> hashes;
};

struct Picture
{
    int width;
    int height;
    std::string md5;
    long long render_ms;
};

class CollectingCallback : public IQxsDeocodedVideoCallback
{
public:
    void OnDecoded(webrtc::I420VideoFrame& frame) override
    {
        pictures.push_back({frame.width(), frame.height(), PictureMd5(frame), frame.render_time_ms()});
    }
    std::vector<Picture> pictures;
    std::vector<std::string> Hashes() const
    {
        std::vector<std::string> out;
        for (const auto& p : pictures)
            out.push_back(p.md5);
        return out;
    }
};

// Encodes `frames` test-pattern pictures of w x h with the given ffmpeg
// encoder arguments into dir/name; false when ffmpeg failed.
inline bool Encode(const peer_tools::TempDir& dir, const std::string& name, int w, int h, int frames,
                   const std::vector<std::string>& codec_args)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                                  "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(dir / name);
    return peer_tools::Run(args, dir / (name + ".out"), dir / (name + ".err")) == 0;
}

// H.264 written with access unit delimiters, cut at each of them.
inline std::vector<Bytes> SplitAtAud(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1f) == 9)
            starts.push_back(i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(s.begin() + starts[k], k + 1 < starts.size() ? s.begin() + starts[k + 1] : s.end());
    return out;
}

// H.263 cut at each picture start code.
inline std::vector<Bytes> SplitAtPictureStart(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(s.begin() + starts[k], k + 1 < starts.size() ? s.begin() + starts[k + 1] : s.end());
    return out;
}

// The pictures of a file as ffmpeg decodes it.
inline std::vector<std::string> ReferenceHashes(const peer_tools::TempDir& dir, const std::string& name)
{
    peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", dir / name, "-fps_mode",
                     "passthrough", "-f", "framemd5", dir / (name + ".md5")},
                    dir / (name + ".ref.out"), dir / (name + ".ref.err"));
    std::vector<std::string> out;
    for (const auto& line : peer_tools::Lines(peer_tools::ReadText(dir / (name + ".md5"))))
        if (line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 2));
    return out;
}
} // namespace decode_test
