// Per-frame extra information a producer of encoded frames may attach: the
// frame's partition table and the VP8 encoder's feedback.
#pragma once

#include "webrtc_fragmentation.h"

struct VP8EncoderFeedBackInfo
{
    short picture_id = -1;
    short tl0_pic_idx = -1;
    signed char temporal_idx = -1;
    // Non-zero: a non-reference frame, not a key frame.
    unsigned int non_reference = 0;
};

struct EcodedFrameExtraInfo
{
    webrtc::RTPFragmentationHeader fragmentation;
    VP8EncoderFeedBackInfo vp8;
};
