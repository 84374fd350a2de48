// Reed-Solomon and XOR recovery from packets of the network: the input is cut into
// RTP packets (2-byte length prefixes); those carrying payload type 127 are
// FEC packets, the others media packets of the frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QxsFecUsers.h"
#include "QxsRtpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::unique_ptr<QxsRtpPacket>> media;
    std::vector<std::unique_ptr<QxsRtpPacket>> fec;
    size_t at = 0;
    while (at + 2 <= size && media.size() + fec.size() < 300)
    {
        const size_t len = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % 1700;
        at += 2;
        if (at + len > size)
            break;
        std::vector<unsigned char> bytes(data + at, data + at + len);
        at += len;
        auto p = std::make_unique<QxsRtpPacket>(bytes.data(), static_cast<int>(bytes.size()));
        if (p->get_buffer() == nullptr)
            continue;
        (p->get_payload_type() == 127 ? fec : media).push_back(std::move(p));
    }
    if (fec.empty())
        return 0;
    auto by_seq = [](const std::unique_ptr<QxsRtpPacket>& a, const std::unique_ptr<QxsRtpPacket>& b) {
        return a->get_sequence_number() < b->get_sequence_number();
    };
    std::sort(media.begin(), media.end(), by_seq);
    std::sort(fec.begin(), fec.end(), by_seq);
    std::vector<QxsRtpPacket*> m, f;
    for (auto& p : media)
        m.push_back(p.get());
    for (auto& p : fec)
        f.push_back(p.get());
    for (QXS_FECPATT_TYPE pattern : {QXS_FECPATT_RS, QXS_FECPATT_XOR})
    {
        QxsFecUser user;
        user.Init(pattern, 127);
        std::vector<QxsRtpPacket*> out(64, nullptr);
        unsigned long n = 0;
        if (user.Decode(m.data(), m.size(), f.data(), f.size(), out.data(), out.size(), n) != 0)
            continue;
        if (n > out.size())
            __builtin_trap();
        for (unsigned long i = 0; i < n; ++i)
        {
            std::unique_ptr<QxsRtpPacket> r(out[i]);
            if (r && (r->get_payload_size() < 0 || r->get_packet_size() > r->get_buf_size()))
                __builtin_trap();
        }
    }
    return 0;
}
