#include "VideoNegotiation.h"

#include <algorithm>

#include "zizTrace.h"

#define MEDIA_I "I:MediaAdapter"
#define MEDIA_W "W:MediaAdapter"
#define MEDIA_E "E:MediaAdapter"
#define MEDIA_D "D:MediaAdapter"

const int64_t QXS_H264_LEVEL_LIMITS[17][3] = {
    {10, 1485, 99},       {11, 3000, 396},      {12, 6000, 396},      {13, 11880, 396},
    {20, 11880, 396},     {21, 19800, 792},     {22, 20250, 1620},    {30, 40500, 1620},
    {31, 108000, 3600},   {32, 216000, 5120},   {40, 245760, 8192},   {41, 245760, 8192},
    {42, 522240, 8704},   {50, 589824, 22080},  {51, 983040, 36864},  {52, 2073600, 36864},
    {0, 0, 0},
};

const int QXS_VS_FS[12] = {8100, 3600, 1584, 396, 5120, 3840, 3072, 1875, 1200, 2304, 1344, 375};
const unsigned int QXS_VS_FS_DWORD[12] = {
    packVideoSize(1920, 1080), packVideoSize(1280, 720), packVideoSize(704, 576),  packVideoSize(352, 288),
    packVideoSize(1280, 1024), packVideoSize(1280, 768), packVideoSize(1024, 768), packVideoSize(800, 600),
    packVideoSize(640, 480),   packVideoSize(1024, 576), packVideoSize(768, 448),  packVideoSize(400, 240),
};

namespace
{
constexpr unsigned int kPreset720p = packVideoSize(1280, 720);
constexpr unsigned int kMaxCandidates = 6;

unsigned int widthOf(unsigned int packed)
{
    return packed >> 16;
}
unsigned int heightOf(unsigned int packed)
{
    return packed & 0xffff;
}
} // namespace

bool ProfileAnalysis(int profileIdc, int profileIop, int& profile)
{
    if (profileIdc == 100 && profileIop == 0)
        profile = 2;
    else if (profileIdc == 66 && (profileIop & 0x1001111) == 0)
        profile = 0;
    else if (profileIdc == 88 && (profileIop & 0x11001111) == 0x10000000)
        profile = 0;
    else if (profileIdc == 77 && (profileIop & 0x10101111) == 0)
        profile = 1;
    else
        profile = 0;
    return true;
}

bool FindH264LevelNum(unsigned long levelIdc, int& row)
{
    for (int i = 0; i < 17; ++i)
        if (static_cast<unsigned long>(QXS_H264_LEVEL_LIMITS[i][0]) == levelIdc)
        {
            row = i;
            return true;
        }
    row = QXS_H264_LEVEL_NOT_FOUND;
    return false;
}

int FindFrameRate(unsigned long rate, QXS_NEGO_FRAMERATE_TYPE& type)
{
    static const struct
    {
        unsigned long least;
        QXS_NEGO_FRAMERATE_TYPE type;
    } steps[] = {{60, NEGO_FR_60}, {30, NEGO_FR_30}, {25, NEGO_FR_25}, {20, NEGO_FR_20},
                 {15, NEGO_FR_15}, {10, NEGO_FR_10}, {5, NEGO_FR_5}};
    for (const auto& s : steps)
        if (rate >= s.least)
        {
            type = s.type;
            return static_cast<int>(s.least);
        }
    type = NEGO_FR_NONE;
    zizModuleTrace(7, MEDIA_D, "can't find fixed frameRate, ulFrameRate = %d", static_cast<int>(rate));
    return -1;
}

bool TransformCodeNameToType(const std::string& name, QXS_NEGO_CODEC_TYPE& type)
{
    if (name == "H264" || name == "h264")
        type = NEGO_CODEC_H264;
    else if (name == "H263" || name == "h263")
        type = NEGO_CODEC_H263;
    else
    {
        type = NEGO_CODEC_OTHER;
        return false;
    }
    return true;
}

void SwapBig2LittleSort(int* values, int count)
{
    for (int i = 0; i + 1 < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (values[i] < values[j])
                std::swap(values[i], values[j]);
}

int findIndexByFrameSize(int macroblocks)
{
    for (int i = 0; i < 12; ++i)
        if (QXS_VS_FS[i] == macroblocks)
            return i;
    return -1;
}

bool VideoParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam* pairs,
                     unsigned long capacity, unsigned long& count)
{
    count = 0;
    zizModuleTrace(6, MEDIA_I,
                   "CodecName = %s, Profile_idc = %d, Profile_iop = %d, Level_idc = %d, MaxFS = %d, MaxMBPS = %d, "
                   "arrNums = %d",
                   request.m_strCodecName.c_str(), request.m_profileIdc, request.m_profileIop, request.m_levelIdc,
                   static_cast<int>(request.m_maxFs), static_cast<int>(request.m_maxMbps),
                   static_cast<int>(capacity));
    QXS_NEGO_CODEC_TYPE type;
    if (!TransformCodeNameToType(request.m_strCodecName, type))
    {
        zizModuleTrace(3, MEDIA_E, "CodeType Transform error, strCodecName = %s", request.m_strCodecName.c_str());
        return false;
    }
    auto add = [&](unsigned int size, unsigned int rate) {
        if (count < capacity)
            pairs[count++] = {size, rate};
    };
    if (type == NEGO_CODEC_H263)
    {
        if (request.m_cif4 > 0)
            add(packVideoSize(704, 576), static_cast<unsigned>(30 / request.m_cif4));
        if (request.m_cif > 0)
            add(packVideoSize(352, 288), static_cast<unsigned>(30 / request.m_cif));
    }
    else
    {
        int row;
        if (!FindH264LevelNum(static_cast<unsigned long>(request.m_levelIdc), row))
        {
            zizModuleTrace(3, MEDIA_E, "find level number error, ulLevel_idc = %d", request.m_levelIdc);
            return false;
        }
        const int64_t maxFs = request.m_maxFs != 0 ? request.m_maxFs : QXS_H264_LEVEL_LIMITS[row][2];
        const int64_t maxMbps = request.m_maxMbps != 0 ? request.m_maxMbps : QXS_H264_LEVEL_LIMITS[row][1];
        int sorted[12];
        std::copy(std::begin(QXS_VS_FS), std::end(QXS_VS_FS), sorted);
        SwapBig2LittleSort(sorted, 12);
        for (int mb : sorted)
        {
            if (count >= capacity)
                break;
            if (mb > maxFs || maxMbps <= 0)
                continue;
            QXS_NEGO_FRAMERATE_TYPE step;
            const int rate = FindFrameRate(static_cast<unsigned long>(maxMbps / mb), step);
            if (rate != -1)
                add(QXS_VS_FS_DWORD[findIndexByFrameSize(mb)], static_cast<unsigned>(rate));
        }
    }
    if (count == 0)
    {
        zizModuleTrace(3, MEDIA_E,
                       "no Resolution and frameRate pair is corresponding, please review if eth Negotiated Param is "
                       "right!");
        return false;
    }
    zizModuleTrace(6, MEDIA_I, " first one, VideoSize = %d * %d, FrameRate = %d", widthOf(pairs[0].m_videoSize),
                   heightOf(pairs[0].m_videoSize), pairs[0].m_frameRate);
    return true;
}

VideoResolutionResultParam NegotiationFallback(const VideoResolutionNegotiatedParam& request)
{
    const VideoResolutionResultParam qcif15{packVideoSize(176, 144), 15};
    QXS_NEGO_CODEC_TYPE type;
    if (!TransformCodeNameToType(request.m_strCodecName, type))
        return qcif15;
    if (type == NEGO_CODEC_H263)
    {
        const struct
        {
            int mpi;
            unsigned int size;
        } formats[] = {{request.m_cif4, packVideoSize(704, 576)},
                       {request.m_cif, packVideoSize(352, 288)},
                       {request.m_qcif, packVideoSize(176, 144)},
                       {request.m_sqcif, packVideoSize(128, 96)}};
        for (const auto& f : formats)
            if (f.mpi > 0)
                return {f.size, static_cast<unsigned>(std::max(1, 30 / f.mpi))};
        return qcif15;
    }
    int row;
    if (!FindH264LevelNum(static_cast<unsigned long>(request.m_levelIdc), row) || row == 16)
        return qcif15;
    const int64_t maxFs = request.m_maxFs != 0 ? request.m_maxFs : QXS_H264_LEVEL_LIMITS[row][2];
    const int64_t maxMbps = request.m_maxMbps != 0 ? request.m_maxMbps : QXS_H264_LEVEL_LIMITS[row][1];
    const struct
    {
        int mb;
        unsigned int size;
    } small[] = {{396, packVideoSize(352, 288)}, {99, packVideoSize(176, 144)}, {48, packVideoSize(128, 96)}};
    for (const auto& s : small)
        if (s.mb <= maxFs && maxMbps / s.mb >= 1)
            return {s.size, static_cast<unsigned>(std::min<int64_t>(30, maxMbps / s.mb))};
    return qcif15;
}

bool VideoParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam& result)
{
    VideoResolutionResultParam pairs[kMaxCandidates];
    unsigned long count = 0;
    if (!VideoParamParse(request, pairs, kMaxCandidates, count))
    {
        zizModuleTrace(4, MEDIA_W, "Video Param Parse Failed!!!");
        result = NegotiationFallback(request);
        return false;
    }
    result = pairs[0];
    for (unsigned long i = 0; i < count; ++i)
        if (pairs[i].m_frameRate >= 30)
        {
            result = pairs[i];
            break;
        }
    zizModuleTrace(6, MEDIA_I, "VideoSize = %d * %d, FrameRate = %d", widthOf(result.m_videoSize),
                   heightOf(result.m_videoSize), result.m_frameRate);
    return true;
}

bool DataParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam& result)
{
    VideoResolutionResultParam pairs[kMaxCandidates];
    unsigned long count = 0;
    if (!VideoParamParse(request, pairs, kMaxCandidates, count))
    {
        zizModuleTrace(4, MEDIA_W, "Video Param Parse Failed!!!");
        result = NegotiationFallback(request);
        return false;
    }
    result = pairs[0];
    if (pairs[0].m_videoSize > kPreset720p)
        for (unsigned long i = 0; i < count; ++i)
            if (pairs[i].m_frameRate > 15)
            {
                result = pairs[i];
                break;
            }
    zizModuleTrace(6, MEDIA_I, "DataSize = %d * %d, FrameRate = %d", widthOf(result.m_videoSize),
                   heightOf(result.m_videoSize), result.m_frameRate);
    return true;
}

bool fetchVideoResolution(const VideoResolutionNegotiatedParam& request, std::vector<VideoResolutionResultParam>& list,
                          bool video)
{
    list.emplace_back();
    return video ? VideoParamParse(request, list.back()) : DataParamParse(request, list.back());
}
