#include "h323_caps.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "h323_endpoint.h"
#include "h323_facade.h"
#include "h323_log.h"

// ---------------------------------------------------------------- codec definitions

namespace
{
std::atomic<int> g_h263p{0}, g_h264{98}, g_h265{99}, g_g7221{122}, g_g7221c{123}, g_aaclc{124};
std::mutex g_codecLock;
char zrfprCapSrt[64] = "null";
std::set<std::string> g_registered;
bool g_codecsAdded = false;

// ---- option tables
const H323CodecOption kH263QcifOpts[] = {{"MaxBR", "0", "maxbr", nullptr, false, 1, "0", "32767"},
                                         {"QCIF MPI", "1", "QCIF", "33", false, 2, "1", "33"}};
const H323CodecOption kH263CifOpts[] = {{"MaxBR", "0", "maxbr", nullptr, false, 1, "0", "32767"},
                                        {"CIF MPI", "1", "CIF", "33", false, 2, "1", "33"}};
const H323CodecOption kH263720Opts[] = {{"MaxBR", "0", "maxbr", nullptr, false, 1, "0", "32767"},
                                        {"QCIF MPI", "1", "QCIF", "33", false, 2, "1", "33"},
                                        {"CIF MPI", "1", "CIF", "33", false, 2, "1", "33"},
                                        {"CIF4 MPI", "1", "CIF4", "33", false, 2, "1", "33"}};
const H323CodecOption kH263POpts[] = {
    {"Media Packetization", "RFC2429", nullptr, nullptr, true, 3, nullptr, nullptr},
    {"QCIF MPI", "1", "QCIF", "33", false, 2, "1", "33"},
    {"CIF MPI", "1", "CIF", "33", false, 2, "1", "33"},
    {"CIF4 MPI", "1", "CIF4", "33", false, 2, "1", "33"},
    {"SIF MPI", "320,240,1", "CUSTOM", nullptr, false, 0, nullptr, nullptr},
    {"SIF4 MPI", "640,480,1", "CUSTOM", nullptr, false, 0, nullptr, nullptr},
    {"Annex F", "1", "F", nullptr, false, 0, nullptr, nullptr},
    {"Annex I", "1", "I", nullptr, false, 0, nullptr, nullptr},
    {"Annex J", "1", "J", nullptr, true, 0, nullptr, nullptr},
    {"Annex N", "0", "N", nullptr, true, 0, nullptr, nullptr},
    {"Annex P", "0", "P", nullptr, true, 0, nullptr, nullptr},
    {"Annex T", "0", "T", nullptr, true, 0, nullptr, nullptr},
    {"Annex D", "1", "D", nullptr, true, 0, nullptr, nullptr},
    {"Annex K", "0", "K", nullptr, true, 0, "0", "4"},
};
#define H264_OPTS(name, rate)                                                                                          \
    const H323CodecOption name[] = {{"Target Bit Rate", rate, nullptr, nullptr, true, 1, nullptr, nullptr},             \
                                    {"Media Packetization", "0.0.8.241.0.0.0.0", nullptr, nullptr, true, 3, nullptr,   \
                                     nullptr}};
H264_OPTS(kH264Opts192k, "192000")
H264_OPTS(kH264Opts384k, "384000")
H264_OPTS(kH264Opts512k, "512000")
H264_OPTS(kH264Opts10m, "10000000")
H264_OPTS(kH264Opts2048k, "2048000")
H264_OPTS(kH264Opts2084k, "2084000")

template <size_t N> constexpr H323CodecOptionTable table(const H323CodecOption (&o)[N])
{
    return {o, N};
}
const H323CodecOptionTable kH263QcifTable = table(kH263QcifOpts), kH263CifTable = table(kH263CifOpts),
                           kH263720Table = table(kH263720Opts), kH263PTable = table(kH263POpts),
                           kH264Table192k = table(kH264Opts192k), kH264Table384k = table(kH264Opts384k),
                           kH264Table512k = table(kH264Opts512k), kH264Table10m = table(kH264Opts10m),
                           kH264Table2048k = table(kH264Opts2048k), kH264Table2084k = table(kH264Opts2084k);

// ---- generic capability parameters of H.264 (profile, level, MBPS, FS) and H.265
#define H264_PARAMS(name, profile, level, mbps, fs)                                                                    \
    const H323GenericParam name[] = {{41, profile}, {42, level}, {3, mbps}, {4, fs}, {5, 0},                           \
                                     {6, 0},        {7, 0},      {9, 0},    {10, 0}, {13, 3000}};
H264_PARAMS(kQcifBP, 64, 22, 0, 0)
H264_PARAMS(kQcifHP, 8, 22, 0, 0)
H264_PARAMS(kCifBP, 64, 36, 24, 2)
H264_PARAMS(kCifHP, 8, 36, 24, 2)
H264_PARAMS(kVgaBP, 64, 50, 72, 5)
H264_PARAMS(kVgaHP, 8, 50, 72, 5)
H264_PARAMS(k4CifBP, 64, 64, 96, 7)
H264_PARAMS(k4CifHP, 8, 64, 96, 7)
H264_PARAMS(k720BP, 64, 71, 216, 15)
H264_PARAMS(k720HP, 8, 71, 216, 15)
H264_PARAMS(k1080BP, 64, 85, 492, 32)
H264_PARAMS(k1080HP, 8, 85, 492, 32)
const H323GenericParam kH265Params[] = {{4, 30}, {41, 1}, {42, 85}};
const H323GenericParam kG7221Params[] = {{1, 1}};
const H323GenericParam kG7221cParams[] = {{1, 1}, {2, 112}};
const H323GenericParam kAacParams[] = {{2, 1}, {0, 15}, {1, 0}, {3, 2}};

#define V(fmt, type, flags, bps, w, h, rec, max, pay, sdp, cap, id, opts)                                             \
    H323CodecDef{fmt, type, flags, 90000, bps, 20000, {w, h, rec, max}, pay, sdp, cap, id, opts, get_codec_options}

const H323CodecDef kH263[] = {
    V("H.263-QCIF", 1, 0x41, 327600, 176, 144, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263QcifTable),
    V("H.263-QCIF", 1, 0x41, 327600, 176, 144, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263QcifTable),
    V("H.263-CIF", 1, 0x41, 327600, 352, 288, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263CifTable),
    V("H.263-CIF", 1, 0x41, 327600, 352, 288, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263CifTable),
    V("H.263-720", 1, 0x41, 984000, 704, 576, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263720Table),
    V("H.263-720", 1, 0x41, 984000, 704, 576, 10, 60, get_h263_payload, "h263", 26, nullptr, &kH263720Table),
    V("H.263P", 1, 0x41, 984000, 704, 576, 10, 60, get_h263p_payload, "h263-1998", 26, nullptr, &kH263PTable),
    V("H.263P", 1, 0x41, 984000, 704, 576, 10, 60, get_h263p_payload, "h263-1998", 26, nullptr, &kH263PTable),
    V("H.263-720-H239", 5, 0x445, 327600, 704, 576, 5, 10, get_h263_payload, "h263", 26, nullptr, &kH263720Table),
    V("H.263-720-H239", 5, 0x445, 327600, 704, 576, 5, 10, get_h263_payload, "h263", 26, nullptr, &kH263720Table),
    V("DA-ZOR", 1, 0x41, 327600, 704, 576, 5, 10, get_zrfpr_payload, "zrfpr", 2, nullptr, nullptr),
    V("DA-ZOR", 1, 0x41, 327600, 704, 576, 5, 10, get_zrfpr_payload, "zrfpr", 2, nullptr, nullptr),
};

#define H264(fmt, type, flags, bps, w, h, opts, params)                                                                \
    H323CodecDef{fmt,  type, flags, 90000, bps, 20000, {w, h, 10, 60}, get_h264_payload, "h264", 3, "0.0.8.241.0.0.1", \
                 opts, get_codec_options, params, 10, static_cast<unsigned>(bps)},                                     \
        H323CodecDef                                                                                                   \
    {                                                                                                                  \
        fmt, type, flags, 90000, bps, 20000, {w, h, 10, 60}, get_h264_payload, "h264", 3, "0.0.8.241.0.0.1", opts,     \
            get_codec_options, params, 10, static_cast<unsigned>(bps)                                                  \
    }

const H323CodecDef kH264[] = {
    H264("H.264-QCIFBP", 1, 0x41, 192000, 176, 144, &kH264Table192k, kQcifBP),
    H264("H.264-QCIFHP", 1, 0x41, 192000, 176, 144, &kH264Table192k, kQcifHP),
    H264("H.264-CIFBP", 1, 0x41, 384000, 352, 288, &kH264Table384k, kCifBP),
    H264("H.264-CIFHP", 1, 0x41, 384000, 352, 288, &kH264Table384k, kCifHP),
    H264("H.264-VGABP", 1, 0x41, 512000, 640, 480, &kH264Table512k, kVgaBP),
    H264("H.264-VGAHP", 1, 0x41, 512000, 640, 480, &kH264Table512k, kVgaHP),
    H264("H.264-4CIFBP", 1, 0x41, 1200000, 704, 576, &kH264Table10m, k4CifBP),
    H264("H.264-4CIFHP", 1, 0x41, 1200000, 704, 576, &kH264Table10m, k4CifHP),
    H264("H.264-720BP", 1, 0x41, 2048000, 1280, 720, &kH264Table2048k, k720BP),
    H264("H.264-720HP", 1, 0x41, 2048000, 1280, 720, &kH264Table2048k, k720HP),
    H264("H.264-720BP-H239", 5, 0x445, 2084000, 1920, 1080, &kH264Table2084k, k720BP),
    H264("H.264-720HP-H239", 5, 0x445, 2084000, 1920, 1080, &kH264Table2084k, k720HP),
    H264("H.264-1080BP-H239", 5, 0x445, 2084000, 1920, 1080, &kH264Table2084k, k1080BP),
    H264("H.264-1080HP-H239", 5, 0x445, 2084000, 1920, 1080, &kH264Table2084k, k1080HP),
    H264("H.264-1080BP", 1, 0x41, 2048000, 1920, 1080, &kH264Table2084k, k1080BP),
    H264("H.264-1080HP", 1, 0x41, 2048000, 1920, 1080, &kH264Table2084k, k1080HP),
};

#define H265(fmt, type, flags, bps)                                                                          \
    H323CodecDef                                                                                             \
    {                                                                                                        \
        fmt, type, flags, 90000, bps, 20000, {1920, 1080, 10, 60}, get_h265_payload, "h265", 3,              \
            "0.0.8.241.2.6.5", nullptr, get_codec_options, kH265Params, 3, static_cast<unsigned>(bps)        \
    }
// Content at 2084000 bit/s, main video at 2048000 as the H.264 1080 rows.
const H323CodecDef kH265[] = {
    H265("H.265-1080HP-H239", 5, 0x445, 2084000),
    H265("H.265-1080HP-H239", 5, 0x445, 2084000),
    H265("H.265-1080HP", 1, 0x41, 2048000),
    H265("H.265-1080HP", 1, 0x41, 2048000),
};

#define A(fmt, rate, bps, us, s, b, rec, max, pay, sdp, cap, id, control, params, n, maxRate)                         \
    H323CodecDef{fmt, 0, 0x40, rate, bps, us, {s, b, rec, max}, pay, sdp, cap, id, nullptr, control, params, n, maxRate}, \
        H323CodecDef                                                                                                   \
    {                                                                                                                  \
        fmt, 0, 0x40, rate, bps, us, {s, b, rec, max}, pay, sdp, cap, id, nullptr, control, params, n, maxRate         \
    }

const H323CodecDef kAudio[] = {
    A("G.722.1-32k", 16000, 32000, 20000, 320, 80, 1, 1, get_g7221_payload, "G7221", 3, "0.0.7.7221.1.0",
      get_g7221_codec_options, kG7221Params, 1, 32000),
    A("G.722.1-24k", 16000, 24000, 20000, 320, 60, 1, 1, get_g7221_payload, "G7221", 3, "0.0.7.7221.1.0",
      get_g7221_codec_options, kG7221Params, 1, 24000),
    A("G.722.1c", 32000, 48000, 20000, 640, 120, 1, 1, get_g7221c_payload, "G7221", 3, "0.0.7.7221.1.1.0",
      get_g7221_codec_options, kG7221cParams, 2, 480),
    A("G.722-64k", 16000, 64000, 1000, 16, 8, 20, 90, get_g722_payload, "G722", 8, nullptr, nullptr, nullptr, 0, 0),
    A("G.728", 8000, 8000, 10000, 80, 10, 6, 24, get_g728_payload, "G728", 12, nullptr, get_g728_codec_options,
      nullptr, 0, 0),
    A("G.729", 8000, 8000, 10000, 80, 10, 6, 24, get_g729_payload, "G729", 13, nullptr, get_g729_codec_options,
      nullptr, 0, 0),
    A("AAC-LC", 20000, 96000, 20000, 80, 10, 6, 24, get_aaclc_payload, "AAC-LC", 3, "0.0.8.245.1.1.0",
      get_aac_codec_options, kAacParams, 4, 960),
};

template <size_t N> const H323CodecDef* tableOf(const H323CodecDef (&t)[N], unsigned* count)
{
    if (count != nullptr)
        *count = N;
    return t;
}
const H323CodecOption kG7221Opts32k[] = {{"BitRate", "32000", "bitrate", "0", true, 3, "240", "480"}};
const H323CodecOption kG7221Opts1632k[] = {{"BitRate", "16000", "bitrate", "0", true, 3, "32000", "32000"}};
const H323CodecOption kG7221Opts1624k[] = {{"BitRate", "16000", "bitrate", "0", true, 3, "24000", "24000"}};
const H323CodecOption kG728Opts[] = {{"G.728", "no", "annexb", "yes", false, 0, "no", "yes"}};
const H323CodecOption kG729Opts[] = {{"VAD", "no", "annexb", "yes", false, 0, "no", "yes"}};

// The control's common checks: a result and its length, the length a pointer's.
bool optionsAsked(void* result, unsigned* resultLength)
{
    return result != nullptr && resultLength != nullptr && *resultLength == sizeof(void*);
}
} // namespace

const H323CodecOptionTable OptionTable32k = table(kG7221Opts32k), OptionTable1632k = table(kG7221Opts1632k),
                           OptionTable1624k = table(kG7221Opts1624k), G728_OptionTable = table(kG728Opts),
                           G729_OptionTable = table(kG729Opts);

int get_codec_options(const H323CodecDef* def, void*, const char*, void* result, unsigned* resultLength)
{
    if (def == nullptr || !optionsAsked(result, resultLength))
        return 0;
    *static_cast<const H323CodecOptionTable**>(result) = def->userData;
    *resultLength = 0;
    return 1;
}

int get_g7221_codec_options(const H323CodecDef* def, void*, const char*, void* result, unsigned* resultLength)
{
    if (def == nullptr || !optionsAsked(result, resultLength))
        return 0;
    *static_cast<const H323CodecOptionTable**>(result) = def->sampleRate == 32000   ? &OptionTable32k
                                                         : def->bitsPerSecond == 32000 ? &OptionTable1632k
                                                                                       : &OptionTable1624k;
    *resultLength = 0;
    return 1;
}

int get_g728_codec_options(const H323CodecDef*, void*, const char*, void* result, unsigned* resultLength)
{
    if (!optionsAsked(result, resultLength))
        return 0;
    *static_cast<const H323CodecOptionTable**>(result) = &G728_OptionTable;
    return 1;
}

int get_g729_codec_options(const H323CodecDef*, void*, const char*, void* result, unsigned* resultLength)
{
    if (!optionsAsked(result, resultLength))
        return 0;
    *static_cast<const H323CodecOptionTable**>(result) = &G729_OptionTable;
    return 1;
}

int get_aac_codec_options(const H323CodecDef*, void*, const char*, void*, unsigned*)
{
    return 1;
}

const H323CodecDef* GetH263PlunginCodecDef(unsigned* count) { return tableOf(kH263, count); }
const H323CodecDef* GetH264PlunginCodecDef(unsigned* count) { return tableOf(kH264, count); }
const H323CodecDef* GetH265PlunginCodecDef(unsigned* count) { return tableOf(kH265, count); }
const H323CodecDef* GetAudioPlunginCodecDef(unsigned* count) { return tableOf(kAudio, count); }

int get_h263_payload() { return 34; }
int get_h263p_payload() { return g_h263p & 0xFF; }
int get_h264_payload() { return g_h264 & 0xFF; }
int get_h265_payload() { return g_h265 & 0xFF; }
int get_zrfpr_payload() { return 117; }
int get_g7221_payload() { return g_g7221 & 0xFF; }
int get_g7221c_payload() { return g_g7221c & 0xFF; }
int get_g722_payload() { return 9; }
int get_g728_payload() { return 15; }
int get_g729_payload() { return 18; }
int get_aaclc_payload() { return g_aaclc & 0xFF; }

void SetAudioCodecPara(const char* name, int type, int value)
{
    if (name == nullptr || type != 1)
        return;
    if (strcmp(name, "G7221") == 0)
        g_g7221 = value;
    else if (strcmp(name, "G7221C") == 0)
        g_g7221c = value;
    else if (strcmp(name, "AAC_LC") == 0)
        g_aaclc = value;
}

void SetH263CodecPara(const char* name, int type, const void* value)
{
    if (type == 2 && value != nullptr)
    {
        std::lock_guard<std::mutex> guard(g_codecLock);
        memset(zrfprCapSrt, 0, sizeof(zrfprCapSrt));
        snprintf(zrfprCapSrt, sizeof(zrfprCapSrt), "%s", static_cast<const char*>(value));
    }
    else if (type == 1 && name != nullptr && strcmp(name, "H263P") == 0 && value != nullptr)
        g_h263p = *static_cast<const int*>(value);
}

void SetVideoCodecPara(const char* name, int type, int value)
{
    if (name == nullptr)
        return;
    if (strstr(name, "H264") != nullptr)
        g_h264 = value;
    else if (strstr(name, "H265") != nullptr)
        g_h265 = value;
    else
        SetH263CodecPara(name, type, &value);
}

const char* H323PrivateCapability()
{
    return zrfprCapSrt;
}

namespace
{
// Makes the formats of a codec definition table known (codec lock held).
void RegisterPluginCodecs(unsigned count, const H323CodecDef* table)
{
    for (unsigned i = 0; i < count; ++i)
        g_registered.insert(table[i].format);
}
} // namespace

void H323AddSupportCodec()
{
    std::lock_guard<std::mutex> guard(g_codecLock);
    for (auto get : {GetH265PlunginCodecDef, GetH264PlunginCodecDef, GetH263PlunginCodecDef, GetAudioPlunginCodecDef})
    {
        unsigned n = 0;
        const H323CodecDef* t = get(&n);
        RegisterPluginCodecs(n, t);
    }
    g_codecsAdded = true;
}

bool H323CodecRegistered(const std::string& format)
{
    std::lock_guard<std::mutex> guard(g_codecLock);
    return g_registered.count(format) != 0;
}

int H323CodecPayload(const std::string& format)
{
    if (!H323CodecRegistered(format))
        return -1;
    for (auto get : {GetH265PlunginCodecDef, GetH264PlunginCodecDef, GetH263PlunginCodecDef, GetAudioPlunginCodecDef})
    {
        unsigned n = 0;
        const H323CodecDef* t = get(&n);
        for (unsigned i = 0; i < n; ++i)
            if (format == t[i].format)
                return t[i].payload() & 0xFF;
    }
    return -1;
}

void H323ResetCodecsForTest()
{
    std::lock_guard<std::mutex> guard(g_codecLock);
    g_registered.clear();
    g_codecsAdded = false;
    g_h263p = 0, g_h264 = 98, g_h265 = 99, g_g7221 = 122, g_g7221c = 123, g_aaclc = 124;
    memset(zrfprCapSrt, 0, sizeof(zrfprCapSrt));
    snprintf(zrfprCapSrt, sizeof(zrfprCapSrt), "%s", "null");
}

// ---------------------------------------------------------------- capability table

namespace
{
struct CapName
{
    int type;
    const char* sdp;
    const char* base;
};
const CapName H323CapNameTable[] = {
    {1, "PCMU", "G.711-uLaw-64k"}, {2, "PCMA", "G.711-ALaw-64k"}, {5, "G722", "G.722-64k"},
    {6, "G7221", "G.722.1-"},      {7, "G7221C", "G.722.1c"},     {10, "G723", "G.723.1"},
    {15, "G728", "G.728"},         {16, "G729", "G.729"},         {20, "AAC_LC", "AAC-LC"},
    {30, "H263", "H.263-720"},     {40, "H264", "H.264-"},        {50, "H265", "H.265-1080HP"},
    {100, "DA-ZOR", "DA-ZOR"},
};
// The stack's own capabilities that need no codec definition.
const char* const kBuiltIn[] = {"G.711-uLaw-64k", "G.711-ALaw-64k", "G.723.1"};

std::mutex g_tableLock;
} // namespace

int H323CapabilityTable::SetCapability(int descriptor, int simultaneous, H323CapEntry entry)
{
    if (simultaneous < 0 || simultaneous >= sets_)
        simultaneous = sets_++;
    entry.descriptor = descriptor;
    entry.simultaneous = simultaneous;
    entries_.push_back(std::move(entry));
    return simultaneous;
}

void H323CapabilityTable::RemoveCapability(int mainType)
{
    std::erase_if(entries_, [mainType](const H323CapEntry& e) { return e.mainType == mainType; });
}

void H323CapabilityTable::RemoveCapabilities(const std::vector<std::string>& names)
{
    std::erase_if(entries_, [&names](const H323CapEntry& e) {
        return std::find(names.begin(), names.end(), e.name) != names.end();
    });
}

void H323CapabilityTable::SetH224Capabilities()
{
    SetCapability(0, kH323NewSet, H323CapEntry{"H.224", H323_MAIN_DATA});
}

void H323CapabilityTable::SetNACKCapabilities()
{
    H323CapEntry nack{"GenericControl", H323_MAIN_GENERIC_CONTROL};
    nack.data = std::string("\x26\x00\x0d\x05\x01", 5);
    SetCapability(0, kH323NewSet, std::move(nack));
}

void H323CapabilityTable::AddAllUserInputCapabilities(int descriptor, int simultaneous)
{
    int set = simultaneous;
    for (const char* name : {"UserInput/basicString", "UserInput/iA5String", "UserInput/generalString",
                             "UserInput/dtmf", "UserInput/hookflash", "UserInput/RFC2833"})
        set = SetCapability(descriptor, set, H323CapEntry{name, H323_MAIN_USER_INPUT});
}

std::vector<std::string> H323CapabilityTable::Names(int mainType) const
{
    std::vector<std::string> names;
    for (const H323CapEntry& e : entries_)
        if (e.mainType == mainType)
            names.push_back(e.name);
    return names;
}

H323CapabilityTable& h323_capabilities()
{
    static H323CapabilityTable table;
    return table;
}

std::vector<H323CapEntry> H323CapabilitySnapshot()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    return h323_capabilities().Entries();
}

int H323GetCapTypeE(const char* name)
{
    if (name == nullptr)
        return 0;
    for (const CapName& row : H323CapNameTable)
        if (strstr(name, row.base) != nullptr)
            return row.type;
    return 0;
}

const char* H323GetConfigName(int type)
{
    for (const CapName& row : H323CapNameTable)
        if (row.type == type)
            return row.sdp;
    return nullptr;
}

int H323SetCapability(int descriptor, int simultaneous, const char* name, const char* params)
{
    if (name == nullptr)
        return -1;
    const CapName* row = nullptr;
    for (const CapName& r : H323CapNameTable)
        if (strcmp(r.sdp, name) == 0)
            row = &r;
    if (row == nullptr)
        return -1;
    const std::string text = params != nullptr ? params : "";
    std::string capName = row->base;
    if (strcmp(name, "G7221") == 0)
    {
        char rate[32] = {};
        H323GetParamFromStr(text.c_str(), "bitrate", rate, sizeof(rate));
        const int kbit = atoi(rate) / 1000;
        capName += std::to_string(kbit == 0 ? 24 : kbit) + "k";
    }
    else if (strcmp(name, "H264") == 0)
        capName += text.find("profile=8") != std::string::npos || text.find("profile-level-id=64") != std::string::npos
                       ? "1080HP"
                       : "1080BP";
    bool created = H323CodecRegistered(capName);
    for (const char* b : kBuiltIn)
        created = created || capName == b;
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 set capability name:%s\n", capName.c_str());
    if (!created)
        return kH323NewSet;
    H323CapEntry entry;
    entry.name = capName;
    entry.mainType = row->type >= 30 ? H323_MAIN_VIDEO : H323_MAIN_AUDIO;
    if (row->type == H323_CAP_DA_ZOR)
    {
        entry.data.assign(64, '\0');
        memcpy(entry.data.data(), text.data(), std::min<size_t>(text.size(), 64));
    }
    std::lock_guard<std::mutex> guard(g_tableLock);
    return h323_capabilities().SetCapability(descriptor, simultaneous, std::move(entry));
}

int H323RemoveCapability(const char* name)
{
    if (name != nullptr)
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        h323_capabilities().RemoveCapabilities({name});
    }
    return 0;
}

bool H323RemoveCapType(int mainType)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    h323_capabilities().RemoveCapability(mainType);
    return true;
}

int H323AddAllExtendedVideoCapabilities(int descriptor, int simultaneous)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    H323CapabilityTable& t = h323_capabilities();
    // One content capability for each main video codec present, then the
    // H.239 control capability.
    std::vector<std::string> content;
    for (const std::string& v : t.Names(H323_MAIN_VIDEO))
    {
        std::string c;
        if (v.rfind("H.263", 0) == 0)
            c = "H.263-720-H239";
        else if (v.rfind("H.264-1080HP", 0) == 0)
            c = "H.264-1080HP-H239";
        else if (v.rfind("H.264-", 0) == 0)
            c = "H.264-1080BP-H239";
        else if (v.rfind("H.265", 0) == 0)
            c = "H.265-1080HP-H239";
        if (!c.empty() && std::find(content.begin(), content.end(), c) == content.end())
            content.push_back(c);
    }
    int set = simultaneous;
    for (const std::string& c : content)
        set = t.SetCapability(descriptor, set, H323CapEntry{c, H323_MAIN_EXTENDED_VIDEO});
    t.SetCapability(descriptor, kH323NewSet, H323CapEntry{"H.239 Control", H323_MAIN_GENERIC_CONTROL});
    return 0;
}

int H323AddH224Capabilities()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    h323_capabilities().SetH224Capabilities();
    return 0;
}

int H323AddGenericControlCapabilities()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    h323_capabilities().SetNACKCapabilities();
    return 0;
}

int H323AddAllUserInputCapabilities(int descriptor, int simultaneous)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    h323_capabilities().AddAllUserInputCapabilities(descriptor, simultaneous);
    return 0;
}

void H323DumpCapability()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    printf("Codecs (in preference order):\n");
    for (const H323CapEntry& e : h323_capabilities().Entries())
        printf("  %s (%d/%d)\n", e.name.c_str(), e.descriptor, e.simultaneous);
}

// ---------------------------------------------------------------- configuration changes

namespace
{
bool isBaseline(const _H323CodecCfg& e)
{
    return strstr(e.para, "profile=64") != nullptr || strstr(e.para, "profile-level-id=42") != nullptr;
}
bool isHigh(const _H323CodecCfg& e)
{
    return strstr(e.para, "profile=8") != nullptr || strstr(e.para, "profile-level-id=64") != nullptr;
}
} // namespace

int H323CodecsRegister(_H323LineCfg* line)
{
    if (line == nullptr || h323_endpoint().IsInitialised())
        return 0;
    for (const _H323CodecCfg& e : line->audio)
    {
        if (e.name[0] == 0)
            continue;
        const bool c = strcmp(e.name, "G7221") == 0 && e.sample_rate == 32000;
        SetAudioCodecPara(c ? "G7221C" : e.name, 1, e.payload_type);
    }
    for (const _H323CodecCfg& e : line->video)
        if (e.name[0] != 0)
            SetVideoCodecPara(e.name, 1, e.payload_type);
    H323AddSupportCodec();
    return 0;
}

int H323LineCfgChange(_H323LineCfg* line)
{
    if (line == nullptr)
        return 0;
    H323SetOptions(3, line->h323_port);
    H323SetOptions(16, line->enable);
    if (line->enable != 0)
    {
        H323SetOptions(0, line->extension);
        H323SetOptions(1, line->display_name);
        H323SetOptions(6, line->tunneling == 0 ? 1 : 0);
        H323SetOptions(15, line->h460);
        H323SetOptions(17, line->h235_type);
        H323SetOptions(29, line->nack_neg);
        H323SetOptions(30, line->gk_identifier);
        H323SetOptions(31, line->ext_video_cap_close_type);
    }
    H323RemoveCapType(H323_MAIN_AUDIO);
    int index = kH323NewSet;
    bool g7221c = false;
    for (const _H323CodecCfg& e : line->audio)
    {
        if (e.name[0] == 0)
            continue;
        char name[32];
        snprintf(name, sizeof(name), "%s", e.name);
        if (strcmp(name, "G7221") == 0 && e.sample_rate == 32000)
        {
            if (g7221c)
                continue;
            g7221c = true;
            snprintf(name, sizeof(name), "%s", "G7221C");
        }
        const int r = H323SetCapability(0, index, name, e.para);
        if (r != -1)
            index = r;
    }
    int b = -1, h = -1;
    for (int i = 0; i < 8; ++i)
    {
        if (isBaseline(line->video[i]))
            b = i;
        else if (isHigh(line->video[i]))
            h = i;
    }
    if (b >= 0 && h >= 0 && b < h)
    {
        std::swap(line->video[b], line->video[h]);
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 check H264 pri succ.\n");
    }
    H323RemoveCapType(H323_MAIN_VIDEO);
    index = kH323NewSet;
    for (const _H323CodecCfg& e : line->video)
    {
        if (e.name[0] == 0)
            continue;
        char name[32];
        snprintf(name, sizeof(name), "%s", e.name);
        const int r = H323SetCapability(0, index, name, e.para);
        if (r != -1)
            index = r;
    }
    return 0;
}

int H323CapsUpdate(const _H323PhoneCfg* phone)
{
    if (phone == nullptr)
        return 0;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 caps update, H.239:%d, H.224:%d!\n",
             phone->h239_enable, phone->fecc_enable);
    H323RemoveCapType(H323_MAIN_DATA);
    if (phone->fecc_enable != 0)
        H323AddH224Capabilities();
    H323RemoveCapType(H323_MAIN_GENERIC_CONTROL);
    H323RemoveCapType(H323_MAIN_EXTENDED_VIDEO);
    if (phone->h239_enable != 0)
        H323AddAllExtendedVideoCapabilities(0, kH323NewSet);
    H323RemoveCapType(H323_MAIN_USER_INPUT);
    if (phone->user_cap_enable != 0)
        H323AddAllUserInputCapabilities(0, kH323NewSet);
    if (h323_endpoint().nackCap_ != 0)
        H323AddGenericControlCapabilities();
    return 0;
}

int H323PhoneCfgChange(const _H323PhoneCfg* oldPhone, const _H323PhoneCfg* newPhone)
{
    if (newPhone == nullptr || (oldPhone != nullptr && memcmp(oldPhone, newPhone, sizeof(*newPhone)) == 0))
        return 0;
    const _H323PhoneCfg& p = *newPhone;
    H323SetOptions(13, p.min_udp_port, p.max_udp_port);
    H323SetOptions(14, p.min_tcp_port, p.max_tcp_port);
    H323SetOptions(11, p.static_nat_mode, p.static_nat_addr);
    H323SetOptions(23, p.static_nat_effect_type);
    H323SetOptions(12, p.static_nat_rtp_addr);
    H323SetOptions(20, p.qos_data);
    H323SetOptions(22, p.secure_call);
    H323SetOptions(26, p.diagnose_enable, p.diagnose_port);
    H323SetOptions(27, p.h239_on_release_type);
    H323SetOptions(28, p.recv_tcs_optimize);
    H323SetOptions(21, p.user_agent);
    H323SetOptions(24, newPhone);
    // The configured call-out and call-in maxima are the endpoint's rates.
    H323SetOptions(8, p.max_callout_bitrate, p.max_callin_bitrate);
    H323CapsUpdate(newPhone);
    return 0;
}

// ---------------------------------------------------------------- options

int H323SetOptions(int id, ...)
{
    H323EndPointUA& ep = h323_endpoint();
    va_list args;
    va_start(args, id);
    auto text = [&args]() {
        const char* t = va_arg(args, const char*);
        return std::string(t != nullptr ? t : "");
    };
    auto tf = [](bool v) { return v ? "true" : "false"; };
    switch (id)
    {
    case 0: {
        ep.SetLocalUserName(text());
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set local user name:%s\n",
                 ep.localUserName_.c_str());
        break;
    }
    case 1: {
        ep.AddAliasName(text());
        ep.q931Name_ = ep.aliases_;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Add alias name:%s\n", ep.aliases_.c_str());
        break;
    }
    case 2:
        ep.q931Name_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Add Q931 name:%s\n", ep.q931Name_.c_str());
        break;
    case 3: {
        const int port = va_arg(args, int);
        const std::string value = std::to_string(port);
        if (ep.listenPort_.empty())
        {
            ep.listenPort_ = value;
            h323_log(H323_LOG_H323, h323_log_level::notice,
                     "[H323]Current H323 port is NULL, Set listen port:%d\n", port);
        }
        else if (ep.listenPort_ != value)
        {
            const bool line = ep.IsLineEnabled();
            ep.SetLineFeature(false);
            ep.listenPort_ = value;
            if (line)
                ep.SetLineFeature(true);
            h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Change listen port:%d\n", port);
        }
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set listen port:%d\n", port);
        break;
    }
    case 4:
        ep.iface_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set iface:%s\n", ep.iface_.c_str());
        break;
    case 5:
        ep.disableFastStart_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Disable fast start:%s\n",
                 tf(ep.disableFastStart_));
        break;
    case 6:
        ep.disableTunnelling_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Disable h245 tunneling:%s\n",
                 tf(ep.disableTunnelling_));
        break;
    case 7:
        ep.disableH245QoS_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Disable h245 QoS:%s\n",
                 tf(ep.disableH245QoS_));
        break;
    case 8: {
        ep.maxOut_ = va_arg(args, int);
        ep.maxIn_ = va_arg(args, int);
        ep.SetInitialBandwidth(static_cast<unsigned>(ep.maxIn_ / 64000 * 64000));
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set initial calloutMaxB:%d, callinMaxB:%d\n",
                 ep.maxOut_, ep.maxIn_);
        break;
    }
    case 9:
        ep.autoAnswer_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set auto answer:%s\n", tf(ep.autoAnswer_));
        break;
    case 10:
        ep.gkPassword_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set gatekeeper password success\n");
        break;
    case 11: {
        ep.staticNatMode_ = va_arg(args, int);
        ep.staticNatAddr_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Static NAT :%s, Addr:%s\n",
                 tf(ep.staticNatMode_ != 0), ep.staticNatAddr_.c_str());
        break;
    }
    case 12:
        ep.forcedRtpAddr_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Static Rtp Force Addr:%s\n",
                 ep.forcedRtpAddr_.c_str());
        break;
    case 13: {
        const int lo = va_arg(args, int);
        const int hi = va_arg(args, int);
        if (hi >= lo + 99)
        {
            ep.SetUDPPorts(lo, lo + 49);
            ep.SetRtpIpPorts(lo + 50, hi);
            h323_log(H323_LOG_H323, h323_log_level::notice,
                     "[H323]Set Limit UDP Port: %d to %d, RTP Port: %d to %d.\n", lo, lo + 49, lo + 50, hi);
        }
        else
            h323_log(H323_LOG_H323, h323_log_level::notice,
                     "[H323]Set UDP Port : Largest port must be larger than the smallest port 200!\n");
        break;
    }
    case 14: {
        const int lo = va_arg(args, int);
        const int hi = va_arg(args, int);
        ep.SetTCPPorts(lo, hi);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Limit TCP Port: %d to %d\n", ep.tcpMin_,
                 ep.tcpMax_);
        break;
    }
    case 15:
        ep.H46018Enable(va_arg(args, int) != 0);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set H460 Switch %s\n",
                 ep.h460_ ? "enable" : "disable");
        break;
    case 16: {
        const bool on = va_arg(args, int) != 0;
        ep.SetLineFeature(on);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Line Feature %s\n",
                 on ? "enable" : "disable");
        break;
    }
    case 17:
    {
        // H.235 media encryption, policy "request" (128-bit keys), for the calls made from now on.
        const int type = va_arg(args, int);
        ep.srtpType_ = type;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Srtp Type %d\n", type);
        break;
    }
    case 18:
        ep.multipleCalls_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Multiple call %d\n",
                 ep.multipleCalls_ ? 1 : 0);
        break;
    case 19: {
        const std::string name = text();
        ep.RemoveAliasName(name);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Remove alias name:%s\n", name.c_str());
        break;
    }
    case 20: {
        const int q = va_arg(args, int) & 0xFF;
        ep.tos_ = (q * 4) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Control Qos:%d\n", q);
        break;
    }
    case 21: {
        ep.productIdentity_ = text();
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set userAgent:%s\n",
                 ep.productIdentity_.c_str());
        break;
    }
    case 22:
        ep.secureCall_ = va_arg(args, int) != 0;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Secure call %d\n", ep.secureCall_ ? 1 : 0);
        break;
    case 23:
        ep.natEffectType_ = va_arg(args, int);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set nat Effect Type:%d\n", ep.natEffectType_);
        break;
    case 24: {
        const auto* block = va_arg(args, const _H323PhoneCfg*);
        if (block != nullptr)
            ep.phone_ = *block;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Phone cfg dnoe!\n");
        break;
    }
    case 25:
        break;
    case 26: {
        const int enable = va_arg(args, int);
        const int port = va_arg(args, int);
        ep.SetDiagnoseProcess(enable, port);
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set diagnose info, enable:%d port:%d\n",
                 enable, port);
        break;
    }
    case 27:
        ep.h239ReleaseType_ = va_arg(args, int) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set H239 Release Type:%d\n",
                 ep.h239ReleaseType_);
        break;
    case 28:
        ep.recvTcsOptimize_ = va_arg(args, int) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set Recv TCS Optimize:%d\n",
                 ep.recvTcsOptimize_);
        break;
    case 29:
        ep.nackCap_ = va_arg(args, int) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set NackCap:%d\n", ep.nackCap_);
        break;
    case 30:
        ep.gkIdentifierSwitch_ = va_arg(args, int) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set gateKeeperIdentifier:%d\n",
                 ep.gkIdentifierSwitch_);
        break;
    case 31:
        ep.extVideoCloseType_ = va_arg(args, int) & 0xFF;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Set ExtVideoCapCloseType:%d\n",
                 ep.extVideoCloseType_);
        break;
    default:
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]more para will be added!");
        break;
    }
    va_end(args);
    return 0;
}
