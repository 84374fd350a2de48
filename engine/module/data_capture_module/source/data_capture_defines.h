// Raw pixel formats of the capture side and the content capture format,
// shared by the window/screen capturer, the picture-file source and the
// captures that drive them.
#pragma once

enum QXS_VIDEOCON_FRAME_TYPE
{
    QXS_VIDEOCON_I420 = 0,
    QXS_VIDEOCON_YV12 = 1,
    QXS_VIDEOCON_YUY2 = 2,
    QXS_VIDEOCON_UYVY = 3,
    QXS_VIDEOCON_IYUV = 4,
    QXS_VIDEOCON_ABGR = 5, // bytes R, G, B, A
    QXS_VIDEOCON_ARGB = 6, // bytes B, G, R, A
    QXS_VIDEOCON_RGB24 = 7,
    QXS_VIDEOCON_RGB565 = 8,
    QXS_VIDEOCON_ARGB4444 = 9,
    QXS_VIDEOCON_ARGB1555 = 10,
    QXS_VIDEOCON_MJPEG = 11,
    QXS_VIDEOCON_NV12 = 12,
    QXS_VIDEOCON_NV21 = 13,
    QXS_VIDEOCON_BGRA = 14,
    QXS_VIDEOCON_UNKNOWN = 15,
};

struct DataCaptureCapability
{
    unsigned long long width = 0;
    unsigned long long height = 0;
    unsigned long long frameRate = 0;
    QXS_VIDEOCON_FRAME_TYPE rawType = QXS_VIDEOCON_UNKNOWN;
};
