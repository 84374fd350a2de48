// Reads an encoded H.263 picture far enough to cut it for RFC 2190: the
// picture header fields the payload headers repeat, where each GOB starts
// (byte and bit) and how many macroblocks it has, and, for a GOB that must be
// split, the end bit and motion vector differences of every macroblock. The
// baseline syntax only: coefficients are skipped, not decoded.
#pragma once

#include <cstdint>
#include <vector>

#include "QxsCodingTrace.h"

struct H263Info
{
    static constexpr int kMaxGobs = 32;

    // Index of GOB g's first macroblock; -1 above the GOB count.
    int CalculateMBOffset(uint8_t g) const;

    uint8_t uiH263PTypeFmt = 0;
    uint8_t codecBits = 0; // I, U, S, A
    uint8_t pQuant = 0;
    uint8_t numOfGOBs = 0;
    uint16_t totalNumOfMBs = 0;
    uint8_t cpmBit = 0;
    uint8_t fType = 0; // 0 intra, 1 inter
    uint16_t ptrNumOfMBs[kMaxGobs] = {};
    uint32_t ptrGOBbuffer[kMaxGobs + 1] = {};
    uint8_t ptrGroupNum[kMaxGobs] = {};
    uint8_t ptrGOBbufferSBit[kMaxGobs + 1] = {};
    uint8_t ptrGQuant[kMaxGobs] = {};
};

struct H263MBInfo
{
    uint32_t bufferSize = 0;
    std::vector<uint32_t> ptrBuffer; // end bit of each macroblock
    std::vector<int8_t> ptrBuffHMV;
    std::vector<int8_t> ptrBuffVMV;
};

class H263Information
{
public:
    // -1 for null data, 8 bytes or fewer, or a picture that cannot be read.
    int GetInfo(const uint8_t* data, uint32_t len, const H263Info*& info);
    // The macroblocks of GOB g; parsed once per picture.
    int GetMBInfo(const uint8_t* data, uint32_t len, uint8_t g, const H263MBInfo*& mbinfo);
    void Reset();

private:
    int FindInfo(const uint8_t* data, uint32_t len);
    int FindGOBs(const uint8_t* data, uint32_t len);
    int SetNumOfMBs(const uint8_t* data);
    int FindMBs(const uint8_t* data, uint8_t g, uint32_t len);

    // Bit access over [data, data + available), zero beyond its end.
    bool IsBitOne(uint32_t pos) const;
    uint32_t Peek(uint32_t pos, int bits) const;
    // The k bytes (at most 3) that start at the bit position into the window,
    // shifted so that the bit position is the top bit of the first.
    void ByteAlignData(int k);
    // The entry of a code table whose code starts at the bit position, or -1.
    int MatchCode(const uint16_t* mask, const uint16_t* code, int entries);

    static constexpr int kWindowBytes = 3;
    uint32_t _bitCnt = 0; // bit position within the current data
    const uint8_t* _ptrData = nullptr;
    uint8_t _dataShifted[kWindowBytes] = {};
    uint32_t _available = 0;
    H263Info _info;
    H263MBInfo _infoMB;
    QxsTraceId m_TraceId;
};

class H263StreamFrameSizeGetter
{
public:
    // The picture size of the header at data (12 bytes readable); outputs
    // untouched when it cannot tell.
    static void GetH263FrameSize(const uint8_t* data, uint16_t& width, uint16_t& height);
};
