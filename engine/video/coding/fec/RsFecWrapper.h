// Reed-Solomon FEC packets of one frame: the k media packets are the data
// blocks, the m FEC packets carry the parity blocks behind a 9-byte header.
#pragma once

#include "QxsCodingTrace.h"

#include "QxsRtpPacket.h"
#include "com_lock.h"
#include "com_ref_count.h"

// Keeps the coding-model cache alive while any packet coder exists.
class QxsRsManger : public CRefCountBase<CReferOperatMulti>
{
public:
    static QxsRsManger* CreateInstance();
    // 0 when p was the instance (p is cleared), -1 otherwise.
    static int DestroyInstance(QxsRsManger*& p);

    void DestroyThis() override;

private:
    QxsRsManger();
    ~QxsRsManger() override;

    static CMyMutex s_Mutex;
    static QxsRsManger* s_Instance;
    QxsTraceId m_TraceId; // names the object in log lines
};

class QxsRsPacketingWrapper
{
public:
    static constexpr unsigned long kMaxMediaPacketLen = 1560;

    explicit QxsRsPacketingWrapper(unsigned char fec_payload_type);
    ~QxsRsPacketingWrapper();
    QxsRsPacketingWrapper(const QxsRsPacketingWrapper&) = delete;
    QxsRsPacketingWrapper& operator=(const QxsRsPacketingWrapper&) = delete;

    // media: k consecutive packets; fec: m consecutive freshly reset packets
    // that receive the FEC packets. 0 or -1.
    int Encode(QxsRtpPacket* media, unsigned long k, unsigned short seq_base, QxsRtpPacket* fec, unsigned long m);
    // media and fecs: the received packets of one frame, each array in
    // ascending sequence order, media packets as they were when encoded. out
    // receives one new packet per lost media packet (owned by the caller;
    // null where a rebuilt packet failed its checks). 0 or -1.
    int Decode(QxsRtpPacket** media, unsigned long media_count, QxsRtpPacket** fecs, unsigned long fec_count,
               QxsRtpPacket** out, unsigned long capacity, unsigned long& out_count);

private:
    QxsRsManger* m_manager;
    unsigned char m_fec_payload_type;
    unsigned short m_fec_sequence = 0;
    QxsTraceId m_TraceId; // names the object in log lines
};

// Earlier-than on 16-bit sequence numbers with wrap-around.
inline bool QxsSeqEarlier(unsigned short a, unsigned short b)
{
    return static_cast<unsigned short>(a - b) >= 32768;
}

// Binary search of a packet array sorted by sequence number (with wrap-around).
template <class P> P* GetPacketByArray(P** packets, unsigned long count, unsigned short seq)
{
    unsigned long lo = 0;
    unsigned long hi = count;
    while (lo < hi)
    {
        const unsigned long mid = lo + (hi - lo) / 2;
        const unsigned short s = packets[mid]->get_sequence_number();
        if (s == seq)
            return packets[mid];
        if (QxsSeqEarlier(s, seq))
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}
