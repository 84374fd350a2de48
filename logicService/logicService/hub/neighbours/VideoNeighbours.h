#pragma once
// VideoD's neighbour functions beyond the bridge's (LogicNeighbours.h): the
// video half of the stream functions, and the display layout of the user
// interface's video views (a request names one kind of video and the
// rectangle it takes in a view; it becomes a DisplayMonitor sent to VideoD,
// which adds, moves or removes the renders of that view).
#include "MediaRecords.h"
#include "_chGeometry.h"

// The kind of video a layout request places.
enum VIDEO_TYPE
{
    VIDEO_TYPE_CAMERA = 1,     // the local camera preview
    VIDEO_TYPE_CALL = 2,       // the received main video of the current call
    VIDEO_TYPE_SHARE_SEND = 3, // the content this side shares
    VIDEO_TYPE_SHARE_RECV = 4, // the content received
};

// The window reference VideoD is given for a view: the view itself.
void* toViewRef(void* pView, int nIndex, int eType);

// Queues the layout for VideoD's thread and does not wait: true.
bool mediaSetLayout(const media::DisplayMonitor& display);

// Lays out one kind of video of a view (see LogicNeighbours.h). The layout
// carries the view's bounds as its window rectangle, or the given rectangle
// when the bounds cannot be read.
void setDisplayLayout(void* pView, const chRect& rect, int layoutType);

// The video half of the stream functions: VideoD's start (true when it
// answered 1) and stop of a call's main video stream.
// Ok when VideoD started the stream; NoEncryption when its encryption could not start.
media::StartResult mediaStartVideoStream(int idCall, const media::VideoInfo& info);
void mediaStopVideoStream(int idCall);
// Restarts the video (nWhich 0 or 2) and the audio (0 or 1) stream of a call
// without asking whether it talks; false when the call is missing or a start
// failed, which hangs the call up.
bool UpdateMediaStream(int idCall, int nWhich);
