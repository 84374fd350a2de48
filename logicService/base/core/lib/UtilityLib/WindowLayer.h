#pragma once
// The two window-layer functions the core uses: the bounds of a native view
// and the folder used as the disk cache.
#include "_chGeometry.h"

// The user-interface layer tells how to read a native view's bounds (its own
// coordinate space): origin and size as doubles. False when it cannot.
typedef bool (*pfnNativeViewBounds)(void* pView, double* pX, double* pY, double* pWidth, double* pHeight);
void setNativeViewBoundsReader(pfnNativeViewBounds pfnReader);

// False when either pointer is null or no bounds can be read. left and top are
// the origin truncated; right and bottom add the width and height to them as
// doubles and truncate.
bool GetWindowRect(void* pView, chRect* pRect);

// The current user's Documents folder as UTF-8 text. The text belongs to the
// calling thread and is overwritten by its next call: copy it at once.
const char* getDiskCacheDir();
