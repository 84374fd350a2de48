#pragma once
// Video layout: the sizes the media services publish for the layout (the
// "videoData" record), the aspect ratio of each video surface, and the fitting
// of a video into a view's bounds, centred.
#include "_chGeometry.h"

// The VIDEO_TYPE values of the display layout.
enum
{
    VIDEO_TYPE_CAMERA = 1,        // local camera preview: camera size
    VIDEO_TYPE_REMOTE = 2,        // remote video of the first call: received size
    VIDEO_TYPE_SHARE_SEND = 3,    // content sent: the view's bounds as they are
    VIDEO_TYPE_SHARE_RECEIVE = 4, // content received: received content size
};

struct videoCameraData
{
    bool bHardwareCamera = false;
    bool bCameraOpened = false;
    int width = 0;
    int height = 0;
};

struct videoStreamData
{
    int callId = -1;
    int width = 0;
    int height = 0;
};

struct videoShareData
{
    int width = 0; // 0 after the content stream stopped
    int height = 0;
};

// One record per process in the named-object registry, under its lock
// (uCSystemNamedObjectHelper::getInstance()) for every read and write.
struct videoData
{
    videoCameraData cameraData;
    videoStreamData streamData;
    videoShareData shareData;

    // The record, made on first use and kept until the process ends.
    static videoData& getVideoData();
};

// The user-interface layer tells the main screen's size; without a reader
// the screen counts as landscape.
typedef bool (*pfnMainScreenSize)(double* pWidth, double* pHeight);
void setMainScreenSizeReader(pfnMainScreenSize pfnReader);
// The main screen's size; zero (and false) without a screen or a reader.
bool getMainScreenSize(double* pWidth, double* pHeight);
// The main screen is taller than wide (strictly).
bool isVerticalScreen();
// A picture of that size must be turned to match the main screen: landscape
// on a portrait screen, portrait or square on a landscape one.
bool isSwapHW(int width, int height);
// Exchanges the stored camera width and height (the caller holds the lock).
void swapHW(videoData& data);

// The aspect ratio (width / height) of a surface for a call, or -1 when there
// is none: no call, another call than the one whose sizes are stored, or the
// content sent. The camera's size is turned in place to match the screen.
double getRatio(int callId, int layoutType);

// Moves inner so that it is centred in outer; an odd pixel goes to the left
// and top margin.
void adjustRectByGravity(const chRect& outer, chRect& inner);
// The rectangle of a video with that ratio in the bounds: the full height when
// the bounds are wider than the video (by more than 0.0001), else the full
// width, centred; the bounds themselves when the ratio is not above 0.
chRect fitVideoRect(const chRect& bounds, float ratio);
