// One raw picture in planar I420: a full-size Y plane and U and V planes of
// half width and half height (rounded up). The frame owns its planes; each
// plane has its own stride, which may be wider than the visible row.
#pragma once

#include <cstdint>
#include <vector>

namespace webrtc
{

enum PlaneType
{
    kYPlane = 0,
    kUPlane = 1,
    kVPlane = 2,
    kNumOfPlanes = 3,
};

class I420VideoFrame
{
public:
    I420VideoFrame() = default;

    // Allocates zeroed planes for a picture of the given size and strides.
    // -1 for a size of 0 or a stride narrower than its plane's row.
    int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
    // The same, then copies the three planes from caller memory laid out with
    // the given strides.
    int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                    const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u, int stride_v);
    // Sizes the planes as CreateEmptyFrame does without clearing what they
    // hold, for a writer that fills every byte (a conversion, a camera's read):
    // planes already of that size are kept as they are, so a frame whose
    // buffers go round costs no allocation and no pass over its pixels.
    int Shape(int width, int height, int stride_y, int stride_u, int stride_v);

    uint8_t* buffer(PlaneType type);
    const uint8_t* buffer(PlaneType type) const;
    // Bytes allocated for a plane (stride x rows).
    int allocated_size(PlaneType type) const;
    int stride(PlaneType type) const;
    int width() const { return width_; }
    int height() const { return height_; }
    bool IsZeroSize() const { return width_ == 0 || height_ == 0; }
    // True while the frame holds a picture; false for a new frame and for one
    // whose buffers a sink took in exchange for empty ones.
    bool HasPicture() const { return !IsZeroSize() && !planes_[kYPlane].empty(); }
    // Exchanges picture, size and times with another frame without copying.
    void SwapFrame(I420VideoFrame* other);

    // Capture time in ms of the clock the source uses; 0 when unknown.
    int64_t render_time_ms() const { return render_time_ms_; }
    void set_render_time_ms(int64_t ms) { render_time_ms_ = ms; }
    uint32_t timestamp() const { return timestamp_; }
    void set_timestamp(uint32_t ts) { timestamp_ = ts; }

    static int ChromaWidth(int width) { return (width + 1) / 2; }
    static int ChromaHeight(int height) { return (height + 1) / 2; }

private:
    std::vector<uint8_t> planes_[kNumOfPlanes];
    int strides_[kNumOfPlanes] = {0, 0, 0};
    int width_ = 0;
    int height_ = 0;
    int64_t render_time_ms_ = 0;
    uint32_t timestamp_ = 0;
};

} // namespace webrtc
