#include "webrtc/i420_video_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace webrtc
{

int I420VideoFrame::Shape(int width, int height, int stride_y, int stride_u, int stride_v)
{
    if (width <= 0 || height <= 0 || stride_y < width || stride_u < ChromaWidth(width) ||
        stride_v < ChromaWidth(width))
    {
        return -1;
    }
    const int rows[kNumOfPlanes] = {height, ChromaHeight(height), ChromaHeight(height)};
    const int strides[kNumOfPlanes] = {stride_y, stride_u, stride_v};
    for (int p = 0; p < kNumOfPlanes; ++p)
    {
        strides_[p] = strides[p];
        planes_[p].resize(static_cast<size_t>(strides[p]) * rows[p]);
    }
    width_ = width;
    height_ = height;
    return 0;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v)
{
    if (Shape(width, height, stride_y, stride_u, stride_v) != 0)
    {
        return -1;
    }
    for (std::vector<uint8_t>& plane : planes_)
    {
        std::fill(plane.begin(), plane.end(), 0);
    }
    return 0;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                                int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                                int stride_u, int stride_v)
{
    if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr)
    {
        return -1;
    }
    // Every byte is copied over: no clearing first.
    if (Shape(width, height, stride_y, stride_u, stride_v) != 0)
    {
        return -1;
    }
    const uint8_t* src[kNumOfPlanes] = {buffer_y, buffer_u, buffer_v};
    const int sizes[kNumOfPlanes] = {size_y, size_u, size_v};
    for (int p = 0; p < kNumOfPlanes; ++p)
    {
        // The caller's plane must hold every row it claims to have.
        if (sizes[p] < static_cast<int>(planes_[p].size()))
        {
            *this = I420VideoFrame();
            return -1;
        }
        std::memcpy(planes_[p].data(), src[p], planes_[p].size());
    }
    return 0;
}

uint8_t* I420VideoFrame::buffer(PlaneType type)
{
    if (type < kYPlane || type >= kNumOfPlanes || planes_[type].empty())
    {
        return nullptr;
    }
    return planes_[type].data();
}

const uint8_t* I420VideoFrame::buffer(PlaneType type) const
{
    if (type < kYPlane || type >= kNumOfPlanes || planes_[type].empty())
    {
        return nullptr;
    }
    return planes_[type].data();
}

int I420VideoFrame::allocated_size(PlaneType type) const
{
    if (type < kYPlane || type >= kNumOfPlanes)
    {
        return 0;
    }
    return static_cast<int>(planes_[type].size());
}

int I420VideoFrame::stride(PlaneType type) const
{
    if (type < kYPlane || type >= kNumOfPlanes)
    {
        return 0;
    }
    return strides_[type];
}

void I420VideoFrame::SwapFrame(I420VideoFrame* other)
{
    if (other == nullptr || other == this)
    {
        return;
    }
    for (int p = 0; p < kNumOfPlanes; ++p)
    {
        planes_[p].swap(other->planes_[p]);
        std::swap(strides_[p], other->strides_[p]);
    }
    std::swap(width_, other->width_);
    std::swap(height_, other->height_);
    std::swap(render_time_ms_, other->render_time_ms_);
    std::swap(timestamp_, other->timestamp_);
}

} // namespace webrtc
