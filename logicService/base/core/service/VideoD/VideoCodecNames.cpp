#include "VideoCodecNames.h"

#include "TalkRecords.h"
#include "zizTrace.h"

namespace
{
// Positions in the call manager's video parameter block.
enum
{
    VP_CIF = 1,
    VP_QCIF = 2,
    VP_SQCIF = 3,
    VP_CIF4 = 4,
    VP_PROFILE = 5,
    VP_LEVEL = 6,
    VP_IOP = 7,
    VP_MAX_MBPS = 8,
    VP_MAX_FS = 9,
    VP_PACK_MODE = 15,
};
} // namespace

VideoCodecE2NameArg GetVideoNameByCodecE(int codecType)
{
    static const struct
    {
        int first, last;
        const char* name;
        unsigned int size;
    } rows[] = {
        {1, 1, "H.263", 0},
        {2, 2, "H.263", packVideoSize(176, 144)},
        {3, 3, "H.263", packVideoSize(352, 288)},
        {4, 4, "H.263", packVideoSize(704, 576)},
        {5, 5, "H.263", packVideoSize(1280, 720)},
        {6, 6, "H.263", packVideoSize(1920, 1080)},
        {7, 7, "H.264", 0},
        {8, 9, "H.264", packVideoSize(352, 288)},
        {10, 11, "H.264", packVideoSize(704, 576)},
        {12, 13, "H.264", packVideoSize(640, 480)},
        {14, 15, "H.264", packVideoSize(1280, 720)},
        {16, 17, "H.264", packVideoSize(1920, 1080)},
    };
    VideoCodecE2NameArg arg;
    arg.name = "UnKnow";
    for (const auto& r : rows)
        if (codecType >= r.first && codecType <= r.last)
        {
            arg.name = r.name;
            arg.size = r.size;
        }
    return arg;
}

const char* GetAudioNameByCodecE(int codecType)
{
    switch (codecType)
    {
    case 1:
        return "G.711U";
    case 2:
        return "G.711A";
    case 3:
        return "G.722";
    case 4:
        return "G.722.1";
    case 5:
        return "G.722.1C";
    case 7:
        return "AAC-LC";
    default:
        return "UnKnow";
    }
}

void toMediaVideoCodecInfo(const QxsVideoCodec& entry, media::CodecInfo& info)
{
    const VideoCodecE2NameArg arg = GetVideoNameByCodecE(entry.codecType);
    info.m_strName = arg.name;
    info.m_dwVideoSize = arg.size;
    info.m_nPayload = entry.payload;
    info.m_nSampleRate = entry.sampleRate;
    info.m_nBitRate = entry.bandwidth;
    info.m_nPacketMode = entry.extVideoParam[VP_PACK_MODE];
    ProfileAnalysis(entry.extVideoParam[VP_PROFILE], entry.extVideoParam[VP_IOP], info.m_nProfile);
}

void toMediaAudioCodecInfo(const QxsAudioCodec& entry, media::CodecInfo& info)
{
    info.m_strName = entry.codecType == VOIP_AC_G722_1 && entry.sampleRate == 32000
                         ? "G.722.1C"
                         : GetAudioNameByCodecE(entry.codecType);
    info.m_nPayload = entry.payload;
    info.m_nSampleRate = entry.sampleRate;
    info.m_nBitRate = entry.bandwidth;
}

VideoResolutionNegotiatedParam negotiationRequestOf(const QxsVideoCodec& entry)
{
    VideoResolutionNegotiatedParam r;
    const VideoCodecE2NameArg arg = GetVideoNameByCodecE(entry.codecType);
    r.m_strCodecName = std::string(arg.name.c_str()) == "H.263" ? "H263" : "H264";
    r.m_profileIdc = entry.extVideoParam[VP_PROFILE];
    r.m_levelIdc = entry.extVideoParam[VP_LEVEL];
    r.m_profileIop = entry.extVideoParam[VP_IOP];
    r.m_maxMbps = entry.extVideoParam[VP_MAX_MBPS];
    r.m_maxFs = entry.extVideoParam[VP_MAX_FS];
    r.m_cif = entry.extVideoParam[VP_CIF];
    r.m_qcif = entry.extVideoParam[VP_QCIF];
    r.m_sqcif = entry.extVideoParam[VP_SQCIF];
    r.m_cif4 = entry.extVideoParam[VP_CIF4];
    return r;
}

uint64_t encNegoResolutionOf(const QxsVideoCodec& entry)
{
    const VideoResolutionNegotiatedParam r = negotiationRequestOf(entry);
    zizModuleTrace(6, "I:MediaAdapter", "h264 encode:%s,profile:%d,level:%d,id:%d,CustomMFS:%d, CustomMBPS:%d",
                   r.m_strCodecName.c_str(), r.m_profileIdc, r.m_levelIdc, r.m_profileIop,
                   static_cast<int>(r.m_maxFs), static_cast<int>(r.m_maxMbps));
    std::vector<VideoResolutionResultParam> list;
    fetchVideoResolution(r, list, true);
    const VideoResolutionResultParam& choice = list.back();
    unsigned int size = packVideoSize(1280, 720);
    unsigned int rate = 30;
    if (choice.m_videoSize <= size)
    {
        size = choice.m_videoSize;
        rate = choice.m_frameRate;
    }
    return static_cast<uint64_t>(rate) << 32 | size;
}
