#include "forward_error_correction_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace fec_internal
{
namespace
{
// The rows fixed for interoperability, by (n, m); other entries are made by
// MakeEntry. Values are whole rows, most significant byte first.
const std::map<std::pair<int, int>, std::vector<unsigned long long>>& FixedRows()
{
    static const std::map<std::pair<int, int>, std::vector<unsigned long long>> rows = {
        {{1, 1}, {0x8000}},
        {{2, 1}, {0xC000}},
        {{2, 2}, {0xC000, 0x8000}},
        {{3, 1}, {0xE000}},
        {{3, 2}, {0xC000, 0xA000}},
        {{3, 3}, {0xC000, 0xA000, 0x6000}},
        {{4, 1}, {0xF000}},
        {{4, 2}, {0xE000, 0xD000}},
        {{4, 3}, {0xC000, 0xB000, 0x6000}},
        {{4, 4}, {0xC000, 0xA000, 0x3000, 0x5000}},
        {{5, 1}, {0xF800}},
        {{5, 2}, {0xE000, 0x9800}},
        {{5, 3}, {0xE000, 0x9000, 0x5800}},
        {{5, 4}, {0xE000, 0x9800, 0x5000, 0x2800}},
        {{5, 5}, {0xC000, 0x3000, 0x1800, 0xA000, 0x4800}},
        {{6, 1}, {0xFC00}},
        {{6, 2}, {0xE800, 0x9C00}},
        {{6, 3}, {0x9800, 0x4C00, 0x3400}},
        {{6, 4}, {0xA800, 0x5800, 0x6400, 0x9400}},
        {{6, 5}, {0x5800, 0x3400, 0x2C00, 0x9000, 0xC400}},
        {{6, 6}, {0x9800, 0x6400, 0x5400, 0x1C00, 0xA800, 0xE000}},
        {{7, 1}, {0xFE00}},
        {{7, 2}, {0xCC00, 0x3A00}},
        {{7, 3}, {0xCC00, 0x9600, 0x7400}},
        {{7, 4}, {0x8C00, 0x3800, 0x2600, 0x4A00}},
        {{7, 5}, {0xAC00, 0x3400, 0x1A00, 0xC400, 0x6200}},
        {{7, 6}, {0x2600, 0xB000, 0x1C00, 0x5200, 0x0A00, 0xC800}},
        {{7, 7}, {0x6A00, 0x9400, 0x1A00, 0xC400, 0x0C00, 0xC200, 0x3400}},
        {{8, 1}, {0xFF00}},
        {{8, 2}, {0xCE00, 0xB900}},
        {{8, 3}, {0x8D00, 0x9600, 0x7800}},
        {{8, 4}, {0x8E00, 0x6A00, 0x3600, 0xD100}},
        {{8, 5}, {0x5500, 0xAA00, 0xA500, 0x6200, 0x3C00}},
        {{8, 6}, {0x5100, 0xA200, 0x9500, 0x4A00, 0x3000, 0x2C00}},
        {{8, 7}, {0x1500, 0x8A00, 0x2500, 0x6200, 0x5800, 0x0E00, 0x8300}},
        {{8, 8}, {0x2500, 0x8A00, 0x9100, 0x6800, 0x3200, 0x4300, 0xC400, 0x1C00}},
        {{12, 1}, {0xFFF0}},
        {{12, 2}, {0xECC0, 0x93B0}},
        {{12, 3}, {0x9B80, 0x4F10, 0x3C60}},
        {{16, 1}, {0xFFFF}},
        {{16, 2}, {0xAEAE, 0x7979}},
        {{17, 1}, {0xFFFF80000000ull}},
        {{17, 2}, {0xCECE00000000ull, 0xB93980000000ull}},
        {{48, 1}, {0xFFFFFFFFFFFFull}},
        {{48, 2}, {0xECCECCECCECCull, 0x93B93B93B93Bull}},
    };
    return rows;
}

void PutRow(unsigned long long row, int bytes, unsigned char* out)
{
    for (int b = 0; b < bytes; ++b)
        out[b] = static_cast<unsigned char>(row >> (8 * (bytes - 1 - b)));
}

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
    auto it = FixedRows().find({n, m});
    if (it != FixedRows().end())
    {
        for (int i = 0; i < m; ++i)
            PutRow(it->second[static_cast<size_t>(i)], b, mask + i * b);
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
