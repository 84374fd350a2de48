#include "XorFecWrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "com_trace.h"
#include "forward_error_correction_internal.h"

int QxsXorFecWrapper::Encode(QxsRtpPacket* media, unsigned long n, QxsRtpPacket* fec, unsigned long m)
{
    const bool long_mask = n > 16;
    const int mask_bytes = long_mask ? 6 : 2;
    const int level = long_mask ? 8 : 4;
    if (n >= 49)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsXorFecWrapper::Encode, media_pkts=" << n);
        return -1;
    }
    if (n == 0 || m == 0 || m > n || media == nullptr || fec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsXorFecWrapper::Encode, media_pkts=" << n << ", fec_pkts=" << m);
        return -1;
    }
    // Protected packets carry the plain 12-byte header and fit a FEC packet.
    for (unsigned long j = 0; j < n; ++j)
    {
        const int s = media[j].get_packet_size();
        if (s < 12 || s > kMaxProtectedLen || media[j].get_header_size() != 12)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsXorFecWrapper::Encode, media_pkts=" << n << ", pktlen=" << s);
            return -1;
        }
    }
    std::vector<unsigned char> masks(static_cast<size_t>(m * mask_bytes));
    fec_internal::GeneratePacketMasks(static_cast<int>(n), static_cast<int>(m), 0, false, masks.data());
    const unsigned int ts = media[n - 1].get_timestamp();
    const unsigned int ssrc = media[n - 1].get_sync_source();
    for (unsigned long i = 0; i < m; ++i)
    {
        QxsRtpPacket& f = fec[i];
        f.reset();
        unsigned char* pl = f.get_payload_ptr();
        const unsigned char* row = masks.data() + i * mask_bytes;
        int payload = 0;
        bool first = true;
        for (unsigned long j = 0; j < n; ++j)
        {
            if ((row[j / 8] & (0x80 >> (j % 8))) == 0)
                continue;
            const unsigned char* b = media[j].get_buffer();
            const int s = media[j].get_packet_size();
            const unsigned short len = static_cast<unsigned short>(s - 12);
            unsigned char* body = pl + 10 + level;
            if (first)
            {
                std::memset(pl, 0, static_cast<size_t>(10 + level));
                pl[0] = b[0];
                pl[1] = b[1];
                std::memcpy(pl + 4, b + 4, 4);
                QxsWriteBe16(pl + 8, len);
                std::memcpy(body, b + 12, len);
                payload = s - 12 + 10 + level;
                first = false;
                continue;
            }
            const int protect = payload - 10 - level;
            if (s - 12 > protect)
            {
                std::memset(body + protect, 0, static_cast<size_t>(s - 12 - protect));
                payload = s - 12 + 10 + level;
            }
            pl[0] ^= b[0];
            pl[1] ^= b[1];
            for (int k = 4; k < 8; ++k)
                pl[k] ^= b[k];
            QxsWriteBe16(pl + 8, static_cast<unsigned short>(QxsReadBe16(pl + 8) ^ len));
            for (int k = 0; k < s - 12; ++k)
                body[k] ^= b[12 + k];
        }
        f.set_payload_size(payload);
        pl[0] = static_cast<unsigned char>((pl[0] & 0x3f) | (long_mask ? 0x40 : 0));
        std::memcpy(pl + 2, media[0].get_buffer() + 2, 2);
        QxsWriteBe16(pl + 10, static_cast<unsigned short>(payload - level - 10));
        std::memcpy(pl + 12, row, static_cast<size_t>(mask_bytes));
        f.set_version(2);
        f.set_timestamp(ts);
        f.set_sync_source(ssrc);
        f.set_payload_type(m_fec_payload_type & 0x7f);
        f.set_sequence_number(m_fec_sequence++);
    }
    return 0;
}

QxsRtpPacket* QxsXorFecWrapper::ContainedIn(std::list<QxsRtpPacket*>& packets, unsigned short seq)
{
    for (QxsRtpPacket* p : packets)
        if (p != nullptr && p->get_sequence_number() == seq)
            return p;
    return nullptr;
}

bool QxsXorFecWrapper::CouldRecover(std::list<QxsRtpPacket*>& media, std::list<QxsRtpPacket*>& recovered,
                                    std::list<SequPair>& protect, bool& all_present)
{
    int missing = 0;
    for (SequPair& pair : protect)
    {
        pair.packet = ContainedIn(media, pair.seq);
        if (pair.packet == nullptr)
            pair.packet = ContainedIn(recovered, pair.seq);
        if (pair.packet == nullptr)
            ++missing;
    }
    all_present = missing == 0;
    return missing == 1;
}

int QxsXorFecWrapper::Decode(std::list<QxsRtpPacket*>& media, std::list<QxsRtpPacket*>& fecs,
                             std::list<QxsRtpPacket*>& recovered)
{
    if (fecs.empty())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsXorFecWrapper::Decode, media_pkts=" << static_cast<unsigned long>(media.size()));
        return -1;
    }
    auto it = fecs.begin();
    while (it != fecs.end())
    {
        QxsRtpPacket* f = *it;
        const unsigned char* pl = f != nullptr ? f->get_payload_ptr() : nullptr;
        const int size = f != nullptr ? f->get_payload_size() : 0;
        const bool long_mask = pl != nullptr && size >= 1 && (pl[0] & 0x40) != 0;
        const int mask_bytes = long_mask ? 6 : 2;
        const int level = long_mask ? 8 : 4;
        // A FEC packet too short for its own headers, or whose protection
        // length does not fit its payload or a packet, cannot help.
        const int protect = (pl != nullptr && size >= 10 + level) ? QxsReadBe16(pl + 10) : -1;
        if (protect < 0 || protect > size - 10 - level || protect > kMaxProtectionLen)
        {
            it = fecs.erase(it);
            continue;
        }
        const unsigned short base = QxsReadBe16(pl + 2);
        std::list<SequPair> pairs;
        for (int j = 0; j < 8 * mask_bytes; ++j)
            if ((pl[12 + j / 8] & (0x80 >> (j % 8))) != 0)
                pairs.push_back({static_cast<unsigned short>(base + j), nullptr});
        if (pairs.empty())
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsXorFecWrapper::Decode, sequlist empty");
            return -1;
        }
        bool all_present = false;
        if (!CouldRecover(media, recovered, pairs, all_present))
        {
            if (all_present)
                it = fecs.erase(it);
            else
                ++it;
            continue;
        }
        std::unique_ptr<QxsRtpPacket> rebuilt(new QxsRtpPacket(QxsRtpPacket::kMinStorage));
        unsigned char* r = rebuilt->get_buffer();
        const unsigned char* body = pl + 10 + level;
        r[0] = pl[0];
        r[1] = pl[1];
        std::memcpy(r + 4, pl + 4, 4);
        unsigned short length = QxsReadBe16(pl + 8);
        std::memcpy(r + 12, body, static_cast<size_t>(protect));
        unsigned short seq = 0;
        bool consistent = true;
        for (const SequPair& pair : pairs)
        {
            if (pair.packet == nullptr)
            {
                seq = pair.seq;
                continue;
            }
            const unsigned char* b = pair.packet->get_buffer();
            const int s = pair.packet->get_packet_size();
            if (s < 12 || s - 12 > protect)
            {
                consistent = false;
                break;
            }
            r[0] ^= b[0];
            r[1] ^= b[1];
            for (int k = 4; k < 8; ++k)
                r[k] ^= b[k];
            length = static_cast<unsigned short>(length ^ (s - 12));
            for (int k = 12; k < s; ++k)
                r[k] ^= b[k];
        }
        // The rebuilt length comes from peer data: it must lie within what
        // the FEC packet protects.
        if (!consistent || length > protect)
        {
            it = fecs.erase(it);
            continue;
        }
        // Version 2, and the plain 12-byte header the coder protects (no
        // extension, no contributing source).
        r[0] = static_cast<unsigned char>(((r[0] | 0x80) & ~0x40) & ~0x1f);
        rebuilt->set_sequence_number(seq);
        rebuilt->set_sync_source(f->get_sync_source());
        rebuilt->set_payload_size(length);
        recovered.push_back(rebuilt.release());
        fecs.erase(it);
        it = fecs.begin();
    }
    return 0;
}
