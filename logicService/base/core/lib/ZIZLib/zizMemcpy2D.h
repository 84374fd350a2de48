#pragma once
// Copies of a rectangle of one byte per element between two row-major planes
// (width = bytes per row = stride), clipped to both planes and a clip
// rectangle of the destination.
#include "_chGeometry.h"

// True when at least one byte was copied.
bool zizClipMemcpy2D(void* pDst, const chSize& sizeDst, const void* pSrc, const chSize& sizeSrc,
                     const chPoint& ptDst, const chPoint& ptSrc, const chSize& sizeCopy,
                     const chRect& rcClip);
// The whole source plane to ptDst, clipped to the destination plane.
bool zizMemcpy2D(void* pDst, const chSize& sizeDst, const void* pSrc, const chSize& sizeSrc,
                 const chPoint& ptDst);
