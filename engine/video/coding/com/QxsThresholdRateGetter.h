// The bit rates a picture size needs at a frame rate (minimum, default and
// maximum), from two fixed tables at 30 and 5 frames per second over four
// reference sizes. Stateless; any thread.
#pragma once

#include "QxsVideoCodingDefines.h"

// Frame-rate steps from frames per second and back.
class QxsFrameRateCast
{
public:
    // Up to 7 fps gives 5 fps, up to 12 gives 10, ..., up to 32 gives 30,
    // above that 60.
    static QXS_VIDEO_FRAMERATE_TYPE FrameRateType(unsigned long fps);
    // Frames per second of a step; 30 (with the check logged) for an
    // invalid one.
    static unsigned int Fps(QXS_VIDEO_FRAMERATE_TYPE type);
};

class QxsThresholdRateGetter
{
public:
    static constexpr unsigned long long kEmptySizeRate = 2097152;
    static constexpr int kRows = 4;

    // The reference row (0: 1080p, 1: 720p, 2: 768x448, 3: CIF) a size counts as.
    static int QxsFindSimilarSize(const QXS_VIDEO_SIZE_TYPE& size);
    static unsigned long long GetMinBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE type);
    static unsigned long long GetDefaultBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE type);
    static unsigned long long GetMaxBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE type);
    // The minimum at a number of frames per second.
    static unsigned long long GetMinBandWidth(const QXS_VIDEO_SIZE_TYPE& size, unsigned long fps);
    // A rate for `cfg` frames per second rescaled to `target`.
    static unsigned long long GetBitRateByFrameRate(unsigned long long rate, unsigned long cfg, unsigned long target);
    static unsigned long long GetRateBy60Fps(unsigned long long rate) { return (rate / 4) * 5; }
    // The configured rate, or (when it is 0) the size's default, at most 2 Mbit/s.
    static unsigned long long GetDefaultRateByParas(const QXS_VIDEO_SIZE_TYPE& size, unsigned long long rate,
                                                    QXS_VIDEO_FRAMERATE_TYPE type);

private:
    static unsigned long long ByColumn(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE type, int column);
};
