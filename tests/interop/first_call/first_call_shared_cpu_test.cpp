// The program's own send path on a busy computer: in a video call with
// baresip, the synthetic camera's 720p at 30 frames a second encoded beside
// the call's sound, the program confined to one core that stress-ng keeps
// busy at the same nice value, the sound the program sends holds its steady
// microphone tone without a run of more than 20 ms without it. The RTP is
// read where it leaves the program (tshark on the loopback, no link
// between), its sound decoded and looked at 10 ms at a time as a far end
// plays it: a packet that leaves later than a far end waits for is a gap
// like one never sent. (Starved of the core, the sound left seconds late
// and kept falling behind: every word came, but none in time.)
//
// Everything else (the sound server, the tone player, the peers, tshark)
// runs on the test's other cores, so a gap found is the program's.
#include <sched.h>

#include <QElapsedTimer>
#include <spandsp.h>

#include "first_call_session.h"

using namespace firstCall;

namespace sharedCpuTest
{
constexpr int kMeasureS = 10;
constexpr int kLongestGapMs = 20;
// The call runs this long under load before the measure begins.
constexpr int kSettleS = 2;
// The load: as many busy workers on the program's core as a build running
// beside the call would start. Each takes an ordinary thread's share, so
// the program's threads get a small part of the core between them.
constexpr int kHogs = 16;
// How late a packet may leave against the pace of the earliest one and
// still be played: a far end that waits this long for it. Later, its sound
// is lost to the listener like a packet that never came.
constexpr double kPlayoutAllowanceMs = 40;

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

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
    bool start(int port)
    {
        m_port = port;
        return startUdpFields(
            m_tshark, {"udp.dstport", "rtp.p_type", "rtp.timestamp", "rtp.payload", "frame.time_relative"},
            {port});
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
std::vector<double> lateness(const std::vector<SentSound::Packet>& packets)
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
std::vector<int16_t> decode(const std::vector<SentSound::Packet>& packets, int payloadType, int& rate)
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

// The longest run of 10 ms frames without the tone over the whole window,
// its start and end included (a sender that falls behind leaves the end of
// the window silent), in frames; the same test of a frame as toneInFrames'.
size_t longestRunWithoutTone(const int16_t* samples, size_t count, double freq, int rate)
{
    const size_t frame = size_t(rate / 100);
    size_t run = 0, longest = 0;
    for (size_t at = 0; at + frame <= count; at += frame)
    {
        const bool tone = testSupport::toneShare(samples + at, frame, freq, rate) >= 0.5 &&
                          testSupport::rms(samples + at, frame) >= 100;
        run = tone ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

class FirstCallSharedCpu : public Session
{
protected:
    void SetUp() override
    {
        const std::vector<int> cpus = allowedCpus();
        if (cpus.size() < 2)
            GTEST_SKIP() << "one core only: the program's core cannot be kept apart from the rest";
        // The last core is the program's and the load's; what the test
        // starts from here on (the sound server, the tone, the peers,
        // tshark) runs on the others.
        m_programCpu = cpus.back();
        cpu_set_t others;
        CPU_ZERO(&others);
        for (size_t i = 0; i + 1 < cpus.size(); ++i)
            CPU_SET(cpus[i], &others);
        ASSERT_EQ(sched_setaffinity(0, sizeof others, &others), 0);
        Session::SetUp();
    }
    void TearDown() override
    {
        m_stress.stop();
        Session::TearDown();
    }
    // All of the program's threads (and so those they start) on its core.
    void pinProgram()
    {
        ASSERT_EQ(QProcess::execute("taskset", {"-a", "-p", "-c", QString::number(m_programCpu),
                                                QString::number(m_app.p.processId())}),
                  0);
    }
    // stress-ng keeps the program's core busy at the program's nice value,
    // kHogs busy workers on it.
    void loadTheCore()
    {
        m_stress.p.setProcessChannelMode(QProcess::MergedChannels);
        m_stress.p.start("stress-ng", {"--cpu", QString::number(kHogs), "--cpu-load", "100", "--taskset",
                                       QString::number(m_programCpu), "--timeout", "60s", "--quiet"});
        ASSERT_TRUE(m_stress.p.waitForStarted(10000));
    }
    int m_programCpu = -1;
    Process m_stress;
};

TEST_F(FirstCallSharedCpu, WithTheVideoEncodedOnABusyCoreTheSentSoundHasNoGapOver20Ms)
{
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(pinProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    const QString answer = lastSdp("INVITE", true);
    int audioPort = 0, audioFormat = 0;
    std::tie(audioPort, audioFormat) = portAndFormat(answer, "audio");
    int videoPort = 0, videoFormat = 0;
    std::tie(videoPort, videoFormat) = portAndFormat(answer, "video");
    ASSERT_GT(audioPort, 0) << answer.toStdString();
    ASSERT_GT(videoPort, 0) << "baresip took no video:\n" << answer.toStdString();
    ASSERT_TRUE(audioFormat == 0 || audioFormat == 8 || audioFormat == 9) << "format " << audioFormat;

    RtpWatch video;
    ASSERT_TRUE(video.start({videoPort})) << "tshark on the private loopback";
    SentSound sound;
    ASSERT_TRUE(sound.start(audioPort)) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(loadTheCore());
    // The call under load for a while, then kMeasureS seconds of what it sends.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(
        QT_PUMP_UNTIL((sound.packets(audioFormat), clock.elapsed() >= kSettleS * 1000) || !running()));
    const size_t from = sound.packets(audioFormat).size();
    const auto span = [&] {
        const std::vector<SentSound::Packet>& p = sound.packets(audioFormat);
        return p.size() <= from ? 0u : p.back().ts - p[from].ts;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(span() >= uint32_t(kMeasureS * 8000) || !running()))
        << "sound packets: " << span();
    ASSERT_TRUE(running());
    double fps = 0;
    EXPECT_TRUE(QT_PUMP_UNTIL((fps = video.frameRate(videoPort, videoFormat, 5)) > 0 || !running()));
    m_stress.stop();

    const std::vector<SentSound::Packet>& all = sound.packets(audioFormat);
    const std::vector<SentSound::Packet> measured(all.begin() + long(from), all.end());
    int rate = 0;
    const std::vector<int16_t> heard = decode(measured, audioFormat, rate);
    const size_t samples = std::min(heard.size(), size_t(kMeasureS * rate));
    const testSupport::toneFrames tone =
        testSupport::toneInFrames(heard.data(), samples, kProgramTone, rate, size_t(rate / 100));
    const size_t longest = longestRunWithoutTone(heard.data(), samples, kProgramTone, rate);
    std::vector<double> late = lateness(measured);
    std::sort(late.begin(), late.end());
    const QRegularExpressionMatch level =
        QRegularExpression("sound thread priority: (\\w+)").match(QString::fromUtf8(programLog()));
    std::printf(
        "on core %d with %d stress-ng workers beside it: the tone in %zu of %zu 10 ms frames of what the "
        "program sent (%zu packets, format %d), the longest run without it %zu ms; packets late by, ms: "
        "median "
        "%.1f, 99th percentile %.1f, max %.1f; video %.1f frames a second; the sound thread's priority: "
        "%s\n",
        m_programCpu, kHogs, tone.withTone, tone.frames, measured.size(), audioFormat, longest * 10,
        late.empty() ? 0 : late[late.size() / 2], late.empty() ? 0 : late[late.size() * 99 / 100],
        late.empty() ? 0 : late.back(), fps, level.hasMatch() ? qPrintable(level.captured(1)) : "not logged");
    EXPECT_GE(tone.withTone, tone.frames * 9 / 10) << "the tone is what the program sends";
    EXPECT_LE(longest * 10, size_t(kLongestGapMs));
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}
} // namespace sharedCpuTest
