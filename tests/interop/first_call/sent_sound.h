#pragma once
// What the program sends of its sound, read where it leaves: tshark's RTP of
// one destination port, decoded as a far end plays it (a packet that left
// later than a far end waits for is as lost as one never sent), and the
// measures laid over it: runs of our tone gone down, and espeak-ng's speech
// to talk with.
#include <spandsp.h>

#include "first_call_session.h"
#include "muted_runs.h"

namespace sentSound
{
using namespace firstCall;

// How late a packet may leave against the pace of the earliest one and
// still be played: a far end that waits this long for it. Later, its sound
// is lost to the listener like a packet that never came.
constexpr double kPlayoutAllowanceMs = 40;

// The sound RTP sent to one port, as tshark decodes it: each packet's
// timestamp and payload.
class SentSound
{
public:
    struct Packet
    {
        uint32_t ts;
        QByteArray payload;
        double at; // on the wire, s
    };
    // `device`: where tshark listens (the private network's loopback, or
    // the near end of a far host's link).
    bool start(int port, const QString& device = QStringLiteral("lo"))
    {
        m_port = port;
        // That port's datagrams alone, not the call's video beside them (four
        // times as many to dissect on the test's busy core): twice in 20
        // calls on a machine busy with other work, no sound packet was read
        // over the measure's 30 s while the program's log counted 50 sent a
        // second.
        return startUdpFields(
            m_tshark, {"udp.dstport", "rtp.p_type", "rtp.timestamp", "rtp.payload", "frame.time_relative"},
            {port}, QStringLiteral("udp dst port %1").arg(port), device);
    }
    ~SentSound() { stopCapture(m_tshark); }
    // Packets of that payload type so far.
    const std::vector<Packet>& packets(int payloadType)
    {
        m_out += m_tshark.readAllStandardOutput();
        const qsizetype end = m_out.lastIndexOf('\n');
        for (const QByteArray& line : m_out.left(end + 1).split('\n'))
        {
            const QList<QByteArray> f = line.split(',');
            if (f.size() != 5 || f[0].toInt() != m_port || f[1].isEmpty() || f[1].toInt() != payloadType)
                continue;
            m_packets.push_back(
                {f[2].toUInt(), QByteArray::fromHex(QByteArray(f[3]).replace(':', "")), f[4].toDouble()});
        }
        m_out.remove(0, end + 1);
        return m_packets;
    }

private:
    int m_port = 0;
    QProcess m_tshark;
    QByteArray m_out;
    std::vector<Packet> m_packets;
};

// How late each packet left, ms, against the pace of the earliest one (its
// timestamp's place after the first packet's, on the wire's clock).
inline std::vector<double> lateness(const std::vector<SentSound::Packet>& packets)
{
    std::vector<double> late;
    if (packets.empty())
        return late;
    const auto due = [&](const SentSound::Packet& p) {
        return p.at - double(static_cast<int32_t>(p.ts - packets.front().ts)) / 8000;
    };
    double base = due(packets.front());
    for (const SentSound::Packet& p : packets)
        base = std::min(base, due(p));
    for (const SentSound::Packet& p : packets)
        late.push_back(1000 * (due(p) - base));
    return late;
}

// The sound a far end plays from the packets, laid out by their timestamps,
// at the format's sampling rate: a missing packet, and one that left more
// than kPlayoutAllowanceMs late, is silence.
inline std::vector<int16_t> decode(const std::vector<SentSound::Packet>& packets, int payloadType, int& rate)
{
    rate = payloadType == 9 ? 16000 : 8000;
    // G.722's RTP clock is 8 kHz for its 16 kHz of samples.
    const int perTick = payloadType == 9 ? 2 : 1;
    std::vector<int16_t> out;
    if (packets.empty())
        return out;
    const uint32_t first = packets.front().ts;
    g722_decode_state_t* g722 = payloadType == 9 ? g722_decode_init(nullptr, 64000, 0) : nullptr;
    std::vector<int16_t> pcm;
    const std::vector<double> late = lateness(packets);
    for (size_t n = 0; n < packets.size(); ++n)
    {
        const SentSound::Packet& p = packets[n];
        const int32_t offset = static_cast<int32_t>(p.ts - first);
        if (offset < 0 || offset > 60 * 8000)
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(p.payload.constData());
        pcm.assign(size_t(p.payload.size()) * perTick, 0);
        if (g722 != nullptr)
            pcm.resize(size_t(std::max(0, g722_decode(g722, pcm.data(), bytes, int(p.payload.size())))));
        else
            for (qsizetype i = 0; i < p.payload.size(); ++i)
                pcm[size_t(i)] = payloadType == 0 ? ulaw_to_linear(bytes[i]) : alaw_to_linear(bytes[i]);
        const size_t at = size_t(offset) * perTick;
        if (out.size() < at + pcm.size())
            out.resize(at + pcm.size(), 0);
        if (late[n] > kPlayoutAllowanceMs)
            continue;
        std::copy(pcm.begin(), pcm.end(), out.begin() + long(at));
    }
    if (g722 != nullptr)
        g722_decode_free(g722);
    return out;
}

// espeak-ng's `voice` saying `text` at the test sinks' 8 kHz, its peak at
// `peak`, repeated with a pause of `pauseMs` between turns until it lasts
// `seconds`; empty when espeak-ng or sox fails.
inline std::vector<int16_t> spoken(const QString& dir, const QString& voice, const QString& text, double peak,
                                   int pauseMs, int seconds)
{
    const QString said = dir + "/" + voice + ".wav", at8k = dir + "/" + voice + "-8k.wav";
    if (QProcess::execute("espeak-ng", {"-v", voice, "-w", said, text}) != 0 ||
        QProcess::execute("sox", {said, "-r", "8000", "-c", "1", "-b", "16", at8k}) != 0)
        return {};
    const std::vector<int16_t> turn = sipPeers::wavSamples(at8k);
    int top = 1;
    for (const int16_t v : turn)
        top = std::max(top, std::abs(int(v)));
    std::vector<int16_t> out;
    while (!turn.empty() && out.size() < size_t(8000 * seconds))
    {
        for (const int16_t v : turn)
            out.push_back(int16_t(std::lround(v * peak / top)));
        out.insert(out.end(), size_t(8 * pauseMs), 0);
    }
    return out;
}

// Runs of 10 ms frames in which the tone lies more than `depthDb` below its
// usual level (the median frame's) in what was sent, the window's start and
// end included; runs of `minFrames` frames or more are kept.
inline std::vector<mutedRuns::Run> toneRuns(const int16_t* samples, size_t count, double freq, int rate,
                                            double depthDb, size_t minFrames)
{
    const size_t frame = size_t(rate / 100);
    std::vector<double> db;
    for (size_t at = 0; at + frame <= count; at += frame)
        db.push_back(20 *
                     std::log10(std::max(testSupport::toneAmplitude(samples + at, frame, freq, rate), 1e-3)));
    std::vector<mutedRuns::Run> runs;
    if (db.empty())
        return runs;
    std::vector<double> sorted = db;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    mutedRuns::Run run{0, 0, 0};
    for (size_t i = 0; i <= db.size(); ++i)
    {
        if (i < db.size() && db[i] < usual - depthDb)
        {
            if (run.frames == 0)
                run = {i, 0, 0};
            run.frames++;
            run.depthDb = std::min(run.depthDb, db[i] - usual);
            continue;
        }
        if (run.frames >= minFrames)
            runs.push_back(run);
        run.frames = 0;
    }
    return runs;
}

// The runs as "<ms> ms at <s> s, <dB> dB; ...", a frame 10 ms.
inline QString describe(const std::vector<mutedRuns::Run>& runs)
{
    QStringList out;
    for (const mutedRuns::Run& run : runs)
        out << QStringLiteral("%1 ms at %2 s, %3 dB")
                   .arg(run.frames * 10)
                   .arg(double(run.firstFrame) / 100, 0, 'f', 2)
                   .arg(run.depthDb, 0, 'f', 1);
    return out.isEmpty() ? QStringLiteral("none") : out.join("; ");
}
// For each run, what the packets that carry its frames show: how many of
// its 10 ms frames no packet carried, and how late the latest packet among
// them left (ms, as lateness() counts): a run in packets sent whole and on
// time was made before the sender, by the sound's processing.
inline QString packetsOf(const std::vector<SentSound::Packet>& packets,
                         const std::vector<mutedRuns::Run>& runs)
{
    QStringList out;
    const std::vector<double> late = lateness(packets);
    for (const mutedRuns::Run& run : runs)
    {
        const uint32_t from = uint32_t(run.firstFrame * 80),
                       to = uint32_t((run.firstFrame + run.frames) * 80);
        std::vector<bool> carried(run.frames, false);
        double latest = 0;
        for (size_t n = 0; n < packets.size(); ++n)
        {
            const uint32_t at = packets[n].ts - packets.front().ts;
            const uint32_t end = at + uint32_t(packets[n].payload.size()); // 8 kHz: a byte a tick
            if (end <= from || at >= to)
                continue;
            latest = std::max(latest, late[n]);
            for (uint32_t t = std::max(at, from); t < std::min(end, to); t += 80)
                carried[(t - from) / 80] = true;
        }
        out << QStringLiteral("at %1 s: %2 frames carried by no packet, the latest packet %3 ms late")
                   .arg(double(run.firstFrame) / 100, 0, 'f', 2)
                   .arg(std::count(carried.begin(), carried.end(), false))
                   .arg(latest, 0, 'f', 1);
    }
    return out.join("; ");
}
} // namespace sentSound
