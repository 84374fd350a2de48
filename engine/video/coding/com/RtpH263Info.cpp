#include "RtpH263Info.h"

#include <algorithm>
#include <cstring>

#include "com_trace.h"

namespace
{
// One variable-length code: its bits as text (as the standard prints them)
// and the values it stands for.
struct VlcText
{
    const char* bits;
    int v1;
    int v2;
};

struct Vlc
{
    uint32_t code = 0;
    int len = 0;
    int v1 = 0;
    int v2 = 0;
};

template <size_t N> std::vector<Vlc> Build(const VlcText (&t)[N])
{
    std::vector<Vlc> out;
    for (const VlcText& e : t)
    {
        Vlc v;
        for (const char* c = e.bits; *c != '\0'; ++c)
        {
            if (*c == ' ')
                continue;
            v.code = (v.code << 1) | static_cast<uint32_t>(*c - '0');
            ++v.len;
        }
        v.v1 = e.v1;
        v.v2 = e.v2;
        out.push_back(v);
    }
    return out;
}

// MCBPC of I pictures: (macroblock type, CBPC). Stuffing is type 6.
const VlcText kMcbpcI[] = {
    {"1", 3, 0},       {"001", 3, 1},     {"010", 3, 2},     {"011", 3, 3},         {"0001", 4, 0},
    {"0000 01", 4, 1}, {"0000 10", 4, 2}, {"0000 11", 4, 3}, {"0000 0000 1", 6, 0},
};
// MCBPC of P pictures.
const VlcText kMcbpcP[] = {
    {"1", 0, 0},           {"0011", 0, 1},           {"0010", 0, 2},           {"0001 01", 0, 3},
    {"011", 1, 0},         {"0000 111", 1, 1},       {"0000 110", 1, 2},       {"0000 0010 1", 1, 3},
    {"010", 2, 0},         {"0000 101", 2, 1},       {"0000 100", 2, 2},       {"0000 0101", 2, 3},
    {"0001 1", 3, 0},      {"0000 0100", 3, 1},      {"0000 0011", 3, 2},      {"0000 011", 3, 3},
    {"0001 00", 4, 0},     {"0000 0010 0", 4, 1},    {"0000 0001 1", 4, 2},    {"0000 0001 0", 4, 3},
    {"0000 0000 1", 6, 0}, {"0000 0000 010", 5, 0},  {"0000 0000 0110 0", 5, 1}, {"0000 0000 0111 0", 5, 2},
    {"0000 0000 0111 1", 5, 3},
};
// CBPY with the coded flags of the four luminance blocks of an intra macroblock.
const VlcText kCbpy[] = {
    {"0011", 0, 0},  {"0010 1", 1, 0}, {"0010 0", 2, 0}, {"1001", 3, 0},    {"0001 1", 4, 0}, {"0111", 5, 0},
    {"0000 10", 6, 0}, {"1011", 7, 0}, {"0001 0", 8, 0}, {"0000 11", 9, 0}, {"0101", 10, 0},  {"1010", 11, 0},
    {"0100", 12, 0}, {"1000", 13, 0},  {"0110", 14, 0},  {"11", 15, 0},
};
// MVD magnitude in half-pel units; a sign bit follows every code but 0.
const VlcText kMvd[] = {
    {"1", 0, 0},              {"01", 1, 0},             {"001", 2, 0},            {"0001", 3, 0},
    {"0000 11", 4, 0},        {"0000 101", 5, 0},       {"0000 100", 6, 0},       {"0000 011", 7, 0},
    {"0000 0101 1", 8, 0},    {"0000 0101 0", 9, 0},    {"0000 0100 1", 10, 0},   {"0000 0100 01", 11, 0},
    {"0000 0100 00", 12, 0},  {"0000 0011 11", 13, 0},  {"0000 0011 10", 14, 0},  {"0000 0011 01", 15, 0},
    {"0000 0011 00", 16, 0},  {"0000 0010 11", 17, 0},  {"0000 0010 10", 18, 0},  {"0000 0010 01", 19, 0},
    {"0000 0010 00", 20, 0},  {"0000 0001 11", 21, 0},  {"0000 0001 10", 22, 0},  {"0000 0001 01", 23, 0},
    {"0000 0001 00", 24, 0},  {"0000 0000 111", 25, 0}, {"0000 0000 110", 26, 0}, {"0000 0000 101", 27, 0},
    {"0000 0000 100", 28, 0}, {"0000 0000 011", 29, 0}, {"0000 0000 010", 30, 0}, {"0000 0000 0011", 31, 0},
    {"0000 0000 0010", 32, 0},
};
// TCOEF without its sign bit: (LAST, run); entry 102 is ESCAPE (LAST -1).
const VlcText kTcoef[] = {
    {"10", 0, 0},            {"1111", 0, 0},          {"0101 01", 0, 0},       {"0010 111", 0, 0},
    {"0001 1111", 0, 0},     {"0001 0010 1", 0, 0},   {"0001 0010 0", 0, 0},   {"0000 1000 01", 0, 0},
    {"0000 1000 00", 0, 0},  {"0000 0000 111", 0, 0}, {"0000 0000 110", 0, 0}, {"0000 0100 000", 0, 0},
    {"110", 0, 1},           {"0101 00", 0, 1},       {"0001 1110", 0, 1},     {"0000 0011 11", 0, 1},
    {"0000 0100 001", 0, 1}, {"0000 0101 0000", 0, 1}, {"1110", 0, 2},         {"0001 1101", 0, 2},
    {"0000 0011 10", 0, 2},  {"0000 0101 0001", 0, 2}, {"0110 1", 0, 3},       {"0001 0001 1", 0, 3},
    {"0000 0011 01", 0, 3},  {"0110 0", 0, 4},        {"0001 0001 0", 0, 4},   {"0000 0101 0010", 0, 4},
    {"0101 1", 0, 5},        {"0000 0011 00", 0, 5},  {"0000 0101 0011", 0, 5}, {"0100 11", 0, 6},
    {"0000 0010 11", 0, 6},  {"0000 0101 0100", 0, 6}, {"0100 10", 0, 7},      {"0000 0010 10", 0, 7},
    {"0100 01", 0, 8},       {"0000 0010 01", 0, 8},  {"0100 00", 0, 9},       {"0000 0010 00", 0, 9},
    {"0010 110", 0, 10},     {"0000 0101 0101", 0, 10}, {"0010 101", 0, 11},   {"0010 100", 0, 12},
    {"0001 1100", 0, 13},    {"0001 1011", 0, 14},    {"0001 0000 1", 0, 15},  {"0001 0000 0", 0, 16},
    {"0000 1111 1", 0, 17},  {"0000 1111 0", 0, 18},  {"0000 1110 1", 0, 19},  {"0000 1110 0", 0, 20},
    {"0000 1101 1", 0, 21},  {"0000 1101 0", 0, 22},  {"0000 0100 010", 0, 23}, {"0000 0100 011", 0, 24},
    {"0000 0101 0110", 0, 25}, {"0000 0101 0111", 0, 26},
    {"0111", 1, 0},          {"0000 1100 1", 1, 0},   {"0000 0000 101", 1, 0}, {"0011 11", 1, 1},
    {"0000 0000 100", 1, 1}, {"0011 10", 1, 2},       {"0011 01", 1, 3},       {"0011 00", 1, 4},
    {"0010 011", 1, 5},      {"0010 010", 1, 6},      {"0010 001", 1, 7},      {"0010 000", 1, 8},
    {"0001 1010", 1, 9},     {"0001 1001", 1, 10},    {"0001 1000", 1, 11},    {"0001 0111", 1, 12},
    {"0001 0110", 1, 13},    {"0001 0101", 1, 14},    {"0001 0100", 1, 15},    {"0001 0011", 1, 16},
    {"0000 1100 0", 1, 17},  {"0000 1011 1", 1, 18},  {"0000 1011 0", 1, 19},  {"0000 1010 1", 1, 20},
    {"0000 1010 0", 1, 21},  {"0000 1001 1", 1, 22},  {"0000 1001 0", 1, 23},  {"0000 1000 1", 1, 24},
    {"0000 0001 11", 1, 25}, {"0000 0001 10", 1, 26}, {"0000 0001 01", 1, 27}, {"0000 0001 00", 1, 28},
    {"0000 0100 100", 1, 29}, {"0000 0100 101", 1, 30}, {"0000 0100 110", 1, 31}, {"0000 0100 111", 1, 32},
    {"0000 0101 1000", 1, 33}, {"0000 0101 1001", 1, 34}, {"0000 0101 1010", 1, 35}, {"0000 0101 1011", 1, 36},
    {"0000 0101 1100", 1, 37}, {"0000 0101 1101", 1, 38}, {"0000 0101 1110", 1, 39}, {"0000 0101 1111", 1, 40},
    {"0000 011", -1, 0},
};

const std::vector<Vlc>& McbpcI()
{
    static const std::vector<Vlc> t = Build(kMcbpcI);
    return t;
}
const std::vector<Vlc>& McbpcP()
{
    static const std::vector<Vlc> t = Build(kMcbpcP);
    return t;
}
const std::vector<Vlc>& Cbpy()
{
    static const std::vector<Vlc> t = Build(kCbpy);
    return t;
}
const std::vector<Vlc>& Mvd()
{
    static const std::vector<Vlc> t = Build(kMvd);
    return t;
}
const std::vector<Vlc>& Tcoef()
{
    static const std::vector<Vlc> t = Build(kTcoef);
    return t;
}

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

namespace
{
// The entry whose code starts the bits at pos, or null.
template <class Reader> const Vlc* Match(const std::vector<Vlc>& table, const Reader& read, uint32_t pos)
{
    const uint32_t window = read(pos, 16);
    for (const Vlc& v : table)
        if ((window >> (16 - v.len)) == v.code)
            return &v;
    return nullptr;
}
} // namespace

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
    const uint32_t start = _info.ptrGOBbuffer[g];
    const uint8_t sbit = _info.ptrGOBbufferSBit[g];
    _ptrData = data + start;
    _available = len - start;
    const uint32_t less = sbit != 0 ? 8 : 0;
    uint32_t pos = sbit;
    if (g > 0)
    {
        pos += 24 + (_info.cpmBit ? 2 : 0);
        _info.ptrGQuant[g] = static_cast<uint8_t>(Peek(pos, 5));
        pos += 5;
    }
    else
    {
        pos = 49 + (_info.cpmBit ? 2 : 0);
        if (IsBitOne(pos++))
        {
            pos += 8;
            if (IsBitOne(pos++))
                pos += 9;
        }
    }
    auto read = [this](uint32_t p, int bits) { return Peek(p, bits); };
    const bool inter = _info.fType == 1;
    const int offset = _info.CalculateMBOffset(g);
    const uint32_t endLimit = _available * 8;
    for (uint16_t m = 0; m < _info.ptrNumOfMBs[g]; ++m)
    {
        const int idx = offset + m;
        _infoMB.ptrBuffHMV[idx] = 0;
        _infoMB.ptrBuffVMV[idx] = 0;
        bool coded = true;
        if (inter)
            coded = !IsBitOne(pos++);
        if (coded)
        {
            const Vlc* mcbpc = Match(inter ? McbpcP() : McbpcI(), read, pos);
            if (mcbpc == nullptr)
                return -1;
            pos += mcbpc->len;
            const int type = mcbpc->v1;
            const int cbpc = mcbpc->v2;
            const Vlc* cbpy = Match(Cbpy(), read, pos);
            if (cbpy == nullptr)
                return -1;
            pos += cbpy->len;
            int luma = cbpy->v1;
            if (type == 0 || type == 1)
                luma ^= 0xF;
            if (type == 1 || type == 4)
                pos += 2;
            if (inter && (type == 0 || type == 1 || type == 2 || type == 5))
            {
                for (int k = 0; k < 2; ++k)
                {
                    const Vlc* mvd = Match(Mvd(), read, pos);
                    if (mvd == nullptr)
                        return -1;
                    pos += mvd->len;
                    int value = mvd->v1;
                    if (value != 0)
                        value = IsBitOne(pos++) ? -value : value;
                    (k == 0 ? _infoMB.ptrBuffHMV : _infoMB.ptrBuffVMV)[idx] = static_cast<int8_t>(value);
                }
            }
            const int blocks[6] = {luma & 8, luma & 4, luma & 2, luma & 1, cbpc & 2, cbpc & 1};
            for (int b = 0; b < 6; ++b)
            {
                if (type == 3 || type == 4)
                    pos += 8; // INTRADC
                if (blocks[b] == 0)
                    continue;
                for (;;)
                {
                    if (pos >= endLimit)
                        return -1;
                    const Vlc* t = Match(Tcoef(), read, pos);
                    if (t == nullptr)
                        return -1;
                    if (t->v1 < 0)
                    {
                        const bool last = IsBitOne(pos + 7);
                        pos += 22;
                        if (last)
                            break;
                        continue;
                    }
                    pos += t->len + 1; // the sign bit
                    if (t->v1 == 1)
                        break;
                }
            }
        }
        if (pos > endLimit)
            return -1;
        _infoMB.ptrBuffer[idx] = pos - less;
    }
    const int lastIdx = offset + _info.ptrNumOfMBs[g] - 1;
    const uint32_t p = (pos + 7) / 8;
    if (g + 1 < _info.numOfGOBs)
    {
        if (p + 2 < _available && _ptrData[p] == 0 && _ptrData[p + 1] == 0 && (_ptrData[p + 2] & 0x80))
            _infoMB.ptrBuffer[lastIdx] = p * 8 - less;
        else if (Peek(pos, 17) != 1)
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
