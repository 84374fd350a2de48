#pragma once
// The placement record of one stream or of the camera preview: which window
// and where in it, as fractions of the window's current size.

#include "_chGeometry.h"
#include "mediasdk/MediaSdk.h"

class renderInfo
{
public:
    // Refreshes the record from the window's bounds (GetWindowRect). A window
    // whose bounds cannot be read, or whose width or height is not positive,
    // leaves the fractions as they were and answers false; the window and
    // z-order are stored in any case.
    bool fetchRenderInfo(void* window, const chRect& rect, int z);
    const VideoRenderParams& record() const { return m_record; }
    void clearWindow() { m_record.m_ulWindow = 0; }
    void* window() const { return reinterpret_cast<void*>(m_record.m_ulWindow); }

private:
    VideoRenderParams m_record;
};

// The preview record of a camera: mirrored (left and right exchanged) for the
// camera named "Front Camera".
VideoRenderParams previewRecord(const VideoRenderParams& record, const char* cameraName);
