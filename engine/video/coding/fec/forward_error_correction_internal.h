// Packet masks of the XOR (parity) FEC: which media packets of a frame each
// FEC packet protects, most significant bit first, 2 bytes a row for up to
// 16 media packets and 6 bytes for 17 to 48.
#pragma once

#include "vcodec_export.h"

namespace fec_internal
{
constexpr int kMaxMediaPackets = 48;

// Row width in bytes for n media packets.
inline int MaskBytes(int n)
{
    return n > 16 ? 6 : 2;
}

// The m rows of the table entry (n, m) into mask (m rows of MaskBytes(n)).
// False when 1 <= m <= n <= 48 does not hold.
bool TableMask(int n, int m, unsigned char* mask);

VCODEC_API void GeneratePacketMasks(int n, int m, int important, bool unequal, unsigned char* mask);
VCODEC_API int SetProtectionAllocation(int n, int m, int important);
VCODEC_API void UnequalProtectionMask(int n, int m, int important, int row_bytes, unsigned char* mask);
VCODEC_API void ImportantPacketProtection(int f, int important, int row_bytes, unsigned char* mask);
VCODEC_API void RemainingPacketProtection(int n, int m_rest, int f, int row_bytes, int mode, unsigned char* mask);
VCODEC_API void FitSubMask(int row_bytes, int sub_bytes, int rows, const unsigned char* sub, unsigned char* mask);
VCODEC_API void ShiftFitSubMask(int row_bytes, int sub_bytes, int shift, int rows, const unsigned char* sub,
                                unsigned char* mask);
} // namespace fec_internal
