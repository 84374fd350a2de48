// The input is a run of records: one byte of kind, two bytes of length, then
// that many bytes. Kind 0 is a received probe packet for the responder (with
// a receive time that moves on), kind 1 a NACK request (16-bit numbers) to
// the history of an endpoint that sent 300 packets, kind 2 a NACK array
// event of those numbers.
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "QxsActiveProbe.h"
#include "QxsNackEvents.h"
#include "QxsNextSendController.h"
#include "QxsRtpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    QxsActiveProbeResponse responder;
    QxsNextSendController pacer;
    pacer.EnableNack();
    for (unsigned short s = 0; s < 300; ++s)
    {
        unsigned char bytes[40] = {0x80, 96, static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s)};
        QxsRtpPacket p(bytes, sizeof bytes);
        pacer.SaveByNack(p, nullptr, s);
    }
    long long now = 1000;
    size_t pos = 0;
    while (pos + 3 <= size)
    {
        const uint8_t kind = data[pos];
        const size_t len = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        if (len > size - pos)
            break;
        const uint8_t* body = data + pos;
        pos += len;
        now += 7;
        if (kind % 3 == 0)
        {
            bool due = false;
            responder.OnRecvProbePacket(now, body, static_cast<unsigned long>(len), due);
            if (due)
                (void)responder.MakeResponse();
            continue;
        }
        std::vector<unsigned short> seqs;
        for (size_t i = 0; i + 1 < len; i += 2)
            seqs.push_back(static_cast<unsigned short>(body[i] << 8 | body[i + 1]));
        if (kind % 3 == 1)
        {
            std::list<unsigned short> req(seqs.begin(), seqs.end());
            std::list<QxsRtpPacket*> out;
            const unsigned long long found = pacer.GetPacketsToSend(req, out);
            if (found != out.size())
                __builtin_trap();
            // Found once each, in ascending wrap-around order.
            const QxsRtpPacket* prev = nullptr;
            for (QxsRtpPacket* p : out)
            {
                if (prev != nullptr && const_cast<QxsRtpPacket*>(prev)->get_sequence_number() == p->get_sequence_number())
                    __builtin_trap();
                prev = p;
            }
        }
        else
        {
            QxsNackArrayExEvent event(nullptr, seqs.data(), seqs.size());
            if (seqs.size() > QxsNackArrayExEvent::kMaxNumbers && !event.Sequs().empty())
                __builtin_trap();
        }
    }
    return 0;
}
