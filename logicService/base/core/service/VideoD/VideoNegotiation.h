#pragma once
// Picture sizes and frame rates from a peer's H.264 level (with its custom
// max-fs and max-mbps) or its H.263 minimum picture intervals: the candidate
// pairs, the choice for a main video stream and the choice for a content
// stream. Computation on values only.
//
// Picture sizes are packed as width * 65536 + height.

#include <stdint.h>

#include <string>
#include <vector>

struct VideoResolutionNegotiatedParam
{
    std::string m_strCodecName; // "H264"/"h264" or "H263"/"h263"
    int m_profileIdc = 0;
    int m_levelIdc = 0; // 10 x the level number
    int m_profileIop = 0;
    int64_t m_maxFs = 0;   // macroblocks; 0: the level's
    int64_t m_maxMbps = 0; // macroblocks per second; 0: the level's
    int m_cif = 0;         // minimum picture intervals; 0: format not offered
    int m_qcif = 0;
    int m_sqcif = 0;
    int m_cif4 = 0;
};

struct VideoResolutionResultParam
{
    unsigned int m_videoSize = 0;
    unsigned int m_frameRate = 0;
};

inline constexpr unsigned int packVideoSize(unsigned int width, unsigned int height)
{
    return width * 65536u + height;
}

enum QXS_H264_LEVEL_NUMBER
{
    QXS_H264_LEVEL_NOT_FOUND = 17,
};

// level_idc, MaxMBPS, MaxFS; the last row is all zero.
extern const int64_t QXS_H264_LEVEL_LIMITS[17][3];
// The twelve candidate sizes as macroblock counts and packed sizes.
extern const int QXS_VS_FS[12];
extern const unsigned int QXS_VS_FS_DWORD[12];

// Frame-rate steps: 5, 10, 15, 20, 25, 30, 60 frames per second; 7 none.
enum QXS_NEGO_FRAMERATE_TYPE
{
    NEGO_FR_5 = 0,
    NEGO_FR_10,
    NEGO_FR_15,
    NEGO_FR_20,
    NEGO_FR_25,
    NEGO_FR_30,
    NEGO_FR_60,
    NEGO_FR_NONE,
};

enum QXS_NEGO_CODEC_TYPE
{
    NEGO_CODEC_H264 = 0,
    NEGO_CODEC_H263 = 1,
    NEGO_CODEC_OTHER = 6,
};

// profile 2 high, 1 main, 0 baseline.
bool ProfileAnalysis(int profileIdc, int profileIop, int& profile);
bool FindH264LevelNum(unsigned long levelIdc, int& row);
// The step at or below `rate`, or -1 below 5.
int FindFrameRate(unsigned long rate, QXS_NEGO_FRAMERATE_TYPE& type);
bool TransformCodeNameToType(const std::string& name, QXS_NEGO_CODEC_TYPE& type);
void SwapBig2LittleSort(int* values, int count);
int findIndexByFrameSize(int macroblocks);

bool VideoParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam* pairs,
                     unsigned long capacity, unsigned long& count);
// The choices. On failure they answer the largest size and rate the peer
// declared it can take (see NegotiationFallback), never more.
bool VideoParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam& result);
bool DataParamParse(const VideoResolutionNegotiatedParam& request, VideoResolutionResultParam& result);

// Appends one pair to `list` and fills it with the video choice (video true)
// or the content choice; that choice's result.
bool fetchVideoResolution(const VideoResolutionNegotiatedParam& request, std::vector<VideoResolutionResultParam>& list,
                          bool video);

// What a failed negotiation sends: for H.263 the largest format the peer
// offered (4CIF, CIF, QCIF, SQCIF) at 30 / its interval; for H.264 the
// largest of CIF, QCIF and SQCIF within the level's MaxFS at the rate its
// MaxMBPS allows (at most 30); QCIF at 15 when nothing usable was declared.
VideoResolutionResultParam NegotiationFallback(const VideoResolutionNegotiatedParam& request);
