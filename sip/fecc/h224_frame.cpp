// Q.922 and H.224 frames.
#include "h224_frame.h"

#include "sip_log.h"

#include <cstdlib>
#include <cstring>

namespace
{
// RFC 1662 FCS-16 lookup table (polynomial x^16 + x^12 + x^5 + 1, reflected),
// built once from the polynomial.
struct FcsTable
{
    uint16_t v[256];
    FcsTable()
    {
        for (unsigned b = 0; b < 256; ++b)
        {
            unsigned x = b;
            for (int i = 0; i < 8; ++i)
                x = (x & 1) ? (x >> 1) ^ 0x8408 : x >> 1;
            v[b] = uint16_t(x);
        }
    }
};
const FcsTable fcstable;

uint8_t* hdr(const H224_Frame* f) { return f->q922->buf + 3; }
void setBit(H224_Frame* f, int bit, bool on)
{
    uint8_t* h = hdr(f);
    h[5] = on ? uint8_t(h[5] | (1u << bit)) : uint8_t(h[5] & ~(1u << bit));
}
} // namespace

Q922_Frame* Q922_Frame_init(uint32_t size)
{
    auto* f = static_cast<Q922_Frame*>(std::calloc(1, sizeof(Q922_Frame)));
    if (!f)
        return nullptr;
    f->buf = static_cast<uint8_t*>(std::calloc(1, size + 3));
    if (!f->buf)
    {
        std::free(f);
        return nullptr;
    }
    f->capacity = size;
    f->size = size;
    return f;
}

int Q922_Frame_exit(Q922_Frame* f)
{
    if (!f)
        return -1;
    std::free(f->buf);
    std::free(f);
    return 0;
}

uint8_t Q922_Frame_GetHighOrderAddressOctet(const Q922_Frame* f) { return f->buf[0]; }
void Q922_Frame_SetHighOrderAddressOctet(Q922_Frame* f, uint8_t v) { f->buf[0] = v; }
uint8_t Q922_Frame_GetLowOrderAddressOctet(const Q922_Frame* f) { return f->buf[1]; }
void Q922_Frame_SetLowOrderAddressOctet(Q922_Frame* f, uint8_t v) { f->buf[1] = v; }
uint8_t Q922_Frame_GetControlFieldOctet(const Q922_Frame* f) { return f->buf[2]; }
void Q922_Frame_SetControlFieldOctet(Q922_Frame* f, uint8_t v) { f->buf[2] = v; }
uint8_t* Q922_Frame_GetInformationFieldPtr(Q922_Frame* f) { return f->buf + 3; }
uint32_t Q922_Frame_GetInformationFieldSize(const Q922_Frame* f) { return f->size; }

bool Q922_Frame_SetInformationFieldSize(Q922_Frame* f, uint32_t size)
{
    if (size > f->capacity)
        return false;
    f->size = size;
    return true;
}

uint32_t Q922_Frame_GetAnnexQ_EncodedSize(const Q922_Frame* f) { return f->size + 3; }

bool Q922_Frame_EncodeAnnexQ_Extend(const Q922_Frame* f, uint8_t* out, uint32_t count)
{
    if (count > f->capacity + 3)
        count = f->capacity + 3;
    std::memcpy(out, f->buf, count);
    return true;
}

bool Q922_Frame_DecodeAnnexQ(Q922_Frame* f, const uint8_t* data, uint32_t count)
{
    if (count < 4 || count > H224_MAX_ANNEXQ || count - 3 > f->capacity)
        return false;
    std::memcpy(f->buf, data, count);
    f->size = count - 3;
    return true;
}

uint16_t Q922_Frame_CalculateFCS(const uint8_t* data, uint32_t count)
{
    if (count == 0)
        return 0;
    uint16_t fcs = 0xFFFF;
    for (uint32_t i = 0; i < count; ++i)
        fcs = uint16_t((fcs >> 8) ^ fcstable.v[(fcs ^ data[i]) & 0xFF]);
    return uint16_t(~fcs);
}

uint32_t Q922_Frame_GetEncodedSize(const Q922_Frame* f) { return f->size == 0 ? 0 : 2 * f->size + 16; }

void Q922_Frame_EncodeBit(Q922_BitCursor* c, int bit)
{
    if (bit)
        c->out[c->index] = uint8_t(c->out[c->index] | (1u << c->bit));
    else
        c->out[c->index] = uint8_t(c->out[c->index] & ~(1u << c->bit));
    if (--c->bit < 0)
    {
        c->bit = 7;
        ++c->index;
    }
}

void Q922_Frame_EncodeOctetNoEscape(Q922_BitCursor* c, uint8_t octet)
{
    for (int i = 0; i < 8; ++i)
        Q922_Frame_EncodeBit(c, (octet >> i) & 1);
}

void Q922_Frame_EncodeOctet(Q922_BitCursor* c, uint8_t octet, int* ones)
{
    for (int i = 0; i < 8; ++i)
    {
        int b = (octet >> i) & 1;
        Q922_Frame_EncodeBit(c, b);
        *ones = b ? *ones + 1 : 0;
        if (*ones == 5)
        {
            Q922_Frame_EncodeBit(c, 0);
            *ones = 0;
        }
    }
}

bool Q922_Frame_Encode_Extend(const Q922_Frame* f, uint8_t* out, uint32_t* octets, int* bit_pos)
{
    if (!f || f->size == 0 || !out || !bit_pos || *bit_pos < 0 || *bit_pos > 7)
        return false;
    Q922_BitCursor c{out, nullptr, 0, 0, *bit_pos};
    const int flags = *bit_pos == 7 ? 3 : 1;
    for (int i = 0; i < flags; ++i)
        Q922_Frame_EncodeOctetNoEscape(&c, 0x7E);
    int ones = 0;
    const uint32_t n = f->size + 3;
    for (uint32_t i = 0; i < n; ++i)
        Q922_Frame_EncodeOctet(&c, f->buf[i], &ones);
    const uint16_t fcs = Q922_Frame_CalculateFCS(f->buf, n);
    Q922_Frame_EncodeOctet(&c, uint8_t(fcs), &ones);
    Q922_Frame_EncodeOctet(&c, uint8_t(fcs >> 8), &ones);
    Q922_Frame_EncodeOctetNoEscape(&c, 0x7E);
    Q922_Frame_EncodeOctetNoEscape(&c, 0x7E);
    *octets = c.index + (c.bit != 7 ? 1 : 0);
    *bit_pos = c.bit;
    return true;
}

bool Q922_Frame_Encode(const Q922_Frame* f, uint8_t* out, uint32_t* octets)
{
    int bit = 7;
    return Q922_Frame_Encode_Extend(f, out, octets, &bit);
}

int Q922_Frame_DecodeBit(Q922_BitCursor* c)
{
    if (c->index >= c->count)
        return -1;
    int b = (c->in[c->index] >> c->bit) & 1;
    if (--c->bit < 0)
    {
        c->bit = 7;
        ++c->index;
    }
    return b;
}

int Q922_Frame_DecodeByte(Q922_BitCursor* c, int* ones, uint8_t* octet)
{
    unsigned value = 0;
    int got = 0;
    while (got < 8)
    {
        int b = Q922_Frame_DecodeBit(c);
        if (b < 0)
            return Q922_BYTE_END;
        if (b)
        {
            if (++*ones == 7)
                return Q922_BYTE_ABORT;
            value |= 1u << got;
            ++got;
            continue;
        }
        if (*ones == 6)
        {
            *ones = 0;
            *octet = 0x7E;
            return Q922_BYTE_FLAG;
        }
        const bool stuffed = *ones == 5;
        *ones = 0;
        if (!stuffed)
            ++got;
    }
    *octet = uint8_t(value);
    return Q922_BYTE_DATA;
}

bool Q922_Frame_FindFlagEnd(Q922_BitCursor* c)
{
    unsigned reg = 0;
    int seen = 0;
    for (;;)
    {
        int b = Q922_Frame_DecodeBit(c);
        if (b < 0)
            return false;
        reg = ((reg << 1) | unsigned(b)) & 0xFF;
        if (++seen >= 8 && reg == 0x7E)
            break;
    }
    // Further flags: whole octets of 0x7E on the same bit alignment.
    for (;;)
    {
        Q922_BitCursor probe = *c;
        unsigned v = 0;
        bool whole = true;
        for (int i = 0; i < 8; ++i)
        {
            int b = Q922_Frame_DecodeBit(&probe);
            if (b < 0)
            {
                whole = false;
                break;
            }
            v = (v << 1) | unsigned(b);
        }
        if (!whole || v != 0x7E)
            return true;
        *c = probe;
    }
}

bool Q922_Frame_Decode(Q922_Frame* f, const uint8_t* data, uint32_t count)
{
    if (!f || !data || count < 8)
        return false;
    Q922_BitCursor c{nullptr, data, count, 0, 7};
    if (!Q922_Frame_FindFlagEnd(&c))
        return false;
    uint8_t stored[H224_MAX_ANNEXQ + 3];
    uint32_t n = 0;
    int ones = 0;
    for (;;)
    {
        uint8_t octet = 0;
        int kind = Q922_Frame_DecodeByte(&c, &ones, &octet);
        if (kind == Q922_BYTE_FLAG)
            break;
        if (kind != Q922_BYTE_DATA)
            return false;
        // Room for the frame's octets and the two FCS octets after them.
        if (n >= f->capacity + 3 + 2 || n >= H224_MAX_ANNEXQ + 1 + 2)
            return false;
        stored[n++] = octet;
    }
    if (n < 2 + 4)
        return false;
    const uint32_t body = n - 2;
    const uint16_t fcs = uint16_t(stored[body] | stored[body + 1] << 8);
    if (Q922_Frame_CalculateFCS(stored, body) != fcs)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] Q.922 frame has incorrect checksum\n");
        return false;
    }
    std::memcpy(f->buf, stored, body);
    f->size = body - 3;
    return true;
}

H224_Frame* H224_Frame_init(uint32_t client_data_size)
{
    auto* f = static_cast<H224_Frame*>(std::calloc(1, sizeof(H224_Frame)));
    if (!f)
        return nullptr;
    f->q922 = Q922_Frame_init(client_data_size + H224_HEADER_SIZE);
    if (!f->q922)
    {
        std::free(f);
        return nullptr;
    }
    Q922_Frame_SetHighOrderAddressOctet(f->q922, 0x00);
    Q922_Frame_SetLowOrderAddressOctet(f->q922, 0x61);
    Q922_Frame_SetControlFieldOctet(f->q922, 0x03);
    return f;
}

int H224_Frame_exit(H224_Frame* f)
{
    if (!f)
        return -1;
    Q922_Frame_exit(f->q922);
    std::free(f);
    return 0;
}

void H224_Frame_SetHighPriority(H224_Frame* f, bool high)
{
    Q922_Frame_SetHighOrderAddressOctet(f->q922, 0x00);
    Q922_Frame_SetLowOrderAddressOctet(f->q922, high ? 0x71 : 0x61);
}
bool H224_Frame_IsHighPriority(const H224_Frame* f) { return Q922_Frame_GetLowOrderAddressOctet(f->q922) == 0x71; }
uint16_t H224_Frame_GetDestinationTerminalAddress(const H224_Frame* f)
{
    return uint16_t(hdr(f)[0] << 8 | hdr(f)[1]);
}
void H224_Frame_SetDestinationTerminalAddress(H224_Frame* f, uint16_t a)
{
    hdr(f)[0] = uint8_t(a >> 8);
    hdr(f)[1] = uint8_t(a);
}
uint16_t H224_Frame_GetSourceTerminalAddress(const H224_Frame* f) { return uint16_t(hdr(f)[2] << 8 | hdr(f)[3]); }
void H224_Frame_SetSourceTerminalAddress(H224_Frame* f, uint16_t a)
{
    hdr(f)[2] = uint8_t(a >> 8);
    hdr(f)[3] = uint8_t(a);
}
uint8_t H224_Frame_GetClientID(const H224_Frame* f) { return hdr(f)[4] & 0x7F; }
void H224_Frame_SetClientID(H224_Frame* f, uint8_t id) { hdr(f)[4] = id & 0x7F; }
bool H224_Frame_GetBS(const H224_Frame* f) { return hdr(f)[5] & 0x80; }
void H224_Frame_SetBS(H224_Frame* f, bool v) { setBit(f, 7, v); }
bool H224_Frame_GetES(const H224_Frame* f) { return hdr(f)[5] & 0x40; }
void H224_Frame_SetES(H224_Frame* f, bool v) { setBit(f, 6, v); }
bool H224_Frame_GetC1(const H224_Frame* f) { return hdr(f)[5] & 0x20; }
void H224_Frame_SetC1(H224_Frame* f, bool v) { setBit(f, 5, v); }
bool H224_Frame_GetC0(const H224_Frame* f) { return hdr(f)[5] & 0x10; }
void H224_Frame_SetC0(H224_Frame* f, bool v) { setBit(f, 4, v); }
uint8_t H224_Frame_GetSegmentNumber(const H224_Frame* f) { return hdr(f)[5] & 0x0F; }
void H224_Frame_SetSegmentNumber(H224_Frame* f, uint8_t n) { hdr(f)[5] = uint8_t((hdr(f)[5] & 0xF0) | (n & 0x0F)); }
uint8_t* H224_Frame_GetClientDataPtr(H224_Frame* f) { return hdr(f) + H224_HEADER_SIZE; }

int H224_Frame_GetClientDataSize(const H224_Frame* f)
{
    if (!f)
        return -1;
    return int(f->q922->size) - H224_HEADER_SIZE;
}

bool H224_Frame_SetClientDataSize(H224_Frame* f, uint32_t size)
{
    return Q922_Frame_SetInformationFieldSize(f->q922, size + H224_HEADER_SIZE);
}

bool H224_Frame_Decode(H224_Frame* f, const uint8_t* data, uint32_t count)
{
    if (!Q922_Frame_DecodeAnnexQ(f->q922, data, count))
        return false;
    // The H.224 header must be there before any field of it is read.
    if (f->q922->size < H224_HEADER_SIZE)
        return false;
    uint8_t lo = Q922_Frame_GetLowOrderAddressOctet(f->q922);
    return Q922_Frame_GetHighOrderAddressOctet(f->q922) == 0x00 && (lo == 0x61 || lo == 0x71) &&
           Q922_Frame_GetControlFieldOctet(f->q922) == 0x03 && H224_Frame_GetClientID(f) <= 2;
}
