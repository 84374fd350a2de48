#include "RsFecWrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "RsFec.h"
#include "com_trace.h"

CMyMutex QxsRsManger::s_Mutex;
QxsRsManger* QxsRsManger::s_Instance = nullptr;

QxsRsManger::QxsRsManger()
{
    RsMapRetain();
}

QxsRsManger::~QxsRsManger()
{
    RsMapRelease();
}

void QxsRsManger::DestroyThis()
{
    // Runs under s_Mutex: the last release happens in DestroyInstance.
    s_Instance = nullptr;
    delete this;
}

QxsRsManger* QxsRsManger::CreateInstance()
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    if (s_Instance == nullptr)
        s_Instance = new (std::nothrow) QxsRsManger();
    if (s_Instance != nullptr)
        s_Instance->AddReferCount();
    return s_Instance;
}

int QxsRsManger::DestroyInstance(QxsRsManger*& p)
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    if (p == nullptr || p != s_Instance)
        return -1;
    p->ReleaseReferCount();
    p = nullptr;
    return 0;
}

QxsRsPacketingWrapper::QxsRsPacketingWrapper(unsigned char fec_payload_type)
    : m_manager(QxsRsManger::CreateInstance()), m_fec_payload_type(fec_payload_type)
{
    if (m_manager == nullptr)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::QxsRsPacketingWrapper, rsManger=null");
}

QxsRsPacketingWrapper::~QxsRsPacketingWrapper()
{
    if (QxsRsManger::DestroyInstance(m_manager) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::~QxsRsPacketingWrapper, destroy failed");
}

namespace
{
void PutLe32(unsigned char* p, unsigned int v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned int GetLe32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}
} // namespace

int QxsRsPacketingWrapper::Encode(QxsRtpPacket* media, unsigned long k, unsigned short seq_base, QxsRtpPacket* fec,
                                  unsigned long m)
{
    if (m_manager == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, init failed");
        return -1;
    }
    const unsigned long total = k + m;
    if (total > 256 || k == 0 || m == 0 || media == nullptr || fec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, total=" << total);
        return -1;
    }
    const unsigned int timestamp = media[k - 1].get_timestamp();
    const unsigned int ssrc = media[k - 1].get_sync_source();
    unsigned long max_len = 0;
    for (unsigned long j = 0; j < k; ++j)
        max_len = std::max(max_len, static_cast<unsigned long>(std::max(media[j].get_packet_size(), 0)));
    if (max_len + 40 > static_cast<unsigned long>(QxsRtpPacket::kMinStorage) || max_len == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, max_len=" << max_len);
        return -1;
    }
    rs_param_* model = GetRsModel(static_cast<int>(k), static_cast<int>(total));
    if (model == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, get rs_mode failed");
        return -1;
    }

    const unsigned char* data[256];
    int lens[256];
    unsigned char len_data[256][4];
    const unsigned char* len_ptrs[256];
    unsigned char* parity[256];
    unsigned char len_parity[256][4];
    unsigned char* len_parity_ptrs[256];
    for (unsigned long j = 0; j < k; ++j)
    {
        data[j] = media[j].get_buffer();
        lens[j] = media[j].get_packet_size();
        PutLe32(len_data[j], static_cast<unsigned int>(lens[j]));
        len_ptrs[j] = len_data[j];
    }
    for (unsigned long i = 0; i < m; ++i)
    {
        fec[i].reset();
        if (fec[i].get_buffer() == nullptr || fec[i].get_buf_size() < static_cast<int>(12 + 9 + max_len))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, max_len=" << max_len);
            return -1;
        }
        parity[i] = fec[i].get_payload_ptr() + QxsRsFecPacket::kFecHeaderLen;
        len_parity_ptrs[i] = len_parity[i];
    }
    if (CRsFec::Encode(model, data, lens, parity) != 0 || CRsFec::Encode(model, len_ptrs, 4, len_parity_ptrs) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Encode, max_len=" << max_len);
        return -1;
    }
    for (unsigned long i = 0; i < m; ++i)
    {
        QxsRtpPacket& p = fec[i];
        p.set_version(2);
        p.set_payload_type(m_fec_payload_type & 0x7f);
        p.set_sync_source(ssrc);
        p.set_timestamp(timestamp);
        p.set_payload_size(static_cast<int>(max_len) + QxsRsFecPacket::kFecHeaderLen);
        p.set_sequence_number(m_fec_sequence++);
        unsigned char* h = p.get_payload_ptr();
        QxsWriteBe16(h, seq_base);
        QxsWriteBe16(h + 2, static_cast<unsigned short>(len_parity[i][0] | (len_parity[i][1] << 8)));
        h[4] = static_cast<unsigned char>(i);
        h[5] = static_cast<unsigned char>(m);
        h[6] = static_cast<unsigned char>(k);
        QxsWriteBe16(h + 7, 0);
    }
    return 0;
}

int QxsRsPacketingWrapper::Decode(QxsRtpPacket** media, unsigned long media_count, QxsRtpPacket** fecs,
                                  unsigned long fec_count, QxsRtpPacket** out, unsigned long capacity,
                                  unsigned long& out_count)
{
    out_count = 0;
    if (m_manager == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, init failed");
        return -1;
    }
    if (fec_count == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, fecnum=0");
        return -1;
    }
    if (media == nullptr && media_count > 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, null pointer");
        return -1;
    }
    for (unsigned long i = 0; i < media_count; ++i)
        if (media[i] == nullptr || media[i]->get_buffer() == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, null pointer");
            return -1;
        }
    if (fecs == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, fec_packet, null pointer");
        return -1;
    }
    for (unsigned long i = 0; i < fec_count; ++i)
        if (fecs[i] == nullptr || fecs[i]->get_buffer() == nullptr ||
            fecs[i]->get_payload_size() < QxsRsFecPacket::kFecHeaderLen)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, fec_packet, null pointer");
            return -1;
        }

    QxsRtpPacket& first = *fecs[0];
    const unsigned long k = QxsRsFecPacket::get_rs_mask(first);
    const unsigned long m = QxsRsFecPacket::get_rs_count(first);
    if (k + m > 256 || k == 0 || m == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, packetnum=" << k << ", fecnum=" << m);
        return -1;
    }
    if (media_count + fec_count < k)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "RSFEC:QxsRsPacketingWrapper::Decode, can not recover, medrcved="
                               << media_count << ", fecrecved=" << fec_count << ", fecs=" << m << ", pktnum=" << k
                               << ", ts=" << (media_count > 0 ? media[0]->get_timestamp() : 0u));
        return 0;
    }
    const unsigned short fec_base =
        static_cast<unsigned short>(first.get_sequence_number() - QxsRsFecPacket::get_rs_index(first));
    const unsigned short media_base = QxsRsFecPacket::get_rs_sequence_number_base(first);
    const unsigned long L = static_cast<unsigned long>(first.get_payload_size() - QxsRsFecPacket::kFecHeaderLen);

    const unsigned char* blocks[256];
    int lens[256];
    int index[256];
    unsigned char len_blocks[256][4];
    const unsigned char* len_ptrs[256];
    int lost[256];
    int received = 0;
    int lost_count = 0;
    unsigned long max_media = 0;
    for (unsigned long i = 0; i < k; ++i)
    {
        QxsRtpPacket* p = GetPacketByArray(media, media_count, static_cast<unsigned short>(media_base + i));
        if (p == nullptr)
        {
            lost[lost_count++] = static_cast<int>(i);
            continue;
        }
        blocks[received] = p->get_buffer();
        lens[received] = p->get_packet_size();
        PutLe32(len_blocks[received], static_cast<unsigned int>(lens[received]));
        len_ptrs[received] = len_blocks[received];
        index[received] = static_cast<int>(i);
        max_media = std::max(max_media, static_cast<unsigned long>(lens[received]));
        ++received;
    }
    if (lost_count == 0)
        return 0;
    unsigned long max_fec = 0;
    bool fec_len_mismatch = false;
    for (unsigned long i = 0; i < m && received < static_cast<int>(k); ++i)
    {
        QxsRtpPacket* p = GetPacketByArray(fecs, fec_count, static_cast<unsigned short>(fec_base + i));
        if (p == nullptr)
            continue;
        const unsigned long plen = static_cast<unsigned long>(p->get_payload_size() - QxsRsFecPacket::kFecHeaderLen);
        if (plen != L)
            fec_len_mismatch = true;
        blocks[received] = p->get_payload_ptr() + QxsRsFecPacket::kFecHeaderLen;
        lens[received] = static_cast<int>(plen);
        const unsigned short rl = QxsRsFecPacket::get_rs_recover_length(*p);
        len_blocks[received][0] = static_cast<unsigned char>(rl);
        len_blocks[received][1] = static_cast<unsigned char>(rl >> 8);
        len_blocks[received][2] = len_blocks[received][3] = 0;
        len_ptrs[received] = len_blocks[received];
        index[received] = static_cast<int>(k + i);
        max_fec = std::max(max_fec, plen);
        ++received;
    }
    if (received < static_cast<int>(k))
        return 0;
    if (max_media > L || max_fec != L || fec_len_mismatch || L > static_cast<unsigned long>(CRsFec::kMaxBlockLen))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, max_pkt_len=" << max_media
                                                                                  << ", fec_payload_size=" << L);
        return -1;
    }
    if (static_cast<unsigned long>(lost_count) > capacity || out == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, retnum=" << lost_count << ", recovernum="
                                                                             << capacity);
        return -1;
    }

    std::vector<std::unique_ptr<QxsRtpPacket>> rebuilt;
    unsigned char* out_blocks[256];
    unsigned char out_lens[256][4];
    unsigned char* out_len_ptrs[256];
    for (int j = 0; j < lost_count; ++j)
    {
        rebuilt.emplace_back(new QxsRtpPacket(static_cast<int>(L)));
        out_blocks[j] = rebuilt.back()->get_buffer();
        std::memset(out_lens[j], 0, 4);
        out_len_ptrs[j] = out_lens[j];
    }
    rs_param_* model = GetRsModel(static_cast<int>(k), static_cast<int>(k + m));
    if (model == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, rs_module=null");
        return 0;
    }
    if (CRsFec::Decode(model, blocks, lens, index, out_blocks, lost, lost_count) != 0 ||
        CRsFec::Decode(model, len_ptrs, 4, index, out_len_ptrs, lost, lost_count) != 0)
        return 0;

    for (int j = 0; j < lost_count; ++j)
    {
        std::unique_ptr<QxsRtpPacket>& p = rebuilt[j];
        const unsigned int total = GetLe32(out_lens[j]);
        // The rebuilt length comes from peer data: it must fit what was
        // rebuilt and hold the whole header.
        const int header = total <= L ? QxsRtpPacket::bounded_header_size(p->get_buffer(), static_cast<int>(total)) : -1;
        if (header < 0 || total <= static_cast<unsigned int>(header))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, headersize=" << header
                                                                                     << ", totallen=" << total);
            out[j] = nullptr;
            continue;
        }
        p->set_payload_size(static_cast<int>(total) - header);
        if (p->get_sequence_number() != static_cast<unsigned short>(media_base + lost[j]))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "RSFEC:QxsRsPacketingWrapper::Decode, sequence check failed");
            out[j] = nullptr;
            continue;
        }
        out[j] = p.release();
    }
    out_count = static_cast<unsigned long>(lost_count);
    return 0;
}
