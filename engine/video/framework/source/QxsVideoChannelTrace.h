// Trace lines of the video channel: "[VCH]:", the operation, its details, and
// the channel's serial (never its address).
#pragma once

#include "com_trace.h"

#define VCH_TAG "[VCH]:"
#define VCH_TRACE(level, pieces) COM_TRACE(level, VCH_TAG << pieces << ", id=" << m_uiTraceId)
