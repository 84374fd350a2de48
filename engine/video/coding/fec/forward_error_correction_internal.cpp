#include "forward_error_correction_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fec_internal
{
namespace
{
// The packet-mask table: sub-table n holds, for m = 1, 2, ..., the masks of m
// FEC packets protecting n media packets, m consecutive rows of 2 bytes
// (n <= 16) or 6 bytes (n > 16), most significant bit = first media packet.
// The entries fixed for interoperability are written out; all others are
// made by TableMask.
struct PacketMaskSubTable
{
    const unsigned char* rows;
    int entries;
};

// n = 1
const unsigned char packetMask1[] = {
    0x80, 0x00,
};

// n = 2
const unsigned char packetMask2[] = {
    0xC0, 0x00,
    0xC0, 0x00, 0x80, 0x00,
};

// n = 3
const unsigned char packetMask3[] = {
    0xE0, 0x00,
    0xC0, 0x00, 0xA0, 0x00,
    0xC0, 0x00, 0xA0, 0x00, 0x60, 0x00,
};

// n = 4
const unsigned char packetMask4[] = {
    0xF0, 0x00,
    0xE0, 0x00, 0xD0, 0x00,
    0xC0, 0x00, 0xB0, 0x00, 0x60, 0x00,
    0xC0, 0x00, 0xA0, 0x00, 0x30, 0x00, 0x50, 0x00,
};

// n = 5
const unsigned char packetMask5[] = {
    0xF8, 0x00,
    0xE0, 0x00, 0x98, 0x00,
    0xE0, 0x00, 0x90, 0x00, 0x58, 0x00,
    0xE0, 0x00, 0x98, 0x00, 0x50, 0x00, 0x28, 0x00,
    0xC0, 0x00, 0x30, 0x00, 0x18, 0x00, 0xA0, 0x00, 0x48, 0x00,
};

// n = 6
const unsigned char packetMask6[] = {
    0xFC, 0x00,
    0xE8, 0x00, 0x9C, 0x00,
    0x98, 0x00, 0x4C, 0x00, 0x34, 0x00,
    0xA8, 0x00, 0x58, 0x00, 0x64, 0x00, 0x94, 0x00,
    0x58, 0x00, 0x34, 0x00, 0x2C, 0x00, 0x90, 0x00, 0xC4, 0x00,
    0x98, 0x00, 0x64, 0x00, 0x54, 0x00, 0x1C, 0x00, 0xA8, 0x00, 0xE0, 0x00,
};

// n = 7
const unsigned char packetMask7[] = {
    0xFE, 0x00,
    0xCC, 0x00, 0x3A, 0x00,
    0xCC, 0x00, 0x96, 0x00, 0x74, 0x00,
    0x8C, 0x00, 0x38, 0x00, 0x26, 0x00, 0x4A, 0x00,
    0xAC, 0x00, 0x34, 0x00, 0x1A, 0x00, 0xC4, 0x00, 0x62, 0x00,
    0x26, 0x00, 0xB0, 0x00, 0x1C, 0x00, 0x52, 0x00, 0x0A, 0x00, 0xC8, 0x00,
    0x6A, 0x00, 0x94, 0x00, 0x1A, 0x00, 0xC4, 0x00, 0x0C, 0x00, 0xC2, 0x00, 0x34, 0x00,
};

// n = 8
const unsigned char packetMask8[] = {
    0xFF, 0x00,
    0xCE, 0x00, 0xB9, 0x00,
    0x8D, 0x00, 0x96, 0x00, 0x78, 0x00,
    0x8E, 0x00, 0x6A, 0x00, 0x36, 0x00, 0xD1, 0x00,
    0x55, 0x00, 0xAA, 0x00, 0xA5, 0x00, 0x62, 0x00, 0x3C, 0x00,
    0x51, 0x00, 0xA2, 0x00, 0x95, 0x00, 0x4A, 0x00, 0x30, 0x00, 0x2C, 0x00,
    0x15, 0x00, 0x8A, 0x00, 0x25, 0x00, 0x62, 0x00, 0x58, 0x00, 0x0E, 0x00, 0x83, 0x00,
    0x25, 0x00, 0x8A, 0x00, 0x91, 0x00, 0x68, 0x00, 0x32, 0x00, 0x43, 0x00, 0xC4, 0x00, 0x1C, 0x00,
};

// n = 12 (entries m = 1 to 3; the rest are generated)
const unsigned char packetMask12[] = {
    0xFF, 0xF0,
    0xEC, 0xC0, 0x93, 0xB0,
    0x9B, 0x80, 0x4F, 0x10, 0x3C, 0x60,
};

// n = 16 (entries m = 1 to 2; the rest are generated)
const unsigned char packetMask16[] = {
    0xFF, 0xFF,
    0xAE, 0xAE, 0x79, 0x79,
};

// n = 17 (entries m = 1 to 2; the rest are generated)
const unsigned char packetMask17[] = {
    0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,
    0xCE, 0xCE, 0x00, 0x00, 0x00, 0x00, 0xB9, 0x39, 0x80, 0x00, 0x00, 0x00,
};

// n = 48 (entries m = 1 to 2; the rest are generated)
const unsigned char packetMask48[] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xEC, 0xCE, 0xCC, 0xEC, 0xCE, 0xCC, 0x93, 0xB9, 0x3B, 0x93, 0xB9, 0x3B,
};

// Sub-table n - 1: the fixed leading entries of n media packets and their count.
const PacketMaskSubTable packetMaskTbl[kMaxMediaPackets] = {
    {packetMask1, 1}, {packetMask2, 2}, {packetMask3, 3}, {packetMask4, 4},
    {packetMask5, 5}, {packetMask6, 6}, {packetMask7, 7}, {packetMask8, 8},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {packetMask12, 3},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {packetMask16, 2},
    {packetMask17, 2}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {packetMask48, 2},
};

void SetBit(unsigned char* row, int j)
{
    row[j / 8] = static_cast<unsigned char>(row[j / 8] | (0x80 >> (j % 8)));
}
} // namespace

bool TableMask(int n, int m, unsigned char* mask)
{
    if (n < 1 || n > kMaxMediaPackets || m < 1 || m > n || mask == nullptr)
        return false;
    const int b = MaskBytes(n);
    std::memset(mask, 0, static_cast<size_t>(m * b));
    const PacketMaskSubTable& sub = packetMaskTbl[n - 1];
    if (m <= sub.entries)
    {
        // Entry m starts after the 1 + 2 + ... + (m - 1) rows of the entries before it.
        std::memcpy(mask, sub.rows + (m * (m - 1) / 2) * b, static_cast<size_t>(m * b));
        return true;
    }
    // Entries without fixed rows: a single row protects every packet; more
    // rows interleave the packets (packet j under row j mod m) so that every
    // row protects at least one packet and a burst of up to m losses is
    // rebuilt.
    for (int j = 0; j < n; ++j)
        SetBit(mask + (j % m) * b, j);
    return true;
}

int SetProtectionAllocation(int n, int m, int important)
{
    int f = std::min(important, m / 2);
    if (m == 1 && 2 * important < n)
        f = 0;
    return f;
}

void FitSubMask(int row_bytes, int sub_bytes, int rows, const unsigned char* sub, unsigned char* mask)
{
    if (row_bytes == sub_bytes)
    {
        std::memcpy(mask, sub, static_cast<size_t>(rows * row_bytes));
        return;
    }
    for (int r = 0; r < rows; ++r)
        std::memcpy(mask + r * row_bytes, sub + r * sub_bytes, static_cast<size_t>(std::min(sub_bytes, row_bytes)));
}

void ShiftFitSubMask(int row_bytes, int sub_bytes, int shift, int rows, const unsigned char* sub, unsigned char* mask)
{
    for (int r = 0; r < rows; ++r)
    {
        unsigned char* out = mask + r * row_bytes;
        std::memset(out, 0, static_cast<size_t>(row_bytes));
        for (int bit = 0; bit < 8 * sub_bytes; ++bit)
        {
            const bool set = (sub[r * sub_bytes + bit / 8] & (0x80 >> (bit % 8))) != 0;
            const int to = bit + shift;
            if (set && to < 8 * row_bytes)
                SetBit(out, to);
        }
    }
}

void ImportantPacketProtection(int f, int important, int row_bytes, unsigned char* mask)
{
    const int sub_bytes = MaskBytes(important);
    std::vector<unsigned char> sub(static_cast<size_t>(f * sub_bytes));
    if (TableMask(important, f, sub.data()))
        FitSubMask(row_bytes, sub_bytes, f, sub.data(), mask);
}

void RemainingPacketProtection(int n, int m_rest, int f, int row_bytes, int mode, unsigned char* mask)
{
    unsigned char* rows = mask + f * row_bytes;
    if (mode == 0)
    {
        const int sub_bytes = MaskBytes(n - f);
        std::vector<unsigned char> sub(static_cast<size_t>(m_rest * sub_bytes));
        if (TableMask(n - f, m_rest, sub.data()))
            ShiftFitSubMask(row_bytes, sub_bytes, f, m_rest, sub.data(), rows);
        return;
    }
    std::vector<unsigned char> sub(static_cast<size_t>(m_rest * row_bytes));
    if (TableMask(n, m_rest, sub.data()))
        FitSubMask(row_bytes, row_bytes, m_rest, sub.data(), rows);
    if (mode == 2)
        for (int r = 0; r < m_rest; ++r)
            SetBit(mask + r * row_bytes, 0);
}

void UnequalProtectionMask(int n, int m, int important, int row_bytes, unsigned char* mask)
{
    const int f = SetProtectionAllocation(n, m, important);
    if (f > 0)
        ImportantPacketProtection(f, important, row_bytes, mask);
    if (m - f > 0)
        RemainingPacketProtection(n, m - f, f, row_bytes, 1, mask);
}

void GeneratePacketMasks(int n, int m, int important, bool unequal, unsigned char* mask)
{
    if (n < 1 || n > kMaxMediaPackets || m < 1 || m > n || important < 0 || important > n || mask == nullptr)
        return;
    const int b = MaskBytes(n);
    if (unequal && important > 0)
    {
        std::memset(mask, 0, static_cast<size_t>(m * b));
        UnequalProtectionMask(n, m, important, b, mask);
        return;
    }
    TableMask(n, m, mask);
}
} // namespace fec_internal
