#include "webrtc/video_conversion.h"

#include "webrtc/avcodec_library.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace webrtc
{

namespace
{

struct Layout
{
    AVPixelFormat fmt;
    bool planar420; // Y, U, V (or Y, V, U) planes
    bool swap_uv;   // YV12
};

bool LayoutOf(VideoType type, Layout& out)
{
    switch (type)
    {
    case kI420:
    case kIYUV: out = {AV_PIX_FMT_YUV420P, true, false}; return true;
    case kYV12: out = {AV_PIX_FMT_YUV420P, true, true}; return true;
    case kRGB24: out = {AV_PIX_FMT_BGR24, false, false}; return true;
    case kABGR: out = {AV_PIX_FMT_RGBA, false, false}; return true;
    case kARGB: out = {AV_PIX_FMT_BGRA, false, false}; return true;
    case kBGRA: out = {AV_PIX_FMT_ARGB, false, false}; return true;
    case kARGB4444: out = {AV_PIX_FMT_RGB444LE, false, false}; return true;
    case kRGB565: out = {AV_PIX_FMT_RGB565LE, false, false}; return true;
    case kARGB1555: out = {AV_PIX_FMT_RGB555LE, false, false}; return true;
    case kYUY2: out = {AV_PIX_FMT_YUYV422, false, false}; return true;
    case kUYVY: out = {AV_PIX_FMT_UYVY422, false, false}; return true;
    case kNV12: out = {AV_PIX_FMT_NV12, false, false}; return true;
    case kNV21: out = {AV_PIX_FMT_NV21, false, false}; return true;
    default: return false;
    }
}

int BytesPerPixel(VideoType type)
{
    switch (type)
    {
    case kRGB24: return 3;
    case kABGR:
    case kARGB:
    case kBGRA: return 4;
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
    case kYUY2:
    case kUYVY: return 2;
    default: return 0;
    }
}

// One scaler per thread and direction, kept while the sizes and formats stay.
struct CachedScaler
{
    SwsContext* ctx = nullptr;
    ~CachedScaler() { sws_freeContext(ctx); }
};
thread_local CachedScaler tl_to_i420;
thread_local CachedScaler tl_to_bgra;

// Whether a picture follows the one before it closely enough (video) for the
// buffers made for that one to be kept for the next; `last` becomes now. What
// is made for a picture that came alone (a still picture, the first of a
// call) is given back after it: a thread would otherwise keep a scaler (some
// 0.3 MB for 1280x720) or planes (about 1 MB) for nothing.
bool FollowsClosely(std::chrono::steady_clock::time_point& last)
{
    const auto now = std::chrono::steady_clock::now();
    const bool follows = now - last < std::chrono::milliseconds(250);
    last = now;
    return follows;
}
thread_local std::chrono::steady_clock::time_point tl_last_to_i420;

// Mirrors B, G, R, A rows about the vertical axis.
void MirrorRows(uint8_t* dst, int dst_stride, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        uint32_t* px = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(dst_stride) * y);
        for (int l = 0, r = width - 1; l < r; ++l, --r)
        {
            std::swap(px[l], px[r]);
        }
    }
}

// The scaled drawing's two steps: I420 to I420 at the drawn size, then the
// colour conversion alone (for the even rows, and for an odd last row).
struct RowConverter
{
    CachedScaler body; // the columns in whole blocks of 16
    CachedScaler tail; // the rest, through `scratch`
    std::vector<uint8_t> scratch;
};
thread_local CachedScaler tl_scale_i420;
thread_local RowConverter tl_rows_bgra;
thread_local RowConverter tl_last_row_bgra;
// The planes of the picture at the drawn size, one block, kept while pictures
// follow closely (FollowsClosely).
thread_local std::vector<uint8_t> tl_scaled;
thread_local std::chrono::steady_clock::time_point tl_last_scaled;

constexpr int kBlock = 16;

bool ConvertBlock(CachedScaler& cache, const uint8_t* const planes[3], const int strides[3], int width,
                  int rows, uint8_t* dst, int dst_stride)
{
    cache.ctx = sws_getCachedContext(cache.ctx, width, rows, AV_PIX_FMT_YUV420P, width, rows, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (cache.ctx == nullptr)
    {
        return false;
    }
    const uint8_t* sp[4] = {planes[0], planes[1], planes[2], nullptr};
    const int ss[4] = {strides[0], strides[1], strides[2], 0};
    uint8_t* dp[4] = {dst, nullptr, nullptr, nullptr};
    const int ds[4] = {dst_stride, 0, 0, 0};
    return sws_scale(cache.ctx, sp, ss, 0, rows, dp, ds) == rows;
}

// Colour conversion of `rows` rows of I420 planes into B, G, R, A without
// scaling. swscale's fast path writes whole blocks of 16 pixels (and reads
// as many): the columns past the last whole block go through a scratch row
// of one block, the planes' rows being padded to whole blocks.
bool ConvertRows(RowConverter& conv, const uint8_t* const planes[3], const int strides[3], int width,
                 int rows, uint8_t* dst, int dst_stride)
{
    const int body = width / kBlock * kBlock;
    if (body > 0 && !ConvertBlock(conv.body, planes, strides, body, rows, dst, dst_stride))
    {
        return false;
    }
    const int tail = width - body;
    if (tail == 0)
    {
        return true;
    }
    conv.scratch.resize(static_cast<size_t>(kBlock) * 4 * rows);
    const uint8_t* rest[3] = {planes[0] + body, planes[1] + body / 2, planes[2] + body / 2};
    if (!ConvertBlock(conv.tail, rest, strides, tail, rows, conv.scratch.data(), kBlock * 4))
    {
        return false;
    }
    for (int y = 0; y < rows; ++y)
    {
        std::memcpy(dst + static_cast<ptrdiff_t>(dst_stride) * y + static_cast<ptrdiff_t>(body) * 4,
                    conv.scratch.data() + static_cast<size_t>(kBlock) * 4 * y, static_cast<size_t>(tail) * 4);
    }
    return true;
}

// A picture drawn at another size: swscale converts colours with its fast
// unscaled path only between pictures of the same size and an even height,
// and otherwise makes B, G, R, A rows one pixel at a time. Scaling the planes
// first and converting then costs about two thirds of the one-step call
// (1280x720 into 1120x629: 1.2 against 1.9 ms).
bool ScaleThenConvertRows(const I420VideoFrame& frame, uint8_t* dst, int dst_stride, int dst_width,
                          int dst_height)
{
    const int padded = (dst_width + kBlock - 1) / kBlock * kBlock;
    const size_t luma = static_cast<size_t>(padded) * dst_height;
    const size_t chroma = static_cast<size_t>(padded / 2) * I420VideoFrame::ChromaHeight(dst_height);
    tl_scaled.resize(luma + 2 * chroma);
    tl_scale_i420.ctx =
        sws_getCachedContext(tl_scale_i420.ctx, frame.width(), frame.height(), AV_PIX_FMT_YUV420P, dst_width,
                             dst_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (tl_scale_i420.ctx == nullptr)
    {
        return false;
    }
    const uint8_t* sp[4] = {frame.buffer(kYPlane), frame.buffer(kUPlane), frame.buffer(kVPlane), nullptr};
    const int ss[4] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane), 0};
    uint8_t* planes[3] = {tl_scaled.data(), tl_scaled.data() + luma, tl_scaled.data() + luma + chroma};
    const int strides[3] = {padded, padded / 2, padded / 2};
    uint8_t* dp[4] = {planes[0], planes[1], planes[2], nullptr};
    const int ds[4] = {strides[0], strides[1], strides[2], 0};
    if (sws_scale(tl_scale_i420.ctx, sp, ss, 0, frame.height(), dp, ds) != dst_height)
    {
        return false;
    }
    const int even = dst_height & ~1;
    if (even > 0 && !ConvertRows(tl_rows_bgra, planes, strides, dst_width, even, dst, dst_stride))
    {
        return false;
    }
    if (even == dst_height)
    {
        return true;
    }
    // The odd last row with its own chroma row.
    const uint8_t* last[3] = {planes[0] + static_cast<ptrdiff_t>(strides[0]) * even,
                              planes[1] + static_cast<ptrdiff_t>(strides[1]) * (even / 2),
                              planes[2] + static_cast<ptrdiff_t>(strides[2]) * (even / 2)};
    return ConvertRows(tl_last_row_bgra, last, strides, dst_width, 1,
                       dst + static_cast<ptrdiff_t>(dst_stride) * even, dst_stride);
}

bool ScaleThenConvert(const I420VideoFrame& frame, uint8_t* dst, int dst_stride, int dst_width,
                      int dst_height)
{
    const bool follows = FollowsClosely(tl_last_scaled);
    const bool ok = ScaleThenConvertRows(frame, dst, dst_stride, dst_width, dst_height);
    if (!follows)
    {
        std::vector<uint8_t>().swap(tl_scaled);
    }
    return ok;
}

// One scaler call from src planes into the frame's planes.
int Scale(AVPixelFormat src_fmt, const uint8_t* const planes[4], const int strides[4], int width, int height,
          I420VideoFrame* dst)
{
    SwsContext* sws = sws_getCachedContext(tl_to_i420.ctx, width, height, src_fmt, dst->width(), dst->height(),
                                           AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    tl_to_i420.ctx = sws;
    if (sws == nullptr)
    {
        return -1;
    }
    uint8_t* dp[4] = {dst->buffer(kYPlane), dst->buffer(kUPlane), dst->buffer(kVPlane), nullptr};
    int ds[4] = {dst->stride(kYPlane), dst->stride(kUPlane), dst->stride(kVPlane), 0};
    const int rows = sws_scale(sws, planes, strides, 0, height, dp, ds);
    if (!FollowsClosely(tl_last_to_i420))
    {
        sws_freeContext(tl_to_i420.ctx);
        tl_to_i420.ctx = nullptr;
    }
    return rows > 0 ? 0 : -1;
}

int DecodeMjpeg(const uint8_t* src, size_t size, int width, int height, I420VideoFrame* dst)
{
    // The codec library is opened with the first picture (see avcodec_library.h).
    const AvCodecLibrary* av = size != 0 ? AvCodec() : nullptr;
    const AVCodec* codec = av != nullptr ? av->find_decoder(AV_CODEC_ID_MJPEG) : nullptr;
    if (codec == nullptr)
    {
        return -1;
    }
    AVCodecContext* ctx = av->alloc_context3(codec);
    AVPacket* pkt = av->packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The decoder reads past the end of its input: hand it a padded copy.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), src, size);
    int rv = -1;
    if (ctx != nullptr && pkt != nullptr && frame != nullptr && av->open2(ctx, codec, nullptr) == 0)
    {
        pkt->data = padded.data();
        pkt->size = static_cast<int>(size);
        if (av->send_packet(ctx, pkt) == 0 && av->receive_frame(ctx, frame) == 0 && frame->width == width &&
            frame->height == height)
        {
            const uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
            rv = Scale(static_cast<AVPixelFormat>(frame->format), planes, frame->linesize, width, height, dst);
        }
    }
    av_frame_free(&frame);
    av->packet_free(&pkt);
    av->free_context(&ctx);
    return rv;
}

} // namespace

size_t CalcBufferSize(VideoType type, int width, int height)
{
    if (width <= 0 || height <= 0)
    {
        return 0;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    switch (type)
    {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV12:
    case kNV21: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    default: return w * h * static_cast<size_t>(BytesPerPixel(type));
    }
}

int ConvertToI420(VideoType type, const uint8_t* src, int crop_x, int crop_y, int src_width, int src_height,
                  size_t sample_size, VideoRotationMode rotation, I420VideoFrame* dst)
{
    const int height = src_height < 0 ? -src_height : src_height;
    if (src == nullptr || dst == nullptr || crop_x != 0 || crop_y != 0 || rotation != kRotateNone ||
        src_width <= 0 || height <= 0 || dst->width() != src_width || dst->height() != height ||
        !dst->HasPicture())
    {
        return -1;
    }
    if (type == kMJPG)
    {
        return DecodeMjpeg(src, sample_size, src_width, height, dst);
    }
    Layout layout;
    if (!LayoutOf(type, layout) || sample_size < CalcBufferSize(type, src_width, height))
    {
        return -1;
    }
    const bool flip = src_height < 0;
    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const int cw = (src_width + 1) / 2;
    const int ch = (height + 1) / 2;
    // Row pointer of the first row to read; a flipped picture is read from its
    // last row upward with a negative row length.
    auto first = [&](const uint8_t* base, int stride, int rows) {
        return flip ? base + static_cast<ptrdiff_t>(stride) * (rows - 1) : base;
    };
    if (layout.planar420)
    {
        const uint8_t* y = src;
        const uint8_t* u = y + static_cast<size_t>(src_width) * height;
        const uint8_t* v = u + static_cast<size_t>(cw) * ch;
        if (layout.swap_uv)
        {
            std::swap(u, v);
        }
        planes[0] = first(y, src_width, height);
        planes[1] = first(u, cw, ch);
        planes[2] = first(v, cw, ch);
        strides[0] = flip ? -src_width : src_width;
        strides[1] = strides[2] = flip ? -cw : cw;
    }
    else if (type == kNV12 || type == kNV21)
    {
        const uint8_t* uv = src + static_cast<size_t>(src_width) * height;
        planes[0] = first(src, src_width, height);
        planes[1] = first(uv, 2 * cw, ch);
        strides[0] = flip ? -src_width : src_width;
        strides[1] = flip ? -2 * cw : 2 * cw;
    }
    else
    {
        const int stride = src_width * BytesPerPixel(type);
        planes[0] = first(src, stride, height);
        strides[0] = flip ? -stride : stride;
    }
    return Scale(layout.fmt, planes, strides, src_width, height, dst);
}

int ConvertI420ToBGRA(const I420VideoFrame& frame, uint8_t* dst, int dst_stride, int dst_width, int dst_height,
                      bool mirror_left_right, bool mirror_top_bottom)
{
    if (!frame.HasPicture() || dst == nullptr || dst_width <= 0 || dst_height <= 0 || dst_stride < dst_width * 4)
    {
        return -1;
    }
    const bool scaled = dst_width != frame.width() || dst_height != frame.height();
    if (scaled && !mirror_top_bottom)
    {
        if (!ScaleThenConvert(frame, dst, dst_stride, dst_width, dst_height))
        {
            return -1;
        }
        if (mirror_left_right)
        {
            MirrorRows(dst, dst_stride, dst_width, dst_height);
        }
        return 0;
    }
    SwsContext* sws = sws_getCachedContext(tl_to_bgra.ctx, frame.width(), frame.height(), AV_PIX_FMT_YUV420P,
                                           dst_width, dst_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                           nullptr);
    tl_to_bgra.ctx = sws;
    if (sws == nullptr)
    {
        return -1;
    }
    const uint8_t* sp[4] = {frame.buffer(kYPlane), frame.buffer(kUPlane), frame.buffer(kVPlane), nullptr};
    const int ss[4] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane), 0};
    uint8_t* row0 = mirror_top_bottom ? dst + static_cast<ptrdiff_t>(dst_stride) * (dst_height - 1) : dst;
    uint8_t* dp[4] = {row0, nullptr, nullptr, nullptr};
    int ds[4] = {mirror_top_bottom ? -dst_stride : dst_stride, 0, 0, 0};
    const int rows = sws_scale(sws, sp, ss, 0, frame.height(), dp, ds);
    if (rows <= 0)
    {
        return -1;
    }
    if (mirror_left_right)
    {
        MirrorRows(dst, dst_stride, dst_width, dst_height);
    }
    return 0;
}

} // namespace webrtc
