#include "QxsThresholdRateGetter.h"

#include <algorithm>

#include "QxsComOption.h"
#include "com_trace.h"

namespace
{

enum Column
{
    kMin = 0,
    kDefault = 1,
    kMax = 2,
};

const QXS_VIDEO_SIZE_TYPE QXSVS_KEYVAL_ARR[QxsThresholdRateGetter::kRows] = {
    {1920, 1080}, {1280, 720}, {768, 448}, {352, 288}};

// {minimum, default, maximum} at 30 frames per second.
const unsigned long long m_saBandWidthArray[QxsThresholdRateGetter::kRows][3] = {
    {1600 * 1024, 2500 * 1024, 6144 * 1024},
    {900 * 1024, 1800 * 1024, 3072 * 1024},
    {560 * 1024, 1000 * 1024, 2000 * 1024},
    {360 * 1024, 760 * 1024, 1200 * 1024},
};

// The same at 5 frames per second.
const unsigned long long _saBandwidthsAt5fps[QxsThresholdRateGetter::kRows][3] = {
    {800 * 1024, 1500 * 1024, 2000 * 1024},
    {400 * 1024, 700 * 1024, 1000 * 1024},
    {240 * 1024, 480 * 1024, 780 * 1024},
    {90 * 1024, 200 * 1024, 500 * 1024},
};

} // namespace

QXS_VIDEO_FRAMERATE_TYPE QxsFrameRateCast::FrameRateType(unsigned long fps)
{
    if (fps <= 7)
        return FR_5;
    if (fps <= 12)
        return FR_10;
    if (fps <= 17)
        return FR_15;
    if (fps <= 22)
        return FR_20;
    if (fps <= 27)
        return FR_25;
    if (fps <= 32)
        return FR_30;
    return FR_60;
}

unsigned int QxsFrameRateCast::Fps(QXS_VIDEO_FRAMERATE_TYPE type)
{
    COM_ASSERTE_RETURN(type >= FR_5 && type < FR_MAX, 30);
    return m_sFrameRateArray[type];
}

int QxsThresholdRateGetter::QxsFindSimilarSize(const QXS_VIDEO_SIZE_TYPE& size)
{
    const unsigned long long area = QxsSizeOpt::Area(size);
    int larger = -1;
    int smaller = -1;
    for (int row = 0; row < kRows; ++row)
    {
        if (QXSVS_KEYVAL_ARR[row] == size)
            return row;
        if (QxsSizeOpt::Area(QXSVS_KEYVAL_ARR[row]) > area)
        {
            larger = row;
            continue;
        }
        smaller = row;
        break;
    }
    if (larger >= 0 && smaller >= 0)
    {
        const unsigned long long above = QxsSizeOpt::Area(QXSVS_KEYVAL_ARR[larger]) - area;
        const unsigned long long below = area - QxsSizeOpt::Area(QXSVS_KEYVAL_ARR[smaller]);
        return above / 8 > below ? smaller : larger;
    }
    return larger >= 0 ? kRows - 1 : 0;
}

unsigned long long QxsThresholdRateGetter::ByColumn(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE type,
                                                   int column)
{
    if (QxsSizeOpt::IsEmpty(size))
        return kEmptySizeRate;
    const int row = QxsFindSimilarSize(size);
    const unsigned long long value = m_saBandWidthArray[row][column];
    switch (type)
    {
    case FR_60:
        return GetRateBy60Fps(value);
    case FR_30:
        return value;
    case FR_5:
        return _saBandwidthsAt5fps[row][column];
    case FR_10:
    case FR_15:
    case FR_20:
    case FR_25:
        return GetBitRateByFrameRate(value, 30, m_sFrameRateArray[type]);
    default:
        ComAssertFailed(__FILE__, __LINE__, "type < FR_MAX");
        return value;
    }
}

unsigned long long QxsThresholdRateGetter::GetMinBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size,
                                                                 QXS_VIDEO_FRAMERATE_TYPE type)
{
    return ByColumn(size, type, kMin);
}

unsigned long long QxsThresholdRateGetter::GetDefaultBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size,
                                                                     QXS_VIDEO_FRAMERATE_TYPE type)
{
    return ByColumn(size, type, kDefault);
}

unsigned long long QxsThresholdRateGetter::GetMaxBandWidthBySize(const QXS_VIDEO_SIZE_TYPE& size,
                                                                 QXS_VIDEO_FRAMERATE_TYPE type)
{
    return ByColumn(size, type, kMax);
}

unsigned long long QxsThresholdRateGetter::GetMinBandWidth(const QXS_VIDEO_SIZE_TYPE& size, unsigned long fps)
{
    if (QxsSizeOpt::IsEmpty(size))
        return kEmptySizeRate;
    const int row = QxsFindSimilarSize(size);
    const unsigned long long at30 = m_saBandWidthArray[row][kMin];
    const unsigned long long at5 = _saBandwidthsAt5fps[row][kMin];
    if (fps >= 46)
        return GetRateBy60Fps(at30);
    if (fps >= 26 && fps <= 34)
        return at30;
    if (fps == 5)
        return at5;
    if (fps < 5)
        return GetBitRateByFrameRate(at5, 5, fps);
    return GetBitRateByFrameRate(at30, 30, fps);
}

unsigned long long QxsThresholdRateGetter::GetBitRateByFrameRate(unsigned long long rate, unsigned long cfged_real,
                                                                 unsigned long target)
{
    COM_ASSERTE_RETURN(cfged_real != 0, rate);
    float ratio = static_cast<float>(target) / static_cast<float>(cfged_real);
    if (target <= cfged_real)
    {
        const auto scaled = static_cast<unsigned long long>(ratio * 1.25f * static_cast<float>(rate));
        return std::min(scaled, rate);
    }
    ratio = std::clamp(ratio, 1.1f, 1.5f);
    return static_cast<unsigned long long>(ratio * static_cast<float>(rate));
}

unsigned long long QxsThresholdRateGetter::GetDefaultRateByParas(const QXS_VIDEO_SIZE_TYPE& size,
                                                                 unsigned long long rate, QXS_VIDEO_FRAMERATE_TYPE type)
{
    if (rate != 0)
        return rate;
    return std::min(GetDefaultBandWidthBySize(size, type), kEmptySizeRate);
}
