#pragma once
// Q.922 frames and the H.224 frames carried in them. On RTP a frame travels
// in the H.224 Annex Q form: address, control and information octets as they
// are, without flags, bit stuffing or frame check sequence.
#include <cstdint>

struct Q922_Frame
{
    uint32_t capacity; // information octets the buffer holds
    uint32_t size;     // current information size
    uint8_t* buf;      // address (2), control (1), information
};

Q922_Frame* Q922_Frame_init(uint32_t size);
int Q922_Frame_exit(Q922_Frame* f);
uint8_t Q922_Frame_GetHighOrderAddressOctet(const Q922_Frame* f);
void Q922_Frame_SetHighOrderAddressOctet(Q922_Frame* f, uint8_t v);
uint8_t Q922_Frame_GetLowOrderAddressOctet(const Q922_Frame* f);
void Q922_Frame_SetLowOrderAddressOctet(Q922_Frame* f, uint8_t v);
uint8_t Q922_Frame_GetControlFieldOctet(const Q922_Frame* f);
void Q922_Frame_SetControlFieldOctet(Q922_Frame* f, uint8_t v);
uint8_t* Q922_Frame_GetInformationFieldPtr(Q922_Frame* f);
uint32_t Q922_Frame_GetInformationFieldSize(const Q922_Frame* f);
// Refused (false) beyond the capacity.
bool Q922_Frame_SetInformationFieldSize(Q922_Frame* f, uint32_t size);
uint32_t Q922_Frame_GetAnnexQ_EncodedSize(const Q922_Frame* f);
bool Q922_Frame_EncodeAnnexQ_Extend(const Q922_Frame* f, uint8_t* out, uint32_t count);
// 4 to 262 octets that fit the frame.
bool Q922_Frame_DecodeAnnexQ(Q922_Frame* f, const uint8_t* data, uint32_t count);
// RFC 1662 FCS-16 (initial 0xFFFF, complemented); 0 for no octets.
uint16_t Q922_Frame_CalculateFCS(const uint8_t* data, uint32_t count);

// The bit-oriented form: flags, zero-bit insertion after five ones, the FCS
// low octet first; bits packed most significant first into the output, each
// frame octet sent least significant bit first.
uint32_t Q922_Frame_GetEncodedSize(const Q922_Frame* f);
bool Q922_Frame_Encode(const Q922_Frame* f, uint8_t* out, uint32_t* octets);
// Starts at *bit_pos of out[0] (7 for a fresh octet); reports the octets
// touched and the bit position reached, so frames can follow without gaps.
bool Q922_Frame_Encode_Extend(const Q922_Frame* f, uint8_t* out, uint32_t* octets, int* bit_pos);
bool Q922_Frame_Decode(Q922_Frame* f, const uint8_t* data, uint32_t count);

// The bit-level steps.
struct Q922_BitCursor
{
    uint8_t* out;          // encoding
    const uint8_t* in;     // decoding
    uint32_t count;        // input octets
    uint32_t index;
    int bit;               // 7 .. 0
};
void Q922_Frame_EncodeBit(Q922_BitCursor* c, int bit);
void Q922_Frame_EncodeOctet(Q922_BitCursor* c, uint8_t octet, int* ones);
void Q922_Frame_EncodeOctetNoEscape(Q922_BitCursor* c, uint8_t octet);
// The next bit, or -1 at the end of the input.
int Q922_Frame_DecodeBit(Q922_BitCursor* c);
enum
{
    Q922_BYTE_DATA,
    Q922_BYTE_FLAG,
    Q922_BYTE_ABORT,
    Q922_BYTE_END,
};
// One octet with the inserted zeros removed, or a flag, an abort or the end.
int Q922_Frame_DecodeByte(Q922_BitCursor* c, int* ones, uint8_t* octet);
// Moves past the first flag and any flags after it; false without a flag.
bool Q922_Frame_FindFlagEnd(Q922_BitCursor* c);

struct H281_Frame;
struct H224_Frame
{
    H281_Frame* owner; // the H.281 frame wrapping it (receive thread only)
    Q922_Frame* q922;
};

enum
{
    H224_CLIENT_CME = 0,
    H224_CLIENT_H281 = 1,
    H224_HEADER_SIZE = 6,
    H224_MAX_ANNEXQ = 262,
};

H224_Frame* H224_Frame_init(uint32_t client_data_size);
int H224_Frame_exit(H224_Frame* f);
void H224_Frame_SetHighPriority(H224_Frame* f, bool high);
bool H224_Frame_IsHighPriority(const H224_Frame* f);
uint16_t H224_Frame_GetDestinationTerminalAddress(const H224_Frame* f);
void H224_Frame_SetDestinationTerminalAddress(H224_Frame* f, uint16_t a);
uint16_t H224_Frame_GetSourceTerminalAddress(const H224_Frame* f);
void H224_Frame_SetSourceTerminalAddress(H224_Frame* f, uint16_t a);
uint8_t H224_Frame_GetClientID(const H224_Frame* f);
void H224_Frame_SetClientID(H224_Frame* f, uint8_t id);
bool H224_Frame_GetBS(const H224_Frame* f);
void H224_Frame_SetBS(H224_Frame* f, bool v);
bool H224_Frame_GetES(const H224_Frame* f);
void H224_Frame_SetES(H224_Frame* f, bool v);
bool H224_Frame_GetC1(const H224_Frame* f);
void H224_Frame_SetC1(H224_Frame* f, bool v);
bool H224_Frame_GetC0(const H224_Frame* f);
void H224_Frame_SetC0(H224_Frame* f, bool v);
uint8_t H224_Frame_GetSegmentNumber(const H224_Frame* f);
void H224_Frame_SetSegmentNumber(H224_Frame* f, uint8_t n);
uint8_t* H224_Frame_GetClientDataPtr(H224_Frame* f);
int H224_Frame_GetClientDataSize(const H224_Frame* f);
bool H224_Frame_SetClientDataSize(H224_Frame* f, uint32_t size);
// Annex Q decode, then validation (address 0x00 0x61/0x71, control 0x03,
// client ID 0-2, room for the H.224 header).
bool H224_Frame_Decode(H224_Frame* f, const uint8_t* data, uint32_t count);
