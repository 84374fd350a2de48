// A video call with baresip over a link that loses 5 % of the media on its
// way to baresip (nftables in the test's network namespace): the program offers RTCP
// feedback, baresip takes picture-loss indications, and every PLI baresip
// sends because its picture broke is answered by a key frame (an IDR slice)
// in the program's next frames. tshark reads both directions on the wire.
#include <QElapsedTimer>

#include "first_call_session.h"

using namespace firstCall;

namespace feedbackTest
{
constexpr const char* kBaresipMedia = "30200-30300"; // its configuration's rtp_ports
constexpr int kLossPercent = 5;
// The encoder spaces requested key frames at least 450 ms and four frame
// times apart (a burst of requests gets one key frame): a request that
// comes sooner is answered at that mark.
constexpr double kKeyFrameSpacingS = 0.45;
constexpr int kKeyFrameSpacingFrames = 4;
// The frames a request may wait: the one being sent and the next.
constexpr int kFramesToAnswer = 2;

// Random loss on every packet to baresip's media ports while it lives.
class Loss
{
public:
    ::testing::AssertionResult start(int percent)
    {
        // Dropped where baresip receives: the program's sends succeed (its
        // history keeps every packet, as on a real link), and baresip's
        // requests all reach the program.
        const QString rules =
            QStringLiteral("table inet loss {\n"
                           "  chain in { type filter hook input priority 0; policy accept;\n"
                           "    udp dport %1 numgen random mod 100 < %2 drop\n"
                           "  }\n"
                           "}\n")
                .arg(kBaresipMedia)
                .arg(percent);
        const ::testing::AssertionResult loaded = loadNftRules(rules);
        m_bOn = loaded;
        return loaded;
    }
    ~Loss()
    {
        if (m_bOn)
            QProcess::execute("nft", {"delete", "table", "inet", "loss"});
    }

private:
    bool m_bOn = false;
};

// Whether an H.264 RTP payload is or carries an IDR slice: a single NAL
// unit, an aggregate (STAP-A) or the first fragment (FU-A) of one.
bool carriesIdr(const QByteArray& p)
{
    if (p.size() < 2)
        return false;
    const int type = p[0] & 0x1f;
    if (type == 5)
        return true;
    if (type == 28)
        return (p[1] & 0x80) != 0 && (p[1] & 0x1f) == 5;
    if (type == 24)
        for (qsizetype at = 1; at + 2 < p.size();)
        {
            if ((p[at + 2] & 0x1f) == 5)
                return true;
            at += 2 + (qsizetype(uchar(p[at])) << 8 | uchar(p[at + 1]));
        }
    return false;
}

// The program's video to baresip, frame by frame, and baresip's picture
// loss indications, as tshark on the namespace's loopback reads them.
class FeedbackWatch
{
public:
    struct Frame
    {
        double at; // its first packet on the wire, s
        bool idr;
    };
    bool start()
    {
        m_tshark.setChildProcessModifier([] { setpgid(0, 0); });
        m_tshark.start("tshark", {"-i", "lo",
                                  "-l", "-n",
                                  "-f", "udp",
                                  "-o", "udp.try_heuristic_first:TRUE",
                                  "-o", "rtp.heuristic_rtp:TRUE",
                                  "-T", "fields",
                                  "-e", "frame.time_relative",
                                  "-e", "udp.dstport",
                                  "-e", "rtp.p_type",
                                  "-e", "rtp.timestamp",
                                  "-e", "rtp.payload",
                                  "-e", "rtcp.psfb.fmt",
                                  "-E", "separator=|"});
        if (!m_tshark.waitForStarted(10000))
            return false;
        QByteArray err;
        return static_cast<bool>(
            QT_PUMP_UNTIL((err += m_tshark.readAllStandardError()).contains("Capturing on") ||
                          m_tshark.state() != QProcess::Running));
    }
    ~FeedbackWatch() { stopCapture(m_tshark); }
    // Reads what tshark printed so far: video to `port` with `format`.
    void read(int port, int format)
    {
        for (const QByteArray& line : newLines(m_tshark, m_out))
        {
            const QList<QByteArray> f = line.split('|');
            if (f.size() != 6)
                continue;
            text += line.left(120) + '\n';
            const double at = f[0].toDouble();
            if (f[5].split(',').contains("1"))
                plis.push_back(at);
            if (f[1].toInt() != port || f[2].toInt() != format)
                continue;
            const QByteArray payload = QByteArray::fromHex(QByteArray(f[4]).replace(':', ""));
            const quint32 ts = f[3].toUInt();
            if (frames.empty() || ts != m_lastTs)
                frames.push_back({at, false});
            m_lastTs = ts;
            frames.back().idr = frames.back().idr || carriesIdr(payload);
        }
    }
    // How many frames a PLI at `at` waited for its key frame, counted from
    // the later of the request and the encoder's key-frame spacing after the
    // key frame before it; -1 when none came.
    double frameTime() const
    {
        return frames.size() < 2 ? 0 : (frames.back().at - frames.front().at) / double(frames.size() - 1);
    }
    // The longest a request may wait for its answer, the spacing included.
    double answerSpan() const
    {
        return std::max(kKeyFrameSpacingS, kKeyFrameSpacingFrames * frameTime()) +
               kFramesToAnswer * frameTime();
    }
    int framesToKey(double at) const
    {
        const double spacing = std::max(kKeyFrameSpacingS, kKeyFrameSpacingFrames * frameTime());
        double from = at;
        for (const Frame& f : frames)
            if (f.idr && f.at <= at)
                from = std::max(at, f.at + spacing);
        int waited = 0;
        for (const Frame& f : frames)
        {
            if (f.at <= at)
                continue;
            if (f.at > from)
                ++waited;
            if (f.idr)
                return waited;
        }
        return -1;
    }

    std::vector<Frame> frames;
    std::vector<double> plis;
    QByteArray text; // what tshark printed, each line cut short

private:
    QProcess m_tshark;
    QByteArray m_out;
    quint32 m_lastTs = 0;
};

class FirstCallFeedback : public Session
{
};

TEST_F(FirstCallFeedback, BaresipsPictureLossRequestsAreAnsweredByKeyFramesOnALossyLink)
{
    FeedbackWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    const auto [offer, answer] = keptOfferAndAnswer();

    // The program offers feedback on its video; baresip takes picture-loss
    // indications of it.
    const QString offered = mediaSection(offer, "video"), answered = mediaSection(answer, "video");
    for (const char* line : {"a=rtcp-fb:* ccm fir", "a=rtcp-fb:* nack", "a=rtcp-fb:* nack pli"})
        EXPECT_TRUE(offered.contains(line)) << line << " not in the offer:\n" << offered.toStdString();
    EXPECT_TRUE(answered.contains("a=rtcp-fb:* nack pli")) << answered.toStdString();
    EXPECT_FALSE(mediaSection(offer, "audio").contains("rtcp-fb")) << "feedback is for video";

    int bsVideoPort = 0, videoFormat = 0;
    std::tie(bsVideoPort, videoFormat) = portAndFormat(answer, "video");
    ASSERT_GT(bsVideoPort, 0) << answer.toStdString();
    Loss loss;
    ASSERT_TRUE(loss.start(kLossPercent));
    // Long enough for baresip's picture to break several times. The still
    // picture at the video's modest start is a few small frames a second,
    // and 12 s of this loss broke none of them in some runs: the loss stays
    // on until baresip has asked for a key frame, up to three times as long.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(testSupport::waitUntil(
        "the lossy watch is over",
        [&] {
            wire.read(bsVideoPort, videoFormat);
            const bool asked = !wire.plis.empty() && !wire.frames.empty() &&
                               wire.plis.front() <= wire.frames.back().at - std::max(1.0, wire.answerSpan());
            return (clock.elapsed() >= 12000 && asked) || clock.elapsed() >= 36000 || !running();
        },
        qtPumpStep, std::chrono::seconds(46)));
    keep("wire.txt", wire.text);
    ASSERT_TRUE(running());
    // The requests of the last second, or of the last key frame's spacing
    // at a few frames a second, may still be waiting for their answer.
    const double last = wire.frames.empty() ? 0 : wire.frames.back().at - std::max(1.0, wire.answerSpan());

    EXPECT_GE(wire.frames.size(), 10u) << "the program's video went on";
    EXPECT_GE(wire.plis.size(), 1u) << "baresip asked for no key frame at " << kLossPercent << " % loss";
    int answeredInTime = 0, checked = 0;
    for (const double at : wire.plis)
    {
        if (at > last)
            continue;
        ++checked;
        const int waited = wire.framesToKey(at);
        EXPECT_GE(waited, 0) << "a PLI at " << at << " s was never answered";
        EXPECT_LE(waited, kFramesToAnswer) << "a PLI at " << at << " s waited " << waited << " frames";
        answeredInTime += waited >= 0 && waited <= kFramesToAnswer ? 1 : 0;
    }
    EXPECT_GE(checked, 1) << "no request of baresip's came long enough before the watch's end to be checked";
    std::printf(
        "%zu frames, %zu PLIs from baresip, %d of %d checked answered by a key frame within %d frames\n",
        wire.frames.size(), wire.plis.size(), answeredInTime, checked, kFramesToAnswer);
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}
} // namespace feedbackTest
