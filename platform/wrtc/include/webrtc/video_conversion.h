// Raw pictures in and out of I420 frames: buffer sizes of the packed and
// planar layouts, conversion of any of them (MJPEG included) into an I420
// frame, and drawing an I420 frame scaled into a 32-bit BGRA picture.
// Colour conversion and scaling are libswscale's (BT.601, limited range, as
// ffmpeg's own -pix_fmt yuv420p); MJPEG is decoded by libavcodec, opened with
// the first such picture (avcodec_library.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "webrtc/i420_video_frame.h"

namespace webrtc
{

// Byte orders in memory: kARGB is B, G, R, A; kABGR is R, G, B, A; kBGRA is
// A, R, G, B; kRGB24 is B, G, R.
enum VideoType
{
    kUnknown = 0,
    kI420 = 1,
    kIYUV = 2,
    kRGB24 = 3,
    kABGR = 4,
    kARGB = 5,
    kARGB4444 = 6,
    kRGB565 = 7,
    kARGB1555 = 8,
    kYUY2 = 9,
    kYV12 = 10,
    kUYVY = 11,
    kMJPG = 12,
    kNV21 = 13,
    kNV12 = 14,
    kBGRA = 15,
};

enum VideoRotationMode
{
    kRotateNone = 0,
    kRotate90 = 90,
    kRotate180 = 180,
    kRotate270 = 270,
};

// Bytes of one picture of that type and size; 0 for an unknown type or a
// size that is not positive. MJPEG has no fixed size: 0.
size_t CalcBufferSize(VideoType type, int width, int height);

// Converts a whole raw picture (crop 0, 0 only) into `dst`, which the caller
// made with CreateEmptyFrame of width x |height|. A negative height is a
// picture stored bottom up. 0, or -1 for a bad argument, a sample shorter
// than the picture, an undecodable MJPEG picture or a failed conversion.
int ConvertToI420(VideoType type, const uint8_t* src, int crop_x, int crop_y, int src_width, int src_height,
                  size_t sample_size, VideoRotationMode rotation, I420VideoFrame* dst);

// Draws `frame` scaled to dst_width x dst_height into 32-bit B, G, R, A
// pixels (alpha 255) with the given row length in bytes; mirrored about the
// vertical axis (left-right) and/or the horizontal axis (top-bottom) on
// request. 0, or -1 without a picture or for a bad destination.
int ConvertI420ToBGRA(const I420VideoFrame& frame, uint8_t* dst, int dst_stride, int dst_width, int dst_height,
                      bool mirror_left_right = false, bool mirror_top_bottom = false);

} // namespace webrtc
