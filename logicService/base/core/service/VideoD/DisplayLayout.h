#pragma once
// The display layout of the user interface's video views: a request names one
// kind of video and the rectangle it takes in a view; it becomes a
// DisplayMonitor sent to VideoD, which adds, moves or removes the renders of
// that view.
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
