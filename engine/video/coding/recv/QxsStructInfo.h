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
#include "webrtc_rtp_header.h"

class QxsFecUser;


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

// Frame status of a record.
enum QxsFrameStatus : int
{
    kQxsFrameRounded = 0,      // complete and decodable in sequence
    kQxsFrameOutOfSequence = 1, // complete from its first slice, continuity not established
    kQxsFrameNotJudged = 2,
};

// The frame buffer's record of one received frame (one RTP timestamp): its
// media and FEC packets, bounds, marker, type, completeness and NACK state.
// Copies share the packets; ResetInternal releases them.
class QxsVideoFrameInfo
{
public:
    QxsVideoFrameInfo() = default;
    QxsVideoFrameInfo(unsigned short seq, bool marker, unsigned int ts, unsigned long nalType,
                      const ComMessageBlock& block, long long renderTime, bool isFec,
                      webrtc::RTPVideoCodecTypes codec, bool key, bool first, long long now);

    void AddBlock(unsigned short seq, bool marker, unsigned int ts, unsigned long nalType, const ComMessageBlock& block,
                  bool isFec, webrtc::RTPVideoCodecTypes codec, bool key, bool first, long long now);
    void ResetInternal();
    int DumpFrame(QxsFrameData& out, webrtc::RTPVideoCodecTypes codec) const;
    int CheckRounded(long previousHighest, bool firstround, webrtc::RTPVideoCodecTypes codec, bool waitKey);
    bool HaveSliceRounded(webrtc::RTPVideoCodecTypes codec) const;
    int DoFecRecover(QxsFecUser& fec, long long now, webrtc::RTPVideoCodecTypes codec);
    void UpdateFrameType(QxsRtpPacket* packet, webrtc::RTPVideoCodecTypes codec);

    void SetFrameTypeByH264(unsigned char nalType);
    void SetFrameTypeByH264StapA(const unsigned char* payload, unsigned long length, unsigned char nalType);
    void SetVP8FrameInfo(bool key, bool first);
    void SetFramePktInfoByH263(bool key, bool first);

    long GetMaxSequId() const;
    long GetMinSequ() const;
    long GetSequIdByFecPacket() const;
    long GenerateNackList(std::vector<unsigned short>& out, unsigned short from, unsigned short to) const
    {
        return m_Media.GenerateNackList(out, from, to);
    }
    void GetMediaSsrcAndLatestSequ(unsigned int& ssrc, unsigned short& seq) const
    {
        m_Media.GetMediaSsrcAndLatestSequ(ssrc, seq);
    }
    void OutputTrace(const char* desc) const;
    void SetFirstTimeMills(long long t)
    {
        if (m_lFirstTime == 0)
            m_lFirstTime = t;
    }

    unsigned int GetTS() const { return m_uiTs; }
    bool TheSameFrame(unsigned int ts) const { return ts == m_uiTs; }
    bool HasMarked() const { return m_bMarked; }
    bool HasMedia() const { return m_bHasMedia; }
    uint64_t GetFrameType() const { return m_ulFrameType; }
    bool IsKeyFrame() const { return (m_ulFrameType & 0xF) != 0; }
    bool IsPFrame() const { return (m_ulFrameType & kQxsFrameInter) != 0; }
    unsigned char GetRealNALType() const { return m_ucRealNal; }
    int GetFrameStatus() const { return m_iStatus; }
    long long GetRenderMills() const { return m_lRenderTime; }
    void SetRenderTime(long long t) { m_lRenderTime = t; }
    long long GetFirstTimeMills() const { return m_lFirstTime; }
    long long GetLatestLocalTimeMills() const { return m_lLatestTime; }
    long long GetFrameElapsed() const { return m_lLatestTime - m_lFirstTime; }
    bool JittCompensated(long long now) const { return now - m_lLatestTime > 1000; }
    uint64_t GetDataBlockSize() const { return m_Media.GetSize(); }
    bool HasFecPackets() const { return !m_Fec.IsEmpty(); }
    const QxsDataBlocks& MediaBlocks() const { return m_Media; }

    // NACK bookkeeping (times in ms, rtt the smoothed round-trip time).
    void SetDoNack(long long now, uint64_t window);
    bool WouldDoNextNack(long long now, long long rtt) const;
    bool TimesToDoNack(long long now, long long rtt) const;
    bool CheckDoNackExpired(long long now, long long rtt);
    void SetDoNotNackFlag()
    {
        m_bDoNotNack = true;
        m_iNackRounds = 0;
    }
    bool GetNackedFlag() const { return m_iNackRounds > 0; }
    int GetDoNackTimes() const { return m_iNackRounds; }
    long long GetStartDoNackMills() const { return m_lFirstNack; }
    bool GetDoNotNackFlag() const { return m_bDoNotNack; }

private:
    unsigned short m_usMin = 0;
    unsigned short m_usMax = 0;
    bool m_bMarked = false;
    bool m_bHasMedia = false;
    int m_iStatus = kQxsFrameNotJudged;
    long m_lMarkedSeq = -1;
    unsigned int m_uiTs = 0;
    QxsDataBlocks m_Media;
    QxsDataBlocks m_Fec;
    uint64_t m_ulFrameType = 0;
    long long m_lRenderTime = 0;
    long long m_lLatestTime = 0;
    long long m_lFirstTime = 0;
    bool m_bFirstSeen = false;
    unsigned char m_ucRealNal = 0;
    int m_iNackRounds = 0;
    bool m_bNackExpired = false;
    bool m_bDoNotNack = false;
    uint64_t m_ulNackWindow = 0;
    long long m_lFirstNack = 0;
    long long m_lLastNack = 0;
    QxsTraceId m_TraceId;
};
