// Internal helper for the log lines of the WebRTC-style layer and its utilities.
#pragma once

#include "webrtc_trace.h"

// WebRTC-style lines of the layer: the utility module, no object id.
#define WRTC_UTIL_TRACE(level, ...) ::webrtc::Trace::Add(level, ::webrtc::kTraceUtility, -1, __VA_ARGS__)
