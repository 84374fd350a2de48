#include "RtpH263Info.h"

#include <algorithm>
#include <cstring>

#include "com_trace.h"

namespace
{
// The variable-length codes of ITU-T H.263 for the macroblock layer. Each
// entry is a mask and a code compared with the next 16 bits of the stream
// (most significant bit first), the values the code stands for, and its
// length in bits.

// MCBPC of I pictures: 1, 001, 010, 011, 0001, 0000 01, 0000 10, 0000 11.
const uint16_t MCBPC_I_MASK[8] = {
    0x8000, 0xE000, 0xE000, 0xE000, 0xF000, 0xFC00, 0xFC00, 0xFC00,
};

const uint16_t MCBPC_I_CODE[8] = {
    0x8000, 0x2000, 0x4000, 0x6000, 0x1000, 0x0400, 0x0800, 0x0C00,
};

const uint8_t MCBPC_I_CBPC[8] = {
    0, 1, 2, 3, 0, 1, 2, 3,
};

const uint8_t MCBPC_I_MBTYPE[8] = {
    3, 3, 3, 3, 4, 4, 4, 4,
};

const uint8_t MCBPC_I_SIZE[8] = {
    1, 3, 3, 3, 4, 6, 6, 6,
};

// MCBPC of P pictures: types 0 (INTER) to 4 (INTRA+Q) with CBPC 0 to 3 each,
// the stuffing code (type 6), then type 5 (INTER4V+Q).
const uint16_t MCBPC_P_MASK[25] = {
    0x8000, 0xF000, 0xF000, 0xFC00, 0xE000, 0xFE00, 0xFE00, 0xFF80,
    0xE000, 0xFE00, 0xFE00, 0xFF00, 0xF800, 0xFF00, 0xFF00, 0xFE00,
    0xFC00, 0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFFE0, 0xFFF8, 0xFFF8,
    0xFFF8,
};

const uint16_t MCBPC_P_CODE[25] = {
    0x8000, 0x3000, 0x2000, 0x1400, 0x6000, 0x0E00, 0x0C00, 0x0280,
    0x4000, 0x0A00, 0x0800, 0x0500, 0x1800, 0x0400, 0x0300, 0x0600,
    0x1000, 0x0200, 0x0180, 0x0100, 0x0080, 0x0040, 0x0060, 0x0070,
    0x0078,
};

const uint8_t MCBPC_P_CBPC[25] = {
    0, 1, 2, 3, 0, 1, 2, 3,
    0, 1, 2, 3, 0, 1, 2, 3,
    0, 1, 2, 3, 0, 0, 1, 2,
    3,
};

const uint8_t MCBPC_P_MBTYPE[25] = {
    0, 0, 0, 0, 1, 1, 1, 1,
    2, 2, 2, 2, 3, 3, 3, 3,
    4, 4, 4, 4, 6, 5, 5, 5,
    5,
};

const uint8_t MCBPC_P_SIZE[25] = {
    1, 4, 4, 6, 3, 7, 7, 9,
    3, 7, 7, 8, 5, 8, 8, 7,
    6, 9, 9, 9, 9, 11, 13, 13,
    13,
};

// CBPY: the coded flags of the four luminance blocks as for intra macroblocks
// (entry i: flags i).
const uint16_t CBPY_MASK[16] = {
    0xF000, 0xF800, 0xF800, 0xF000, 0xF800, 0xF000, 0xFC00, 0xF000,
    0xF800, 0xFC00, 0xF000, 0xF000, 0xF000, 0xF000, 0xF000, 0xC000,
};

const uint16_t CBPY_CODE[16] = {
    0x3000, 0x2800, 0x2000, 0x9000, 0x1800, 0x7000, 0x0800, 0xB000,
    0x1000, 0x0C00, 0x5000, 0xA000, 0x4000, 0x8000, 0x6000, 0xC000,
};

const uint8_t CBPY_CBPY[16] = {
    0, 1, 2, 3, 4, 5, 6, 7,
    8, 9, 10, 11, 12, 13, 14, 15,
};

const uint8_t CBPY_SIZE[16] = {
    4, 5, 5, 4, 5, 4, 6, 4,
    5, 6, 4, 4, 4, 4, 4, 2,
};

// MVD: entry i stands for the difference i - 32 in half-pel units; the
// sign bit (1 negative) is part of the code.
const uint16_t MVD_MASK[64] = {
    0xFFF8, 0xFFF8, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0,
    0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0,
    0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFC0, 0xFFC0,
    0xFFC0, 0xFF00, 0xFF00, 0xFF00, 0xFE00, 0xF800, 0xF000, 0xE000,
    0x8000, 0xE000, 0xF000, 0xF800, 0xFE00, 0xFF00, 0xFF00, 0xFF00,
    0xFFC0, 0xFFC0, 0xFFC0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0,
    0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0,
    0xFFE0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF8,
};

const uint16_t MVD_CODE[64] = {
    0x0028, 0x0038, 0x0050, 0x0070, 0x0090, 0x00B0, 0x00D0, 0x00F0,
    0x0120, 0x0160, 0x01A0, 0x01E0, 0x0220, 0x0260, 0x02A0, 0x02E0,
    0x0320, 0x0360, 0x03A0, 0x03E0, 0x0420, 0x0460, 0x04C0, 0x0540,
    0x05C0, 0x0700, 0x0900, 0x0B00, 0x0E00, 0x1800, 0x3000, 0x6000,
    0x8000, 0x4000, 0x2000, 0x1000, 0x0C00, 0x0A00, 0x0800, 0x0600,
    0x0580, 0x0500, 0x0480, 0x0440, 0x0400, 0x03C0, 0x0380, 0x0340,
    0x0300, 0x02C0, 0x0280, 0x0240, 0x0200, 0x01C0, 0x0180, 0x0140,
    0x0100, 0x00E0, 0x00C0, 0x00A0, 0x0080, 0x0060, 0x0040, 0x0030,
};

const uint8_t MVD_SIZE[64] = {
    13, 13, 12, 12, 12, 12, 12, 12,
    11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 10, 10,
    10, 8, 8, 8, 7, 5, 4, 3,
    1, 3, 4, 5, 7, 8, 8, 8,
    10, 10, 10, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11,
    11, 12, 12, 12, 12, 12, 12, 13,
};

// TCOEF: entries 0-57 LAST 0, 58-101 LAST 1, 102 ESCAPE. The mask leaves out
// the sign bit; the size counts it (ESCAPE: its 7 bits).
const uint16_t TCOEF_MASK[103] = {
    0xC000, 0xF000, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFF80, 0xFFC0,
    0xFFC0, 0xFFE0, 0xFFE0, 0xFFE0, 0xE000, 0xFC00, 0xFF00, 0xFFC0,
    0xFFE0, 0xFFF0, 0xF000, 0xFF00, 0xFFC0, 0xFFF0, 0xF800, 0xFF80,
    0xFFC0, 0xF800, 0xFF80, 0xFFF0, 0xF800, 0xFFC0, 0xFFF0, 0xFC00,
    0xFFC0, 0xFFF0, 0xFC00, 0xFFC0, 0xFC00, 0xFFC0, 0xFC00, 0xFFC0,
    0xFE00, 0xFFF0, 0xFE00, 0xFE00, 0xFF00, 0xFF00, 0xFF80, 0xFF80,
    0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFFE0, 0xFFE0,
    0xFFF0, 0xFFF0, 0xF000, 0xFF80, 0xFFE0, 0xFC00, 0xFFE0, 0xFC00,
    0xFC00, 0xFC00, 0xFE00, 0xFE00, 0xFE00, 0xFE00, 0xFF00, 0xFF00,
    0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF80, 0xFF80,
    0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFF80, 0xFFC0, 0xFFC0,
    0xFFC0, 0xFFC0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFE0, 0xFFF0, 0xFFF0,
    0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFFF0, 0xFE00,
};

const uint16_t TCOEF_CODE[103] = {
    0x8000, 0xF000, 0x5400, 0x2E00, 0x1F00, 0x1280, 0x1200, 0x0840,
    0x0800, 0x00E0, 0x00C0, 0x0400, 0xC000, 0x5000, 0x1E00, 0x03C0,
    0x0420, 0x0500, 0xE000, 0x1D00, 0x0380, 0x0510, 0x6800, 0x1180,
    0x0340, 0x6000, 0x1100, 0x0520, 0x5800, 0x0300, 0x0530, 0x4C00,
    0x02C0, 0x0540, 0x4800, 0x0280, 0x4400, 0x0240, 0x4000, 0x0200,
    0x2C00, 0x0550, 0x2A00, 0x2800, 0x1C00, 0x1B00, 0x1080, 0x1000,
    0x0F80, 0x0F00, 0x0E80, 0x0E00, 0x0D80, 0x0D00, 0x0440, 0x0460,
    0x0560, 0x0570, 0x7000, 0x0C80, 0x00A0, 0x3C00, 0x0080, 0x3800,
    0x3400, 0x3000, 0x2600, 0x2400, 0x2200, 0x2000, 0x1A00, 0x1900,
    0x1800, 0x1700, 0x1600, 0x1500, 0x1400, 0x1300, 0x0C00, 0x0B80,
    0x0B00, 0x0A80, 0x0A00, 0x0980, 0x0900, 0x0880, 0x01C0, 0x0180,
    0x0140, 0x0100, 0x0480, 0x04A0, 0x04C0, 0x04E0, 0x0580, 0x0590,
    0x05A0, 0x05B0, 0x05C0, 0x05D0, 0x05E0, 0x05F0, 0x0600,
};

const uint8_t TCOEF_LAST[103] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 0,
};

const uint8_t TCOEF_SIZE[103] = {
    3, 5, 7, 8, 9, 10, 10, 11, 11, 12, 12, 12, 4, 7, 9, 11,
    12, 13, 5, 9, 11, 13, 6, 10, 11, 6, 10, 13, 6, 11, 13, 7,
    11, 13, 7, 11, 7, 11, 7, 11, 8, 13, 8, 8, 9, 9, 10, 10,
    10, 10, 10, 10, 10, 10, 12, 12, 13, 13, 5, 10, 12, 7, 12, 7,
    7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10,
    10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13,
    13, 13, 13, 13, 13, 13, 7,
};

// MCBPC stuffing (0000 0000 1), matched before the tables.
constexpr uint16_t kStuffingMask = 0xFF80;
constexpr uint16_t kStuffingCode = 0x0080;
constexpr int kStuffingSize = 9;
constexpr int kTcoefEscape = 102;
constexpr int kEscapeSize = 22; // ESCAPE, LAST, RUN (6), LEVEL (8)

// Macroblocks per GOB and per picture of the standard source formats.
bool StandardMbs(int fmt, uint16_t& perGob, uint16_t& total)
{
    static const uint16_t kPerGob[6] = {0, 8, 11, 22, 88, 352};
    static const uint16_t kTotal[6] = {0, 48, 99, 396, 1584, 6336};
    if (fmt < 1 || fmt > 5)
        return false;
    perGob = kPerGob[fmt];
    total = kTotal[fmt];
    return true;
}
} // namespace

int H263Info::CalculateMBOffset(uint8_t g) const
{
    if (g > numOfGOBs || g > kMaxGobs)
        return -1;
    int offset = 0;
    for (uint8_t i = 0; i < g && i < kMaxGobs; ++i)
        offset += ptrNumOfMBs[i];
    return offset;
}

void H263StreamFrameSizeGetter::GetH263FrameSize(const uint8_t* data, uint16_t& width, uint16_t& height)
{
    static const uint16_t kSizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    const int fmt = (data[4] >> 2) & 7;
    if (fmt >= 1 && fmt <= 5)
    {
        width = kSizes[fmt][0];
        height = kSizes[fmt][1];
        return;
    }
    if (fmt != 7)
        return;
    const int ufep = ((data[4] & 3) << 1) | (data[5] >> 7);
    if (ufep != 1)
        return;
    const int code = (data[5] >> 4) & 7;
    if (code >= 1 && code <= 5)
    {
        width = kSizes[code][0];
        height = kSizes[code][1];
    }
    else if (code == 6)
    {
        const int pwi = ((data[9] << 2) & 0x1ff) | (data[10] >> 6);
        const int phi = ((data[10] << 4) & 0x1ff) | (data[11] >> 4);
        width = static_cast<uint16_t>((pwi + 1) * 4);
        height = static_cast<uint16_t>(phi * 4);
    }
}

void H263Information::Reset()
{
    const uint16_t total = _info.totalNumOfMBs;
    _info = H263Info{};
    _info.totalNumOfMBs = total;
    std::fill(_infoMB.ptrBuffer.begin(), _infoMB.ptrBuffer.end(), 0u);
    std::fill(_infoMB.ptrBuffHMV.begin(), _infoMB.ptrBuffHMV.end(), 0);
    std::fill(_infoMB.ptrBuffVMV.begin(), _infoMB.ptrBuffVMV.end(), 0);
    _ptrData = nullptr;
    _bitCnt = 0;
    _available = 0;
}

int H263Information::GetInfo(const uint8_t* data, uint32_t len, const H263Info*& info)
{
    if (data == nullptr || len <= 7)
        return -1;
    if (FindInfo(data, len) != 0)
    {
        Reset();
        return -1;
    }
    info = &_info;
    return 0;
}

int H263Information::FindInfo(const uint8_t* data, uint32_t len)
{
    // The extended PTYPE's size needs bytes 9 to 11; 12 bytes are read at most.
    if (len < 12 || data[0] != 0 || data[1] != 0 || (data[2] & 0xFC) != 0x80)
        return -1;
    _info.uiH263PTypeFmt = (data[4] >> 2) & 7;
    _info.fType = (data[4] >> 1) & 1;
    _info.codecBits = static_cast<uint8_t>(((data[4] & 3) << 2) | (data[5] >> 6));
    _info.pQuant = data[5] & 0x1f;
    _info.cpmBit = (data[6] >> 7) & 1; // bit 48
    if (FindGOBs(data, len) != 0)
        return -1;
    return SetNumOfMBs(data) == 0 ? 0 : -1;
}

int H263Information::FindGOBs(const uint8_t* data, uint32_t len)
{
    uint8_t n = 1;
    _info.ptrGOBbuffer[0] = 0;
    _info.ptrGOBbufferSBit[0] = 0;
    _info.ptrGroupNum[0] = 0;
    auto record = [&](uint32_t at, uint8_t sbit, uint8_t gn) {
        if (n >= H263Info::kMaxGobs)
            return false;
        _info.ptrGOBbuffer[n] = at;
        _info.ptrGOBbufferSBit[n] = sbit;
        _info.ptrGroupNum[n] = gn;
        ++n;
        return true;
    };
    for (uint32_t i = 3; i + 2 < len; ++i)
    {
        if (data[i] != 0)
            continue;
        const uint8_t a = data[i + 1];
        const uint8_t b = data[i - 1];
        const uint8_t c = data[i + 2];
        if (a != 0)
        {
            int d = 0;
            uint8_t gn = 0;
            if ((b & 0x7f) == 0 && a >= 64 && a <= 127)
            {
                d = 1;
                gn = (a >> 1) & 0x1f;
            }
            else if ((b & 0x3f) == 0 && a >= 32 && a <= 63)
            {
                d = 2;
                gn = a & 0x1f;
            }
            else if ((b & 0x1f) == 0 && a >= 16 && a <= 31)
            {
                d = 3;
                gn = static_cast<uint8_t>(((a << 1) & 0x1f) | (c >> 7));
            }
            else if ((b & 0x0f) == 0 && a >= 8 && a <= 15)
            {
                d = 4;
                gn = static_cast<uint8_t>(((a << 2) & 0x1f) | (c >> 6));
            }
            else if ((b & 7) == 0 && a >= 4 && a <= 7)
            {
                d = 5;
                gn = static_cast<uint8_t>(((a << 3) & 0x1f) | (c >> 5));
            }
            else if ((b & 3) == 0 && a >= 2 && a <= 3)
            {
                d = 6;
                gn = static_cast<uint8_t>(((a << 4) & 0x1f) | (c >> 4));
            }
            else if ((b & 1) == 0 && a == 1)
            {
                d = 7;
                gn = static_cast<uint8_t>(c >> 3);
            }
            if (d != 0 && !record(i - 1, static_cast<uint8_t>(d), gn))
                return -1;
        }
        else if (c & 0x80)
        {
            if (!record(i, 0, static_cast<uint8_t>((c >> 2) & 0x1f)))
                return -1;
        }
    }
    _info.numOfGOBs = n;
    _info.ptrGOBbuffer[n] = len;
    _info.ptrGOBbufferSBit[n] = 0;
    return 0;
}

int H263Information::SetNumOfMBs(const uint8_t* data)
{
    uint16_t perGob = 0;
    uint16_t total = 0;
    if (_info.uiH263PTypeFmt == 7)
    {
        uint16_t w = 0, h = 0;
        // FindInfo made sure 12 bytes are there.
        H263StreamFrameSizeGetter::GetH263FrameSize(data, w, h);
        if (w == 0 || h == 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "packeting, " << "SetNumOfMBs" << ", get frame size failed");
            return -1;
        }
        perGob = static_cast<uint16_t>(w / 16);
        total = static_cast<uint16_t>(w * ((h + 15) / 16) * 16 / 256);
    }
    else if (!StandardMbs(_info.uiH263PTypeFmt, perGob, total))
    {
        return -1;
    }
    _info.totalNumOfMBs = total;
    uint32_t sum = 0;
    for (uint8_t g = 0; g + 1 < _info.numOfGOBs; ++g)
    {
        const int diff = static_cast<int>(_info.ptrGroupNum[g + 1]) - _info.ptrGroupNum[g];
        if (diff <= 0)
            return -1;
        _info.ptrNumOfMBs[g] = static_cast<uint16_t>(diff * perGob);
        sum += _info.ptrNumOfMBs[g];
        if (sum >= total)
            return -1;
    }
    _info.ptrNumOfMBs[_info.numOfGOBs - 1] = static_cast<uint16_t>(total - sum);
    return 0;
}

bool H263Information::IsBitOne(uint32_t pos) const
{
    const uint32_t byte = pos >> 3;
    if (byte >= _available)
        return false;
    return ((_ptrData[byte] >> (7 - (pos & 7))) & 1) != 0;
}

uint32_t H263Information::Peek(uint32_t pos, int bits) const
{
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i)
        v = (v << 1) | (IsBitOne(pos + static_cast<uint32_t>(i)) ? 1u : 0u);
    return v;
}

void H263Information::ByteAlignData(int k)
{
    const uint32_t byte = _bitCnt >> 3;
    const int shift = static_cast<int>(_bitCnt & 7);
    for (int i = 0; i < k && i < kWindowBytes; ++i)
    {
        const uint32_t at = byte + static_cast<uint32_t>(i);
        const uint8_t hi = at < _available ? _ptrData[at] : 0;
        const uint8_t lo = at + 1 < _available ? _ptrData[at + 1] : 0;
        _dataShifted[i] = static_cast<uint8_t>(shift == 0 ? hi : (hi << shift) | (lo >> (8 - shift)));
    }
}

int H263Information::MatchCode(const uint16_t* mask, const uint16_t* code, int entries)
{
    ByteAlignData(2);
    const uint16_t window = static_cast<uint16_t>((_dataShifted[0] << 8) | _dataShifted[1]);
    for (int i = 0; i < entries; ++i)
        if ((window & mask[i]) == code[i])
            return i;
    return -1;
}

int H263Information::GetMBInfo(const uint8_t* data, uint32_t len, uint8_t g, const H263MBInfo*& mbinfo)
{
    if (data == nullptr || g >= _info.numOfGOBs || _info.totalNumOfMBs == 0 ||
        len != _info.ptrGOBbuffer[_info.numOfGOBs])
        return -1;
    if (_infoMB.bufferSize < _info.totalNumOfMBs)
    {
        _infoMB.bufferSize = _info.totalNumOfMBs;
        _infoMB.ptrBuffer.assign(_infoMB.bufferSize, 0);
        _infoMB.ptrBuffHMV.assign(_infoMB.bufferSize, 0);
        _infoMB.ptrBuffVMV.assign(_infoMB.bufferSize, 0);
    }
    const int offset = _info.CalculateMBOffset(g);
    if (offset < 0 || offset + _info.ptrNumOfMBs[g] > static_cast<int>(_infoMB.bufferSize))
        return -1;
    if (_infoMB.ptrBuffer[offset] == 0 && FindMBs(data, g, len) != 0)
    {
        Reset();
        return -1;
    }
    mbinfo = &_infoMB;
    return 0;
}

int H263Information::FindMBs(const uint8_t* data, uint8_t g, uint32_t len)
{
    // Every index below comes from the picture: a group outside the table, a
    // group without macroblocks or one that starts past the data is refused
    // before anything is written.
    if (g >= H263Info::kMaxGobs || _info.ptrNumOfMBs[g] == 0 || _info.ptrGOBbuffer[g] >= len)
        return -1;
    {
        const int first = _info.CalculateMBOffset(g);
        if (first < 0 || first + _info.ptrNumOfMBs[g] > static_cast<int>(_infoMB.bufferSize))
            return -1;
    }
    const uint32_t start = _info.ptrGOBbuffer[g];
    const uint8_t sbit = _info.ptrGOBbufferSBit[g];
    _ptrData = data + start;
    _available = len - start;
    const uint32_t less = sbit != 0 ? 8 : 0;
    _bitCnt = sbit;
    if (g > 0)
    {
        _bitCnt += 24 + (_info.cpmBit ? 2 : 0);
        _info.ptrGQuant[g] = static_cast<uint8_t>(Peek(_bitCnt, 5));
        _bitCnt += 5;
    }
    else
    {
        _bitCnt = 49 + (_info.cpmBit ? 2 : 0);
        if (IsBitOne(_bitCnt++))
        {
            _bitCnt += 8;
            if (IsBitOne(_bitCnt++))
                _bitCnt += 9;
        }
    }
    const bool inter = _info.fType == 1;
    const int offset = _info.CalculateMBOffset(g);
    const uint32_t endLimit = _available * 8;
    for (uint16_t m = 0; m < _info.ptrNumOfMBs[g];)
    {
        if (_bitCnt >= endLimit)
            return -1;
        const int idx = offset + m;
        _infoMB.ptrBuffHMV[idx] = 0;
        _infoMB.ptrBuffVMV[idx] = 0;
        bool coded = true;
        if (inter)
            coded = !IsBitOne(_bitCnt++);
        if (coded)
        {
            // Stuffing belongs to no macroblock: skip it and read this one again.
            ByteAlignData(2);
            if ((((_dataShifted[0] << 8) | _dataShifted[1]) & kStuffingMask) == kStuffingCode)
            {
                _bitCnt += kStuffingSize;
                continue;
            }
            int type = 0;
            int cbpc = 0;
            if (inter)
            {
                const int e = MatchCode(MCBPC_P_MASK, MCBPC_P_CODE, 25);
                if (e < 0)
                    return -1;
                type = MCBPC_P_MBTYPE[e];
                cbpc = MCBPC_P_CBPC[e];
                _bitCnt += MCBPC_P_SIZE[e];
            }
            else
            {
                const int e = MatchCode(MCBPC_I_MASK, MCBPC_I_CODE, 8);
                if (e < 0)
                    return -1;
                type = MCBPC_I_MBTYPE[e];
                cbpc = MCBPC_I_CBPC[e];
                _bitCnt += MCBPC_I_SIZE[e];
            }
            const int y = MatchCode(CBPY_MASK, CBPY_CODE, 16);
            if (y < 0)
                return -1;
            _bitCnt += CBPY_SIZE[y];
            int luma = CBPY_CBPY[y];
            if (type == 0 || type == 1)
                luma ^= 0xF;
            if (type == 1 || type == 4)
                _bitCnt += 2; // DQUANT
            if (inter && (type == 0 || type == 1 || type == 2 || type == 5))
            {
                for (int k = 0; k < 2; ++k)
                {
                    const int e = MatchCode(MVD_MASK, MVD_CODE, 64);
                    if (e < 0)
                        return -1;
                    _bitCnt += MVD_SIZE[e];
                    (k == 0 ? _infoMB.ptrBuffHMV : _infoMB.ptrBuffVMV)[idx] = static_cast<int8_t>(e - 32);
                }
            }
            const int blocks[6] = {luma & 8, luma & 4, luma & 2, luma & 1, cbpc & 2, cbpc & 1};
            for (int b = 0; b < 6; ++b)
            {
                if (type == 3 || type == 4)
                    _bitCnt += 8; // INTRADC
                if (blocks[b] == 0)
                    continue;
                for (;;)
                {
                    if (_bitCnt >= endLimit)
                        return -1;
                    const int e = MatchCode(TCOEF_MASK, TCOEF_CODE, 103);
                    if (e < 0)
                        return -1;
                    bool last = TCOEF_LAST[e] != 0;
                    if (e == kTcoefEscape)
                    {
                        last = IsBitOne(_bitCnt + 7);
                        _bitCnt += kEscapeSize;
                    }
                    else
                    {
                        _bitCnt += TCOEF_SIZE[e];
                    }
                    if (last)
                        break;
                }
            }
        }
        if (_bitCnt > endLimit)
            return -1;
        _infoMB.ptrBuffer[idx] = _bitCnt - less;
        ++m;
    }
    const int lastIdx = offset + _info.ptrNumOfMBs[g] - 1;
    const uint32_t p = (_bitCnt + 7) / 8;
    if (g + 1 < _info.numOfGOBs)
    {
        if (p + 2 < _available && _ptrData[p] == 0 && _ptrData[p + 1] == 0 && (_ptrData[p + 2] & 0x80))
            _infoMB.ptrBuffer[lastIdx] = p * 8 - less;
        else if (Peek(_bitCnt, 17) != 1)
            return -1;
    }
    else
    {
        const uint32_t r = _available;
        if (p != r && p + 2 != r && p + 3 != r)
            return -1;
        _infoMB.ptrBuffer[lastIdx] = r * 8 - less;
    }
    return 0;
}
