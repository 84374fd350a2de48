#include "RenderPlacement.h"

#include <cstring>
#include <utility>

#include "WindowLayer.h"
#include "zizTrace.h"

bool renderInfo::fetchRenderInfo(void* window, const chRect& rect, int z)
{
    chRect bounds;
    if (!GetWindowRect(window, &bounds))
    {
        zizModuleTrace(4, "W:VideoD", "FALSE");
        return false;
    }
    m_record.m_ulWindow = reinterpret_cast<uint64_t>(window);
    m_record.m_lZOrder = z;
    const int width = bounds.Width();
    const int height = bounds.Height();
    if (width <= 0 || height <= 0)
    {
        // A window not laid out yet (or collapsed): keep what was placed.
        zizModuleTrace(4, "W:VideoD", "window size %d x %d, placement kept", width, height);
        return false;
    }
    m_record.m_fLeft = static_cast<float>(rect.left) / static_cast<float>(width);
    m_record.m_fTop = static_cast<float>(rect.top) / static_cast<float>(height);
    m_record.m_fRight = static_cast<float>(rect.right) / static_cast<float>(width);
    m_record.m_fBottom = static_cast<float>(rect.bottom) / static_cast<float>(height);
    return true;
}

VideoRenderParams previewRecord(const VideoRenderParams& record, const char* cameraName)
{
    VideoRenderParams preview = record;
    if (cameraName != nullptr && std::strcmp(cameraName, "Front Camera") == 0)
        std::swap(preview.m_fLeft, preview.m_fRight);
    return preview;
}
