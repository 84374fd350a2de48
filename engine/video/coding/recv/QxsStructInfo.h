// The receive side's per-frame containers: QxsFrameData, one access unit on
// its way into the decoder's lent buffer, and QxsDataBlocks, the ordered RTP
// packets of one frame that turn back into that access unit.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "QxsCodingTrace.h"
#include "QxsRtpPacket.h"
#include "com_message_block.h"

namespace webrtc
{
enum RTPVideoCodecTypes
{
    kRTPVideoGeneric = 0,
    kRTPVideoH263 = 1,
    kRTPVideoH2631998 = 2,
    kRTPVideoVP8 = 8,
    kRTPVideoH264 = 13,
};
} // namespace webrtc

// Frame-type bits of an access unit.
enum QxsFrameTypeBits : uint64_t
{
    kQxsFrameIdr = 1,
    kQxsFrameSps = 2,
    kQxsFramePps = 4,
    kQxsFrameKeyPicture = 8,
    kQxsFrameInter = 32,
};

class QxsFrameData
{
public:
    void Assign(uint32_t ts, bool key, int64_t time, unsigned char* buffer, uint64_t capacity, uint64_t frameType,
                bool decoderFlag);
    void AssignWithoutPtr(uint32_t ts, bool key, int64_t time, uint64_t frameType);
    void ResetWithoutPtr();
    void ClearContent() { ResetWithoutPtr(); }
    void Reset();

    // Copies len bytes behind what was written; -1 and nothing written
    // without a buffer or when they do not fit.
    int Append(const unsigned char* data, unsigned long len);

    bool NULLPointer() const { return m_pBuffer == nullptr; }
    bool HasContent() const { return m_pBuffer != nullptr && m_ulLength > 0; }
    unsigned char* GetBuffPtr() const { return m_pBuffer; }
    uint32_t GetTs() const { return m_uiTimestamp; }
    bool IsKeyFrame() const { return m_bKey; }
    uint64_t GetFrameType() const { return m_ulFrameType; }
    int64_t GetFrameMaxSequId() const { return m_lMaxSequId; }
    int64_t GetTime() const { return m_lTime; }
    uint64_t GetLength() const { return m_ulLength; }
    bool IsBuffering() const { return m_bBuffering; }
    void SetFrameMaxSequId(int64_t v) { m_lMaxSequId = v; }
    void SetFrameType(uint64_t bits) { m_ulFrameType |= bits; }
    void GetDataBuffAndLen(unsigned char*& buffer, unsigned long& length, bool& decoderFlag) const;
    void SetFrameStartFlag(bool open) { m_bFragmentOpen = open; }
    bool GetFrameStartFlag() const { return m_bFragmentOpen; }

    // Whether the unit, holding only part of IDR/SPS/PPS, is held back to be
    // joined with the next frame.
    bool NeedBufferStream();
    // A held-back unit followed by a non-IDR slice (NAL type up to 4) is
    // delivered by itself first.
    bool WouldDeliveryImmediately(unsigned char nalType);

private:
    uint32_t m_uiTimestamp = 0;
    uint64_t m_ulFrameType = 0;
    bool m_bKey = false;
    bool m_bBuffering = false;
    int64_t m_lTime = 0;
    unsigned char* m_pBuffer = nullptr;
    uint64_t m_ulCapacity = 0;
    uint64_t m_ulLength = 0;
    int64_t m_lMaxSequId = -1;
    bool m_bFragmentOpen = false;
    bool m_bDecoderFlag = false;
    QxsTraceId m_TraceId;
};

class QxsFrameContentChack
{
public:
    // -1 for a unit of one byte or less or not a slice (types 1, 2, 5);
    // otherwise 1 when the slice starts the picture (first_mb_in_slice 0).
    static int FirstSliceByH264(const unsigned char* nal, int length);
};

class QxsDataBlocks
{
public:
    struct DataBlock
    {
        DataBlock() = default;
        DataBlock(unsigned short seq, const ComMessageBlock& block);

        unsigned short sequ = 0;
        QxsRtpPacket* pkt = nullptr;
    };

    QxsDataBlocks() = default;
    QxsDataBlocks(const QxsDataBlocks&) = default;
    QxsDataBlocks& operator=(const QxsDataBlocks&) = default;

    // False, changing nothing, when seq is already in the list.
    bool InsertBlock(unsigned short seq, const ComMessageBlock& block);
    bool AddRecoverBlock(QxsRtpPacket& packet);
    // Releases every packet and empties the list.
    void Clear();

    bool IsEmpty() const { return m_Blocks.empty(); }
    uint64_t GetSize() const { return _itemsNum; }
    QxsRtpPacket* GetFirstRtpPkt() const { return m_Blocks.empty() ? nullptr : m_Blocks.front().pkt; }
    void ListToPtrArray(QxsRtpPacket** array, unsigned long capacity, unsigned long& count) const;
    void GetMediaSsrcAndLatestSequ(unsigned int& ssrc, unsigned short& seq) const;
    void UpdateSequInfoAndMarkFlg(unsigned short& lowest, unsigned short& highest, bool& marked,
                                  long& markedSequ);

    // Appends what is missing strictly between from and to; the count appended.
    long GenerateNackList(std::vector<unsigned short>& out, unsigned short from, unsigned short to) const;
    static long GenerateNackPrivate(std::vector<unsigned short>& out, unsigned short a, unsigned short b);

    bool HasFirstSliceInFrameByH264() const;
    bool HaveSliceRounded() const;
    bool HaveH264SliceRoundedSpecial(bool marked) const;

    // The access unit into out: 0, or -1 with what was appended so far left.
    int DumpDataBlock(QxsFrameData& out) const;
    int DumpDataBlockForH263(QxsFrameData& out, webrtc::RTPVideoCodecTypes codec) const;
    int DumpDataBlockForVP8(QxsFrameData& out) const;

    const std::list<DataBlock>& Blocks() const { return m_Blocks; }

private:
    std::list<DataBlock> m_Blocks;
    uint64_t _itemsNum = 0;
    QxsTraceId m_TraceId;
};
