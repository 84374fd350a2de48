#include "QxsHelpFun.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "QxsH264_sps_parse.h"
#include "RtpH263Info.h"
#include "com_trace.h"

int IQxsResolutionGetter::GetH264ResolutionForSPS(const unsigned char* nal, int length, int& width, int& height,
                                                  int& profile)
{
    if (nal == nullptr || length < 1)
        return -1;
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[length]);
    if (!copy)
        return -1;
    h264_nal_t n{};
    n.p_payload = copy.get();
    h264_nal_decode(&n, nal, length);
    if (n.i_type != 7)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "GetH264ResolutionForSPS" << ", failed, naltype=" << n.i_type);
        return -1;
    }
    bs_s bs;
    bs_init(&bs, n.p_payload, n.i_payload);
    return QXS_FW_GetH264DecResolution(&bs, &width, &height, &profile) == 0 ? 0 : -1;
}

int ICompressedVideoInfoGetter::GetSizeByH264(const unsigned char* data, unsigned long length, int& width,
                                              int& height)
{
    if (data == nullptr || length < 4 || data[0] != 0 || data[1] != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "GetSizeByH264" << ", invalid data");
        return -1;
    }
    unsigned long start = 0;
    if (data[2] == 1)
        start = 3;
    else if (data[2] == 0 && data[3] == 1 && length > 4)
        start = 4;
    else
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "GetSizeByH264" << ", invalid data2");
        return -1;
    }
    if ((data[start] & 0x1F) != 7)
        return 0;
    // The SPS runs to the next start code or the end of the buffer; a fixed
    // cap would cut long ones (scaling lists) and read a wrong size.
    unsigned long end = start + 1;
    while (end + 2 < length && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1))
        ++end;
    if (end + 2 >= length)
        end = length;
    const int n = static_cast<int>(std::min<unsigned long>(end - start, 4096));
    int w = 0, h = 0, profile = 0;
    if (IQxsResolutionGetter::GetH264ResolutionForSPS(data + start, n, w, h, profile) != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "GetSizeByH264" << ", get resolution failed");
        return -1;
    }
    width = w;
    height = h;
    return 0;
}

bool ICompressedVideoInfoGetter::IsH263StartPicture(const unsigned char* data)
{
    return data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80;
}

int ICompressedVideoInfoGetter::ParseH263GetFrameSize(const unsigned char* data, int& width, int& height)
{
    const int fmt = (data[4] >> 2) & 7;
    if (fmt < 1 || fmt > 5)
        return -1;
    uint16_t w = 0, h = 0;
    H263StreamFrameSizeGetter::GetH263FrameSize(data, w, h);
    width = w;
    height = h;
    return 0;
}

int ICompressedVideoInfoGetter::GetSizeByH263(const unsigned char* data, unsigned long length, int& width,
                                              int& height)
{
    if (data == nullptr || length < 2 || data[0] != 0 || data[1] != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "GetSizeByH263" << ", invalid data");
        return -1;
    }
    if (length < 3 || !IsH263StartPicture(data))
        return 0;
    if (length < 5)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SDEC]:" << "GetSizeByH263" << ", short header, len=" << length);
        return -1;
    }
    return ParseH263GetFrameSize(data, width, height);
}

bool QxsCodingStreamInfoGetter::IsKeyFrameByH264(const unsigned char* data)
{
    if (data[0] != 0 || data[1] != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[HDEC]:" << "IsKeyFrameByH264" << ", data0=" << static_cast<unsigned>(data[0]));
        return false;
    }
    if (data[2] != 0 || data[3] != 1)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[HDEC]:" << "IsKeyFrameByH264" << ", data2" << static_cast<unsigned>(data[2]));
        return false;
    }
    const int t = data[4] & 0x1F;
    return t == 5 || t == 7 || t == 8;
}
