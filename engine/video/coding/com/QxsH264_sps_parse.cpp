#include "QxsH264_sps_parse.h"

#include <algorithm>
#include <cstdint>

void bs_init(bs_s* bs, const void* data, int length)
{
    bs->p_start = static_cast<const unsigned char*>(data);
    bs->p = bs->p_start;
    bs->p_end = bs->p_start + (length > 0 ? length : 0);
    bs->i_left = 8;
}

unsigned int bs_read1(bs_s* bs)
{
    if (bs->p >= bs->p_end)
        return 0;
    --bs->i_left;
    const unsigned int bit = (*bs->p >> bs->i_left) & 1u;
    if (bs->i_left == 0)
    {
        ++bs->p;
        bs->i_left = 8;
    }
    return bit;
}

unsigned int bs_read(bs_s* bs, int count)
{
    unsigned int v = 0;
    for (int i = 0; i < count && i < 32; ++i)
        v = (v << 1) | bs_read1(bs);
    return v;
}

void bs_skip(bs_s* bs, int count)
{
    for (int i = 0; i < count && bs->p < bs->p_end; ++i)
        bs_read1(bs);
}

int bs_read_ue(bs_s* bs)
{
    int zeros = 0;
    while (zeros < 32 && bs->p < bs->p_end && bs_read1(bs) == 0)
        ++zeros;
    // 2^z - 1 + bits, kept inside int: a code of 31 or more zeros is garbage
    // anyway and saturates.
    const uint64_t v = ((uint64_t{1} << zeros) - 1) + bs_read(bs, zeros);
    return static_cast<int>(std::min<uint64_t>(v, INT32_MAX));
}

int bs_read_se(bs_s* bs)
{
    const int k = bs_read_ue(bs);
    return (k & 1) ? (k / 2 + 1) : -(k / 2);
}

void Scaling_List(int size, bs_s* bs)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j)
    {
        if (next != 0)
        {
            const int64_t delta = bs_read_se(bs);
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
        }
        if (next != 0)
            last = next;
    }
}

void h264_nal_decode(h264_nal_t* nal, const void* data, int length)
{
    const unsigned char* src = static_cast<const unsigned char*>(data);
    nal->i_payload = 0;
    if (length < 1)
        return;
    nal->i_ref_idc = (src[0] >> 5) & 3;
    nal->i_type = src[0] & 0x1F;
    unsigned char* dst = nal->p_payload;
    int zeros = 0;
    for (int i = 1; i < length; ++i)
    {
        // 00 00 03 followed by at least one more byte: the 03 is dropped.
        if (zeros >= 2 && src[i] == 3 && i + 1 < length)
        {
            zeros = 0;
            continue;
        }
        zeros = src[i] == 0 ? zeros + 1 : 0;
        *dst++ = src[i];
    }
    nal->i_payload = static_cast<int>(dst - nal->p_payload);
}

int QXS_FW_GetH264DecResolution(bs_s* bs, int* width, int* height, int* profile)
{
    *width = 0;
    *height = 0;
    const unsigned int profile_idc = bs_read(bs, 8);
    bs_skip(bs, 3 + 5);
    bs_read(bs, 8); // level_idc
    bs_read_ue(bs); // seq_parameter_set_id
    if (profile_idc > 99)
    {
        const int chroma_format_idc = bs_read_ue(bs);
        if (chroma_format_idc == 3)
            bs_read1(bs);
        bs_read_ue(bs);
        bs_read_ue(bs);
        bs_read1(bs);
        if (bs_read1(bs))
        {
            const int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
            {
                if (bs_read1(bs))
                    Scaling_List(i < 6 ? 16 : 64, bs);
            }
        }
    }
    bs_read_ue(bs); // log2_max_frame_num_minus4
    const int poc_type = bs_read_ue(bs);
    if (poc_type == 0)
    {
        bs_read_ue(bs);
    }
    else if (poc_type == 1)
    {
        bs_read1(bs);
        bs_read_se(bs);
        bs_read_se(bs);
        const int cycle = std::min(bs_read_ue(bs), 256);
        for (int i = 0; i < cycle; ++i)
            bs_read_se(bs);
    }
    else if (poc_type > 2)
    {
        return -1;
    }
    bs_read_ue(bs); // max_num_ref_frames
    bs_read1(bs);
    const int64_t mbs_w = bs_read_ue(bs);
    const int64_t mbs_h = bs_read_ue(bs);
    if (!bs_read1(bs)) // frame_mbs_only_flag
        bs_read1(bs);
    bs_read1(bs);
    int64_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
    if (bs_read1(bs))
    {
        crop_l = bs_read_ue(bs);
        crop_r = bs_read_ue(bs);
        crop_t = bs_read_ue(bs);
        crop_b = bs_read_ue(bs);
    }
    auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    *width = clamp((mbs_w + 1) * 16 - 2 * (crop_l + crop_r));
    *height = clamp((mbs_h + 1) * 16 - 2 * (crop_t + crop_b));
    switch (profile_idc)
    {
    case 100: *profile = 2; break;
    case 77: *profile = 1; break;
    case 66: *profile = 0; break;
    default: *profile = 255; break;
    }
    return 0;
}
