#include "zizMemcpy2D.h"

#include "zizReport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
const char kSource[] = "base/core/lib/ZIZLib/zizMemcpy2D";

// Rectangles in 64-bit so that far-off points cannot overflow.
struct rect64
{
    int64_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
    void intersect(const rect64& other)
    {
        left = std::max(left, other.left);
        top = std::max(top, other.top);
        right = std::min(right, other.right);
        bottom = std::min(bottom, other.bottom);
    }
};

rect64 rectAt(const chPoint& pt, const chSize& size)
{
    return rect64{pt.x, pt.y, (int64_t)pt.x + size.width, (int64_t)pt.y + size.height};
}
} // namespace

bool zizClipMemcpy2D(void* pDst, const chSize& sizeDst, const void* pSrc, const chSize& sizeSrc,
                     const chPoint& ptDst, const chPoint& ptSrc, const chSize& sizeCopy, const chRect& rcClip)
{
    chASSERT_AT(kSource, pSrc != NULL && pDst != NULL);
    rect64 rcS = rectAt(ptSrc, sizeCopy);
    rect64 rcD = rectAt(ptDst, sizeCopy);

    // Clip the source to its plane and carry the change over to the destination.
    const rect64 rcS0 = rcS;
    rcS.intersect(rect64{0, 0, sizeSrc.width, sizeSrc.height});
    rcD.left += rcS.left - rcS0.left;
    rcD.top += rcS.top - rcS0.top;
    rcD.right = rcD.left + (rcS.right - rcS.left);
    rcD.bottom = rcD.top + (rcS.bottom - rcS.top);

    // Then the destination to its plane and the clip, carried back.
    const rect64 rcD0 = rcD;
    rcD.intersect(rect64{0, 0, sizeDst.width, sizeDst.height});
    rcD.intersect(rect64{rcClip.left, rcClip.top, rcClip.right, rcClip.bottom});
    rcS.left += rcD.left - rcD0.left;
    rcS.top += rcD.top - rcD0.top;
    rcS.right = rcS.left + (rcD.right - rcD.left);
    rcS.bottom = rcS.top + (rcD.bottom - rcD.top);

    if (rcS.empty() || rcD.empty())
        return false;
    const size_t nRow = (size_t)(rcS.right - rcS.left);
    const uint8_t* pFrom = (const uint8_t*)pSrc + rcS.top * sizeSrc.width + rcS.left;
    uint8_t* pTo = (uint8_t*)pDst + rcD.top * sizeDst.width + rcD.left;
    for (int64_t y = rcS.top; y < rcS.bottom; ++y)
    {
        memmove(pTo, pFrom, nRow);
        pFrom += sizeSrc.width;
        pTo += sizeDst.width;
    }
    return true;
}

bool zizMemcpy2D(void* pDst, const chSize& sizeDst, const void* pSrc, const chSize& sizeSrc,
                 const chPoint& ptDst)
{
    return zizClipMemcpy2D(pDst, sizeDst, pSrc, sizeSrc, ptDst, chPoint(0, 0), sizeSrc,
                           chRect(0, 0, sizeDst.width, sizeDst.height));
}
