#pragma once
// The RTP payloads tshark sees on the private loopback (under SRTP with their
// authentication tags), by destination port: what went on the wire, read
// apart from both ends.
#include <QByteArray>
#include <QList>
#include <QProcess>

#include <map>
#include <vector>

#include "first_call_session.h"

namespace firstCall
{
class PayloadWatch
{
public:
    // `rtpPorts`: as startUdpFields'.
    bool start(const std::vector<int>& rtpPorts = {})
    {
        return startUdpFields(m_tshark, {"udp.dstport", "rtp.p_type", "udp.payload"}, rtpPorts);
    }
    ~PayloadWatch() { stopCapture(m_tshark); }
    struct Stream
    {
        std::map<int, int> packetsByType;
        QByteArray payload;           // every packet's payload, in order
        std::vector<QByteArray> each; // the same, a packet each
    };
    const Stream& to(int port)
    {
        for (const QByteArray& line : newLines(m_tshark, m_out))
        {
            const QList<QByteArray> f = line.split(',');
            if (f.size() != 3 || f[1].isEmpty())
                continue;
            Stream& s = m_streams[f[0].toInt()];
            ++s.packetsByType[f[1].toInt()];
            // The RTP header (its CSRCs and extension too) is not payload.
            const QByteArray packet = QByteArray::fromHex(QByteArray(f[2]).replace(':', ""));
            qsizetype header = 12 + 4 * (packet.size() > 0 ? packet[0] & 0x0f : 0);
            if (packet.size() > 0 && (packet[0] & 0x10) != 0 && packet.size() >= header + 4)
                header += 4 + 4 * ((uchar(packet[header + 2]) << 8) | uchar(packet[header + 3]));
            const QByteArray payload = packet.size() > header ? packet.mid(header) : QByteArray();
            s.payload += payload;
            s.each.push_back(payload);
        }
        return m_streams[port];
    }

private:
    QProcess m_tshark;
    QByteArray m_out;
    std::map<int, Stream> m_streams;
};
} // namespace firstCall
