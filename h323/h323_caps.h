#pragma once
// The endpoint's capability set as the service builds it from configuration
// (codecs in priority order, alternative sets, the non-codec capabilities),
// the endpoint options, and the codec definitions' payload types.
#include <string>
#include <vector>

#include "h323_config.h"

enum _H323CapabilityType
{
    H323_CAP_NONE = 0,
    H323_CAP_PCMU = 1,
    H323_CAP_PCMA = 2,
    H323_CAP_G722 = 5,
    H323_CAP_G7221 = 6,
    H323_CAP_G7221C = 7,
    H323_CAP_G723 = 10,
    H323_CAP_G728 = 15,
    H323_CAP_G729 = 16,
    H323_CAP_AAC_LC = 20,
    H323_CAP_H263 = 30,
    H323_CAP_H264 = 40,
    H323_CAP_H265 = 50,
    H323_CAP_DA_ZOR = 100,
};

// Main types of the capability table.
enum H323MainType
{
    H323_MAIN_AUDIO = 0,
    H323_MAIN_VIDEO = 1,
    H323_MAIN_DATA = 2,
    H323_MAIN_USER_INPUT = 3,
    H323_MAIN_EXTENDED_VIDEO = 4,
    H323_MAIN_GENERIC_CONTROL = 5,
};

constexpr int kH323NewSet = 2147483647;

// One announced capability: its name, main type, the alternative set of
// descriptor 0 it went into, and its non-standard or generic data.
struct H323CapEntry
{
    H323CapEntry() = default;
    H323CapEntry(std::string n, int type) : name(std::move(n)), mainType(type) {}
    std::string name;
    int mainType = 0;
    int descriptor = 0;
    int simultaneous = 0;
    std::string data;
};

// The capability table of the endpoint.
class H323CapabilityTable
{
public:
    // Adds a capability; the alternative set it went into (a new one for
    // kH323NewSet or an index past the last).
    int SetCapability(int descriptor, int simultaneous, H323CapEntry entry);
    // Removes every capability of a main type, or of the names given.
    void RemoveCapability(int mainType);
    void RemoveCapabilities(const std::vector<std::string>& names);
    // The H.224 data capability, and the NACK generic control capability
    // (H.221 non-standard {38, 0, 3333} with the data byte 1), each in a new
    // alternative set of descriptor 0.
    void SetH224Capabilities();
    void SetNACKCapabilities();
    // The user-input capabilities (basic, IA5 and general strings, DTMF,
    // hook flash, RFC 2833) from the set `simultaneous` on.
    void AddAllUserInputCapabilities(int descriptor, int simultaneous);
    void Clear() { entries_.clear(); }
    const std::vector<H323CapEntry>& Entries() const { return entries_; }
    // Names of one main type in table order.
    std::vector<std::string> Names(int mainType) const;

private:
    std::vector<H323CapEntry> entries_;
    int sets_ = 0;
};

H323CapabilityTable& h323_capabilities();
// A copy of the table's entries, taken under the table's lock.
std::vector<H323CapEntry> H323CapabilitySnapshot();

int H323GetCapTypeE(const char* name);
const char* H323GetConfigName(int type);
int H323SetCapability(int descriptor, int simultaneous, const char* name, const char* params);
int H323RemoveCapability(const char* name);
bool H323RemoveCapType(int mainType);
int H323AddAllExtendedVideoCapabilities(int descriptor, int simultaneous);
int H323AddH224Capabilities();
int H323AddGenericControlCapabilities();
int H323AddAllUserInputCapabilities(int descriptor, int simultaneous);
void H323DumpCapability();
int H323CodecsRegister(_H323LineCfg* line);
int H323LineCfgChange(_H323LineCfg* line);
int H323PhoneCfgChange(const _H323PhoneCfg* oldPhone, const _H323PhoneCfg* newPhone);
int H323CapsUpdate(const _H323PhoneCfg* phone);
int H323SetOptions(int id, ...);

// ---- codec definitions

// One option of a media format, as the stack's codec manager reads it.
struct H323CodecOption
{
    const char* name;
    const char* value;
    const char* fmtp;   // FMTP name, or null
    const char* fmtpDefault;
    bool readOnly;
    int merge;          // 0 none, 1 minimum, 2 maximum, 3 must be equal
    const char* minimum;
    const char* maximum;
};
struct H323CodecOptionTable
{
    const H323CodecOption* options;
    unsigned count;
};
// One collapsing parameter of a generic capability (H.241 id and value).
struct H323GenericParam
{
    int id;
    int value;
};
struct H323CodecDef;
// The definitions' one control: "get_codec_options".
typedef int (*H323CodecControl)(const H323CodecDef* def, void* context, const char* name, void* result,
                                unsigned* resultLength);

struct H323CodecDef
{
    const char* format;  // media format (and capability) name
    int mediaType;       // 0 audio, 1 video, 5 extended video
    int flags;           // 0x40 audio, 0x41 video, 0x445 extended video
    int sampleRate;
    int bitsPerSecond;
    int frameTimeUs;
    int param[4];        // audio: samples, bytes, rec./max frames; video: width, height, rec./max fps
    int (*payload)();    // RTP payload type of the format
    const char* sdp;
    int h323CapType;     // 2 non-standard, 3 generic, 8 G.722, 12 G.728, 13 G.729, 26 H.263
    const char* identifier; // generic capability identifier, or null
    const H323CodecOptionTable* userData = nullptr; // the format's options (video)
    H323CodecControl control = nullptr;
    const H323GenericParam* generic = nullptr;
    unsigned genericCount = 0;
    unsigned maxBitRate = 0; // generic capability's maximum bit rate
};

int get_codec_options(const H323CodecDef* def, void* context, const char* name, void* result,
                      unsigned* resultLength);
int get_g7221_codec_options(const H323CodecDef* def, void* context, const char* name, void* result,
                            unsigned* resultLength);
int get_g728_codec_options(const H323CodecDef* def, void* context, const char* name, void* result,
                           unsigned* resultLength);
int get_g729_codec_options(const H323CodecDef* def, void* context, const char* name, void* result,
                           unsigned* resultLength);
int get_aac_codec_options(const H323CodecDef* def, void* context, const char* name, void* result,
                          unsigned* resultLength);
extern const H323CodecOptionTable OptionTable32k, OptionTable1632k, OptionTable1624k, G728_OptionTable,
    G729_OptionTable;

const H323CodecDef* GetH263PlunginCodecDef(unsigned* count);
const H323CodecDef* GetH264PlunginCodecDef(unsigned* count);
const H323CodecDef* GetH265PlunginCodecDef(unsigned* count);
const H323CodecDef* GetAudioPlunginCodecDef(unsigned* count);
int get_h263_payload();
int get_h263p_payload();
int get_h264_payload();
int get_h265_payload();
int get_zrfpr_payload();
int get_g7221_payload();
int get_g7221c_payload();
int get_g722_payload();
int get_g728_payload();
int get_g729_payload();
int get_aaclc_payload();
void SetAudioCodecPara(const char* name, int type, int value);
void SetVideoCodecPara(const char* name, int type, int value);
void SetH263CodecPara(const char* name, int type, const void* value);
// The private capability text (64 bytes, "null" at start).
const char* H323PrivateCapability();
// True when a format of that name is registered (the capability factory).
bool H323CodecRegistered(const std::string& format);
// The payload type a registered format carries now; -1 for none.
int H323CodecPayload(const std::string& format);
// Registers the definitions (AddSupportCodec).
void H323AddSupportCodec();
void H323ResetCodecsForTest();
