// Video layout.
#include "LogicLayout.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "_chNamedObject.h"

namespace
{
std::atomic<pfnMainScreenSize> s_pfnScreenReader{nullptr};

// The named-object registry's lock, held for a read (or read and swap) of the sizes.
class videoDataLock
{
public:
    videoDataLock() : m_pHelper(uCSystemNamedObjectHelper::getInstance()) { m_pHelper->Lock(); }
    ~videoDataLock() { m_pHelper->Unlock(); }
    videoDataLock(const videoDataLock&) = delete;
    videoDataLock& operator=(const videoDataLock&) = delete;

private:
    uCSystemNamedObjectHelper* m_pHelper;
};

double ratioOf(int width, int height)
{
    return (double)width / (double)height;
}

// A computed side as an int: truncated, and kept inside int's range.
int sideOf(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    return value >= (double)INT_MAX ? INT_MAX : (int)value;
}
} // namespace

videoData& videoData::getVideoData()
{
    static videoData* s_pData = uCSystemNamedObjectHelper::GetNamedObject<videoData>("videoData");
    return *s_pData;
}

void setMainScreenSizeReader(pfnMainScreenSize pfnReader)
{
    s_pfnScreenReader.store(pfnReader);
}

bool getMainScreenSize(double* pWidth, double* pHeight)
{
    pfnMainScreenSize pfnReader = s_pfnScreenReader.load();
    double width = 0, height = 0;
    if (pfnReader == nullptr || !pfnReader(&width, &height))
        width = height = 0;
    *pWidth = width;
    *pHeight = height;
    return width != 0 || height != 0;
}

bool isVerticalScreen()
{
    double width = 0, height = 0;
    return getMainScreenSize(&width, &height) && height > width;
}

bool isSwapHW(int width, int height)
{
    return isVerticalScreen() ? width > height : width <= height;
}

void swapHW(videoData& data)
{
    const int width = data.cameraData.width;
    data.cameraData.width = data.cameraData.height;
    data.cameraData.height = width;
}

double getRatio(int callId, int layoutType)
{
    videoData& data = videoData::getVideoData();
    videoDataLock lock;
    if (layoutType == VIDEO_TYPE_CAMERA)
    {
        if (isSwapHW(data.cameraData.width, data.cameraData.height))
            swapHW(data);
        return ratioOf(data.cameraData.width, data.cameraData.height);
    }
    // No call has no received sizes, whatever the record still holds.
    if (callId < 0 || callId != data.streamData.callId)
        return -1;
    if (layoutType == VIDEO_TYPE_REMOTE)
        return ratioOf(data.streamData.width, data.streamData.height);
    if (layoutType == VIDEO_TYPE_SHARE_RECEIVE)
        return ratioOf(data.shareData.width, data.shareData.height);
    return -1;
}

void adjustRectByGravity(const chRect& outer, chRect& inner)
{
    const int dW = outer.Width() - inner.Width();
    const int dH = outer.Height() - inner.Height();
    const int dx = (outer.left - inner.left) + dW / 2 + dW % 2;
    const int dy = (outer.top - inner.top) + dH / 2 + dH % 2;
    inner.left += dx;
    inner.right += dx;
    inner.top += dy;
    inner.bottom += dy;
}

chRect fitVideoRect(const chRect& bounds, float ratio)
{
    chRect rect = bounds;
    const double videoRatio = ratio;
    if (!(videoRatio > 0))
        return rect;
    const double windowRatio = ratioOf(bounds.Width(), bounds.Height());
    if (windowRatio - videoRatio > 0.0001)
        rect.Resize(sideOf(bounds.Height() * videoRatio), bounds.Height());
    else
        rect.Resize(bounds.Width(), sideOf(bounds.Width() / videoRatio));
    adjustRectByGravity(bounds, rect);
    return rect;
}
