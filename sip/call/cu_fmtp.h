#pragma once
// Codec parameters: the text of "fmtp", "rtpmap" and "crypto" attribute
// values read into records, the H.264 and AMR parameter lines printed again,
// and the compatibility test of two offered instances of one codec.
#include <cstddef>

#include <osipparser2/sdp_message.h>

#include "cu_records.h"

constexpr int CU_FMTP_MAX_PARAMS = 8;
constexpr int CU_ERR_PARSE = -5;
constexpr int CU_ERR_G7221_NO_FMTP = -60;
constexpr int CU_ERR_INCOMPATIBLE = -61;

struct cu_fmtp_list_t
{
    const char* text;
    int count;
    struct
    {
        int name_pos, name_len, value_pos, value_len;
    } params[CU_FMTP_MAX_PARAMS];
};

struct cu_rtpmap_t
{
    const char* payload;
    int payload_len;
    const char* name;
    int name_len;
    int clock_rate;
    int clock_len;
    const char* params;
    int params_len;
};

struct cu_crypto_t
{
    int tag;
    const char* suite;
    int suite_len;
    const char* key_params;
};

int parse_codec_fmtp(const char* value, cu_fmtp_list_t* out);
int cu_parse_h264_fmtp(const char* value, cu_h264_param_t* out);
int cu_parse_h265_fmtp(const char* value, cu_h265_param_t* out);
int cu_parse_h263_fmtp(const char* value, cu_h263_param_t* out);
int cu_parse_vp8_fmtp(const char* value, cu_vp8_param_t* out);
int cu_parse_amr_fmtp(const char* value, cu_amr_param_t* out);
int cu_parse_opus_fmtp(const char* value, cu_opus_param_t* out);
int init_h264_profile(const char* hex, cu_h264_param_t* out);
int cu_parse_fmtp_param(const char* value, const char* name);
int cu_h264_fmtp_to_str(const cu_h264_param_t* p, int payload, char* buf, size_t size);
int cu_amr_fmtp_to_str(const cu_amr_param_t* p, int payload, char* buf, size_t size);
void cu_attr_parse_rtpmap(const sdp_attribute_t* attr, cu_rtpmap_t* out);
void cu_attr_parse_crypto(const sdp_attribute_t* attr, cu_crypto_t* out);
unsigned amr_mode_set_to_int(const cu_amr_param_t* p);

// Written name against known name: case-blind over the written length, so a
// written name that is a leading part of the known one matches.
bool cu_name_matches(const char* written, size_t written_len, const char* known);

// The media line's attribute `field` whose value starts with `payload`, or null.
sdp_attribute_t* cu_media_payload_attr(const sdp_media_t* media, const char* field, int payload);
// Leading number of an attribute value (its payload type), -1 when none.
int cu_attr_payload(const sdp_attribute_t* attr);

int fmt_match(const char* name, size_t name_len, sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a,
              const sdp_attribute_t* rtpmap_b, int answering);
int h264_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int answering);
int h265_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int answering);
int g7221_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                    int answering);
int amr_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                  int answering);
int ilbc_match_sdp(sdp_media_t* a, sdp_media_t* b, const sdp_attribute_t* rtpmap_a, const sdp_attribute_t* rtpmap_b,
                   int answering);
