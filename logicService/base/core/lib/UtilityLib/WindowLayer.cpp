#include "WindowLayer.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "_chMisc.h"

namespace
{
std::atomic<pfnNativeViewBounds> s_pfnBoundsReader(nullptr);

// Truncation toward zero; false when the value has no int form.
bool truncateToInt(double value, int* pResult)
{
    if (!std::isfinite(value) || value <= static_cast<double>(INT_MIN) - 1.0 ||
        value >= static_cast<double>(INT_MAX) + 1.0)
        return false;
    *pResult = static_cast<int>(value);
    return true;
}
} // namespace

void setNativeViewBoundsReader(pfnNativeViewBounds pfnReader)
{
    s_pfnBoundsReader.store(pfnReader);
}

bool GetWindowRect(void* pView, chRect* pRect)
{
    if (pView == nullptr || pRect == nullptr)
        return false;
    pfnNativeViewBounds pfnReader = s_pfnBoundsReader.load();
    double x = 0, y = 0, width = 0, height = 0;
    if (pfnReader == nullptr || !pfnReader(pView, &x, &y, &width, &height))
        return false;
    chRect rect;
    if (!truncateToInt(x, &rect.left) || !truncateToInt(y, &rect.top) ||
        !truncateToInt(rect.left + width, &rect.right) || !truncateToInt(rect.top + height, &rect.bottom))
        return false;
    *pRect = rect;
    return true;
}

const char* getDiskCacheDir()
{
    thread_local chReferenceStringT<char> t_strCacheDir;
    t_strCacheDir = getAppDocumentsPath();
    return t_strCacheDir.c_str();
}
