// The bit reader and NAL unit splitter under the H.264 SPS reader.
#pragma once

struct bs_s
{
    const unsigned char* p_start;
    const unsigned char* p;
    const unsigned char* p_end;
    int i_left; // bits not yet read in *p
};

struct h264_nal_t
{
    int i_ref_idc;
    int i_type;
    int i_payload;
    unsigned char* p_payload; // caller's buffer, at least length - 1 bytes
};

void bs_init(bs_s* bs, const void* data, int length);
unsigned int bs_read(bs_s* bs, int count);
unsigned int bs_read1(bs_s* bs);
void bs_skip(bs_s* bs, int count);
int bs_read_ue(bs_s* bs);
int bs_read_se(bs_s* bs);
void Scaling_List(int size, bs_s* bs);

// Splits the header byte and unescapes the rest of the NAL unit (00 00 03 x
// becomes 00 00 x) into nal->p_payload.
void h264_nal_decode(h264_nal_t* nal, const void* data, int length);

// Reads seq_parameter_set_data after the NAL header; -1 for an unsupported
// picture order count type.
int QXS_FW_GetH264DecResolution(bs_s* bs, int* width, int* height, int* profile);
