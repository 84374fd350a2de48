// The still-image snapshot: one process-wide still-image coder that makes a
// JPEG picture of each frame it is given, and the access that takes the
// oldest picture into a caller's buffer or a file.
#pragma once

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

struct QxsStaticImageSnapshotParams
{
    bool m_bEnable = false;
    QXS_VIDEO_SIZE_TYPE m_stImageSize{1920, 1080};
    unsigned long long m_ulImageBytes = 102400; // the coder's bit rate, bit/s
    unsigned int m_uiImageFormat = 0;           // only 0 is accepted
};

namespace webrtc
{
class I420VideoFrame;
}

class VCODEC_API IQxsStillImageCaputureBase
{
public:
    // 0, -1, or the coder's failing code.
    static int Init(const QxsStaticImageSnapshotParams& params);
    static void DeInit();
    static void SetSnapshotParas(const QxsStaticImageSnapshotParams& params);
    static void GetSnapshotParas(QxsStaticImageSnapshotParams& params);
    // Hands a frame to the coder (the caller's frame source); 0 or -1.
    static int DeliverFrame(const webrtc::I420VideoFrame& frame);
};

class VCODEC_API IQxsStatisImageSnapShot
{
public:
    // The oldest picture into the buffer; 0 with `length` set, or -1 (length 0).
    static int GetImage(unsigned char* buffer, unsigned long long buffer_length, unsigned long long& length);
    // The oldest picture into a new file 0600 at `path`; a symbolic link at
    // `path` is refused. 0 or -1.
    static int GetImageToFile(const char* path);
};
