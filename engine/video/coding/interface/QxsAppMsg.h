// The private messages two endpoints exchange on the video path: probe
// request (2) and response (3), ping (4), loss event (7), network feedback (8)
// and the NACK list. A message is one PDU type byte, its body in network byte
// order, then zero bytes up to a multiple of 4. They travel in-band as RTP
// payload type 125 or as RTCP APP data.
#pragma once

#include <vector>

#include "IQxsRateEvaluateGroup.h"
#include "com_message_block.h"
#include "com_trace.h"

enum
{
    APPPDU_BYTES_UNIT = 4,
    QXS_VIDEO_PRIVATE_RTP_HEADER_LEN = 12,
    QXS_VIDEO_PRIVATE_PAYLOAD_TYPE = 125,
};

// The RTCP APP name of four ASCII letters as its 32-bit big-endian value.
constexpr unsigned long QxsAppName(const char (&name)[5])
{
    return (static_cast<unsigned long>(static_cast<unsigned char>(name[0])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(name[1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(name[2])) << 8) |
           static_cast<unsigned long>(static_cast<unsigned char>(name[3]));
}

struct QxsProbeRequestInfo
{
    unsigned char _reserved = 0;
    unsigned int _transaction_id = 0;
    unsigned char _force_feedback = 0;
    unsigned int _send_mills = 0;

    void SetInfo(unsigned int transaction_id, unsigned int send_mills, unsigned char force)
    {
        _transaction_id = transaction_id;
        _send_mills = send_mills;
        _force_feedback = force;
    }
    static unsigned long GetLength() { return 10; }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _reserved << _transaction_id << _force_feedback << _send_mills;
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _reserved >> _transaction_id >> _force_feedback >> _send_mills;
        return s.IsGood() ? 0 : -1;
    }
};

struct QxsAppProbeResponseInfo
{
    unsigned int _reserved = 0;
    unsigned int _bitrate = 0;
    unsigned int _jitter = 0;
    unsigned int _transaction_id = 0;
    unsigned int _send_mills = 0;
    unsigned short _loss_rate = 0;

    void SetInfo(unsigned int bitrate, unsigned int jitter, unsigned int transaction_id, unsigned int send_mills,
                 unsigned short loss_rate)
    {
        _bitrate = bitrate;
        _jitter = jitter;
        _transaction_id = transaction_id;
        _send_mills = send_mills;
        _loss_rate = loss_rate;
    }
    static unsigned long GetLength() { return 22; }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _reserved << _bitrate << _jitter << _transaction_id << _send_mills << _loss_rate;
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _reserved >> _bitrate >> _jitter >> _transaction_id >> _send_mills >> _loss_rate;
        return s.IsGood() ? 0 : -1;
    }
};

struct QxsPingRequestSt
{
    unsigned int _send_mills = 0;
    unsigned int _second = 0;

    void SetInfo(unsigned int send_mills, unsigned int second)
    {
        _send_mills = send_mills;
        _second = second;
    }
    static unsigned long GetLength() { return 8; }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _send_mills << _second;
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _send_mills >> _second;
        return s.IsGood() ? 0 : -1;
    }
};

struct QxsPingResponseInfo
{
    unsigned int _by_mills = 0;
    unsigned int _linger = 0;
    unsigned int _rtt = 0;

    static unsigned long GetLength() { return 12; }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _by_mills << _linger << _rtt;
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _by_mills >> _linger >> _rtt;
        return s.IsGood() ? 0 : -1;
    }
};

struct QxsAppLossEventInfo
{
    unsigned short _reserved = 0;
    unsigned char _flags = 0;
    unsigned int _key_timestamp = 0;
    unsigned int _mills = 0;

    static void SetRequestKeyFrameFlag(unsigned char& flags) { flags |= 0x01; }
    static void DisableRequestKeyFrameFlag(unsigned char& flags) { flags &= static_cast<unsigned char>(~0x01); }
    static void SetPacketLossFlag(unsigned char& flags) { flags |= 0x02; }
    QxsAppLossEventInfo& SetIncompletedFrameDecodeFlag(bool on)
    {
        _flags = static_cast<unsigned char>(on ? (_flags | 0x04) : (_flags & ~0x04));
        return *this;
    }
    bool HaveRequestKeyFrameFlag() const { return (_flags & 0x01) != 0; }
    bool HavePacketLossFlag() const { return (_flags & 0x02) != 0; }
    bool EnableIncompleteFrameDecode() const { return (_flags & 0x04) != 0; }

    static unsigned long GetLength() { return 11; }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _reserved << _flags << _key_timestamp << _mills;
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _reserved >> _flags >> _key_timestamp >> _mills;
        return s.IsGood() ? 0 : -1;
    }
};

// The per-stream receive counts of a network-feedback message: a count byte,
// then 9 bytes per stream. At most 3 entries travel.
struct QxsAppStreamRecvsInfo
{
    QxsRecvStreamsInfoArray _infoarr;

    unsigned long GetLength() const { return 1 + 9ul * (_infoarr._nums < 4 ? _infoarr._nums : 0); }
    template <class B> int Encode(B& block) const
    {
        COM_ASSERTE_RETURN(_infoarr._nums < QxsRecvStreamsInfoArray::MAX_RECVS_ITEMS, -1);
        ComNetworkBytesStreamT<B> s(block);
        s << _infoarr._nums;
        for (unsigned char i = 0; i < _infoarr._nums; ++i)
        {
            const QxsStreamRecvsInfo& e = _infoarr._items[i];
            s << e._latest_ts << e._interval << e._recvs << e._session;
        }
        return s.IsGood() ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _infoarr._nums;
        if (!s.IsGood())
            return -1;
        COM_ASSERTE_RETURN(_infoarr._nums < QxsRecvStreamsInfoArray::MAX_RECVS_ITEMS, -1);
        for (unsigned char i = 0; i < _infoarr._nums; ++i)
        {
            QxsStreamRecvsInfo& e = _infoarr._items[i];
            s >> e._latest_ts >> e._interval >> e._recvs >> e._session;
        }
        return s.IsGood() ? 0 : -1;
    }
};

struct QxsAppNetFeedbackInfo
{
    unsigned short _jitter = 0;
    unsigned short _recv_kbps = 0;
    unsigned int _end_ts = 0;
    unsigned short _interval = 0;
    unsigned char _loss = 0;
    unsigned int _remb_rate = 0;
    QxsPingRequestSt _ping_request;
    QxsPingResponseInfo _ping_response;
    QxsAppStreamRecvsInfo _stream_recvs;

    unsigned long GetLength() const
    {
        return 15 + QxsPingRequestSt::GetLength() + QxsPingResponseInfo::GetLength() + _stream_recvs.GetLength();
    }
    template <class B> int Encode(B& block) const
    {
        ComNetworkBytesStreamT<B> s(block);
        s << _jitter << _recv_kbps << _end_ts << _interval << _loss << _remb_rate;
        const bool head = s.IsGood();
        const int a = _ping_request.Encode(block);
        const int b = _ping_response.Encode(block);
        const int c = _stream_recvs.Encode(block);
        return head && a == 0 && b == 0 && c == 0 ? 0 : -1;
    }
    template <class B> int Decode(B& block)
    {
        ComNetworkBytesStreamT<B> s(block);
        s >> _jitter >> _recv_kbps >> _end_ts >> _interval >> _loss >> _remb_rate;
        const bool head = s.IsGood();
        const int a = _ping_request.Decode(block);
        const int b = _ping_response.Decode(block);
        const int c = _stream_recvs.Decode(block);
        return head && a == 0 && b == 0 && c == 0 ? 0 : -1;
    }
};

template <class Block> class QxsAppMsgBase
{
public:
    explicit QxsAppMsgBase(unsigned char type) : m_type(type) {}
    virtual ~QxsAppMsgBase() = default;
    virtual unsigned long GetLength() const { return 1; }
    virtual int Encode(Block& block)
    {
        ComNetworkBytesStreamT<Block> s(block);
        s << m_type;
        return s.IsGood() ? 0 : -1;
    }
    virtual int Decode(Block& block)
    {
        ComNetworkBytesStreamT<Block> s(block);
        s >> m_type;
        return s.IsGood() ? 0 : -1;
    }

    // The first byte at the read position, not consumed; 0 when there is none.
    static unsigned char PeekPduType(Block& block)
    {
        unsigned char type = 0;
        if (block.GetReadableLength() == 0 || block.Read(&type, 1, false) != 1)
            return 0;
        return type;
    }
    static unsigned long RoundAppPduLength(unsigned long len) { return len + ((0 - len) & 3); }
    // Fills the 0 to 3 bytes left in the block with zeros; -1 when 4 or more
    // are left (the body came out shorter than its length).
    static int AppPduZeroPadding(Block& block)
    {
        const unsigned long writeableLen = block.GetWritableCapacity();
        COM_ASSERTE_RETURN(writeableLen < APPPDU_BYTES_UNIT, -1);
        block.FillByte(0, writeableLen, true);
        return 0;
    }

protected:
    unsigned char m_type;
};

template <class Info, class Block, unsigned char Type> class QxsAppMsgT : public QxsAppMsgBase<Block>
{
public:
    QxsAppMsgT() : QxsAppMsgBase<Block>(Type) {}
    explicit QxsAppMsgT(const Info& info) : QxsAppMsgBase<Block>(Type), m_info(info) {}

    void SetInfo(const Info& info) { m_info = info; }
    Info& GetInfo() { return m_info; }

    unsigned long GetLength() const override { return QxsAppMsgBase<Block>::RoundAppPduLength(1 + m_info.GetLength()); }
    int Encode(Block& block) override
    {
        QxsAppMsgBase<Block>::Encode(block);
        const int res = m_info.Encode(block);
        if (res != 0)
            return res;
        return QxsAppMsgBase<Block>::AppPduZeroPadding(block);
    }
    int Decode(Block& block) override
    {
        QxsAppMsgBase<Block>::Decode(block);
        return m_info.Decode(block) == 0 ? 0 : -1;
    }

private:
    Info m_info;
};

using QxsProbeRequestMsg = QxsAppMsgT<QxsProbeRequestInfo, ComBufferBlockWrapper, static_cast<unsigned char>(2)>;
using QxsProbeResponseMsg = QxsAppMsgT<QxsAppProbeResponseInfo, ComMessageBlock, static_cast<unsigned char>(3)>;
using QxsPingRequestInbandMsg = QxsAppMsgT<QxsPingRequestSt, ComBufferBlockWrapper, static_cast<unsigned char>(4)>;
using QxsPingRequestMsg = QxsAppMsgT<QxsPingRequestSt, ComMessageBlock, static_cast<unsigned char>(4)>;
using QxsLossEventMsg = QxsAppMsgT<QxsAppLossEventInfo, ComMessageBlock, static_cast<unsigned char>(7)>;
using QxsNetFeedbackMsg = QxsAppMsgT<QxsAppNetFeedbackInfo, ComMessageBlock, static_cast<unsigned char>(8)>;

// The list of lost sequence numbers to send again: a 32-bit count, then 12
// bytes per entry. No type byte, no padding.
// The lost sequence numbers of one frame, as the frame buffer asks for them.
struct QxsNackSequs
{
    static constexpr unsigned int MAX_SEQU_NUM = 16;

    void SetNackList(const std::vector<unsigned short>& list, unsigned int ts)
    {
        _count = static_cast<unsigned char>(list.size() < MAX_SEQU_NUM ? list.size() : MAX_SEQU_NUM);
        for (unsigned int i = 0; i < _count; ++i)
            _sequs[i] = list[i];
        _timestamp = ts;
    }

    unsigned char _count = 0;
    unsigned int _timestamp = 0;
    unsigned short _sequs[MAX_SEQU_NUM] = {};
};

// The frame buffer's pending NACK requests: up to four frames per round.
struct QxsNackFrameSequsArray
{
    static constexpr unsigned int MAX_FRAME_NUM = 4;

    bool HaveCapability() const { return _frame_num < MAX_FRAME_NUM; }
    void SetFrameNackSequs(const std::vector<unsigned short>& list, unsigned int ts)
    {
        COM_ASSERTE_RETURN(_frame_num < MAX_FRAME_NUM, );
        _frames[_frame_num].SetNackList(list, ts);
        ++_frame_num;
    }
    void SetSsrcAndLatestSequ(unsigned int ssrc, unsigned short seq)
    {
        _media_ssrc = ssrc;
        _latest_seq = seq;
    }

    unsigned char _reserved = 0;
    unsigned char _frame_num = 0;
    unsigned int _media_ssrc = 0;
    unsigned short _latest_seq = 0;
    QxsNackSequs _frames[MAX_FRAME_NUM];
};

class QxsNSDNackSequsMsg
{
public:
    static constexpr unsigned int MAX_ENT_NUM = 64;

    unsigned long GetLength() const { return 4 + 12ul * _ent_num; }
    void SetLostSequ(const unsigned short* seqs, unsigned int ssnum)
    {
        COM_ASSERTE_RETURN(_ent_num + ssnum <= MAX_ENT_NUM, );
        for (unsigned int i = 0; i < ssnum; ++i)
            _lost[_ent_num++] = seqs[i];
    }
    void SetMediaSsrc(unsigned int ssrc) { _media_ssrc = ssrc; }
    void SetLatestSequ(unsigned short seq) { _latest_seq = seq; }
    // Every frame's lost numbers in frame order, with the array's SSRC and
    // latest sequence number.
    void CastByNackFrameArray(const QxsNackFrameSequsArray& array)
    {
        const unsigned int frames =
            array._frame_num < QxsNackFrameSequsArray::MAX_FRAME_NUM ? array._frame_num
                                                                      : QxsNackFrameSequsArray::MAX_FRAME_NUM;
        for (unsigned int f = 0; f < frames; ++f)
            SetLostSequ(array._frames[f]._sequs, array._frames[f]._count);
        _media_ssrc = array._media_ssrc;
        _latest_seq = array._latest_seq;
    }
    unsigned int GetCount() const { return _ent_num; }
    unsigned int GetMediaSsrc() const { return _media_ssrc; }
    unsigned short GetLatestSequ() const { return _latest_seq; }
    const unsigned short* GetLostSequs() const { return _lost; }

    int Encode(ComMessageBlock& block) const
    {
        COM_ASSERTE_RETURN(_ent_num <= MAX_ENT_NUM, -1);
        ComNetworkBytesStreamT<ComMessageBlock> s(block);
        s << _ent_num;
        for (unsigned int i = 0; i < _ent_num; ++i)
            s << _media_ssrc << _lost[i] << static_cast<unsigned short>(0) << _latest_seq
              << static_cast<unsigned short>(0);
        return s.IsGood() ? 0 : -1;
    }
    int Decode(ComMessageBlock& block)
    {
        ComNetworkBytesStreamT<ComMessageBlock> s(block);
        unsigned int count = 0;
        s >> count;
        if (!s.IsGood())
            return -1;
        COM_ASSERTE_RETURN(count <= MAX_ENT_NUM, -1);
        _ent_num = 0;
        for (unsigned int i = 0; i < count && s.IsGood(); ++i)
        {
            unsigned short zero_field = 0;
            unsigned short lost = 0;
            s >> _media_ssrc >> lost >> zero_field;
            COM_ASSERTE_RETURN(zero_field == 0, -1);
            s >> _latest_seq >> zero_field;
            COM_ASSERTE_RETURN(zero_field == 0, -1);
            _lost[_ent_num++] = lost;
        }
        return s.IsGood() ? 0 : -1;
    }

private:
    unsigned int _ent_num = 0;
    unsigned int _media_ssrc = 0;
    unsigned short _latest_seq = 0;
    unsigned short _lost[MAX_ENT_NUM] = {};
};
