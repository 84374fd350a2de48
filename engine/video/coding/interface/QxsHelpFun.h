// Picture size and profile from compressed video: an H.264 sequence parameter
// set, the first NAL unit of an Annex B buffer, or an H.263 picture header.
// Every reader stays inside the bytes it is given; input too short for what
// it announces is refused.
#pragma once

#include "vcodec_export.h"

class VCODEC_API IQxsResolutionGetter
{
public:
    // nal points at the NAL header byte (no start code). 0 with width, height
    // and the profile class (0 baseline, 1 main, 2 high, 255 other) set; -1
    // for an empty input, a NAL unit that is not an SPS or an unsupported
    // picture order count type.
    static int GetH264ResolutionForSPS(const unsigned char* nal, int length, int& width, int& height,
                                       int& profile);
};

class VCODEC_API ICompressedVideoInfoGetter
{
public:
    // Annex B buffer: -1 without a start code or when its SPS fails; 0 with
    // untouched outputs when the first NAL unit is not an SPS.
    static int GetSizeByH264(const unsigned char* data, unsigned long length, int& width, int& height);
    // H.263 picture: -1 when the data does not start 00 00, is too short for
    // a picture header or its source format has no size; 0 with untouched
    // outputs when it is not a picture start.
    static int GetSizeByH263(const unsigned char* data, unsigned long length, int& width, int& height);
    // The picture start code; data holds at least 3 bytes.
    static bool IsH263StartPicture(const unsigned char* data);
    // The standard source format of byte 4; data holds at least 5 bytes.
    static int ParseH263GetFrameSize(const unsigned char* data, int& width, int& height);
};

class VCODEC_API QxsCodingStreamInfoGetter
{
public:
    // True when data starts 00 00 00 01 and its NAL unit is an IDR slice, SPS
    // or PPS; data holds at least 5 bytes.
    static bool IsKeyFrameByH264(const unsigned char* data);
};
