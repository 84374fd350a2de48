// The received RTP header records of the receive side; declared once, in the
// platform's WebRTC build types.
#pragma once

#include "webrtc/webrtc_rtp_header.h"
