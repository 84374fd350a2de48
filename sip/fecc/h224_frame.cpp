// Q.922 and H.224 frames.
#include "h224_frame.h"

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
