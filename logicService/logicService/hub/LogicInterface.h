#pragma once
// The user interface's entry points over the running core: call control, the
// statistics panel of a call and the layout of the video surfaces. Each one
// that needs the core first checks that it is ready ("service not ready,
// skip!") and then answers as the core does.
#include <memory>

#include "TalkDataDef.h"

// Places a call; the first argument is ignored. The new call id, or the
// negative error of the call manager (-1 when the core is not ready).
int makeCall(int nIgnored, bool bVideo, const char* lpszUrl, int nDialType);
bool answer(int idCall);
// Always true once the core is ready, whatever the call manager did.
bool refuse(int idCall);
void hangup(int idCall);
bool isDndOn();
bool setDndOn();
bool setDndOff();
bool isHasTalk();
// A call has a video stream.
bool isVideoTalking();

// Content sharing of a window or screen (the handle names it).
bool isSupportDataShare();
bool startDataShare(unsigned long hHandle);
bool updateDataShare(unsigned long hHandle);
void stopDataShare();

// The statistics panel's texts of a call; null when the core or the video
// service is not ready, or there is no such call.
std::shared_ptr<TalkStatistics> getCallStatistics(int idCall);

// Fits the video of that surface type into the view, centred, and hands the
// rectangle to the display layout. The middle argument is ignored.
void setLayout(void* pView, int nIgnored, int layoutType);
// The aspect ratio of a surface for the first call (-1 when there is none).
float getRatio(int layoutType);
void updateCaptureOrientation(int nOrientation);
