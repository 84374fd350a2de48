#pragma once
// Shared shape of our audio codecs: a factory offering a fixed table of
// codecs, and codec objects that code whole frames of a fixed sample count.
// Parse splits a payload into frames (fixed-size frames, or one frame per
// packet for variable-size coders); encode and decode loop over the frames of
// a packet; concealment is the coder's own or spandsp's.
#include <pjmedia/codec.h>
#include <pjmedia/plc.h>

#include <memory>

struct pjmedia_endpt;
#include <vector>

namespace pjm {

struct CodecDesc
{
    const char* name;        // encoding name
    unsigned pt;             // payload type (static, or the dynamic one offered)
    unsigned clock_rate;     // sampling rate of the PCM side
    unsigned samples;        // samples per codec frame
    unsigned frame_bytes;    // coded bytes per frame; 0: variable, one frame per packet
    pj_uint32_t avg_bps;
    pj_uint32_t max_bps;
    unsigned frm_per_pkt;    // default frames per packet
    pjmedia_format_id fmt_id;
};

// One coder instance (both directions).
class FrameCoder
{
public:
    virtual ~FrameCoder() = default;
    // Encodes one frame of desc.samples into out (room bytes); returns the
    // byte count, or -1.
    virtual int encode(const pj_int16_t* pcm, pj_uint8_t* out, unsigned room) = 0;
    // Decodes one coded frame into desc.samples samples; false on bad input.
    virtual bool decode(const pj_uint8_t* in, unsigned len, pj_int16_t* pcm) = 0;
    // The coder's own concealment of one lost frame; false: use the generic one.
    virtual bool conceal(pj_int16_t*) { return false; }
};

// A factory: its descs, a maker for coders, and whether a description fits.
struct CodecFamily
{
    std::vector<CodecDesc> descs;
    // Finds the desc for a description; -1 when none fits.
    int (*match)(const CodecFamily& fam, const pjmedia_codec_info* info);
    std::unique_ptr<FrameCoder> (*make)(const CodecFamily& fam, const CodecDesc& desc, int byte1);
    int quality = -1;
    int complexity = -1;
};

// Registers a family with the endpoint's codec manager; the factory is freed
// when the manager is destroyed.
pj_status_t registerFamily(::pjmedia_endpt* endpt, std::unique_ptr<CodecFamily> family);

// Case-insensitive equality of a pj_str_t with text.
bool nameIs(const pj_str_t& s, const char* text);
bool nameStarts(const pj_str_t& s, const char* prefix);

} // namespace pjm
