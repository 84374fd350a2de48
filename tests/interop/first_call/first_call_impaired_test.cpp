// Calls with baresip across an impaired link: baresip runs on a far host of
// the private network whose link to the program passes a vde hub and a
// wirefilter (delay, jitter, loss, a rate cap, both ways), as a user meets a
// busy uplink or a poor Wi-Fi.
//
// Under a 300 kbit/s cap the program's video call, with its still picture
// and with a moving one, settles below the cap within 10 s, with room for
// its sound: what it sends onto the link (the nftables' count at the link's
// near end) stays under the cap from then on, and its voice reaches
// baresip's speaker in under 400 ms. Over 40 ± 20 ms of jitter with 5 %
// loss, the program's steady tone plays at baresip's speaker without a gap
// longer than 60 ms. With the program's cores shared by its own 720p video
// and another process's load, its tone leaves without a gap over 20 ms. Its
// rate follows a cap that falls and rises and comes back after an outage;
// reordered video packets are not asked for again, lost ones are.
#include <QElapsedTimer>

#include <functional>

#include <sched.h>
#include <signal.h>

#include "first_call_session.h"
#include "mouth_to_ear.h"

using namespace firstCall;

namespace impairedTest
{
constexpr int kCapKbps = 300;
// When the sender must be below the cap, from the call's start.
constexpr int kSettleS = 10;
// How long it is watched after that, and the bursts played meanwhile.
constexpr int kWatchS = 8;
constexpr int kBursts = 6;
constexpr double kMouthToEarLimitS = 0.4;
constexpr int kLongestGapMs = 60;
// A burst is loud at baresip's speaker from this level.
constexpr int kEarLevel = 1200;

// Counts what this namespace sends out of the near end of the far host's
// link (nftables' output hook, before the device: what the tap's own counter
// shows is only what the link took from its queue).
class SentCounter
{
public:
    ::testing::AssertionResult start()
    {
        const ::testing::AssertionResult loaded =
            loadNftRules(QStringLiteral("table inet sent {\n"
                                        "  counter toFar { }\n"
                                        "  chain out { type filter hook output priority 0; policy accept;\n"
                                        "    oifname \"%1\" counter name toFar\n"
                                        "  }\n"
                                        "}\n")
                             .arg(privateNetwork::FarHost::kNearDevice));
        m_bOn = loaded;
        return loaded;
    }
    ~SentCounter()
    {
        if (m_bOn)
            QProcess::execute("nft", {"delete", "table", "inet", "sent"});
    }
    // Bytes on the link so far (each packet's IP bytes and its Ethernet
    // header, as the link counts them); -1 when nft does not say.
    long long bytes() const
    {
        QProcess nft;
        nft.start("nft", {"list", "counter", "inet", "sent", "toFar"});
        if (!nft.waitForFinished(5000))
            return -1;
        const QRegularExpressionMatch m = QRegularExpression("packets (\\d+) bytes (\\d+)")
                                              .match(QString::fromUtf8(nft.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(2).toLongLong() + 14 * m.captured(1).toLongLong() : -1;
    }

    // From `clock`'s start, the kbit/s of each whole second so far (call
    // as often as the test pumps; the first call starts the count).
    void sample(const QElapsedTimer& clock)
    {
        if (m_last < 0)
            m_last = bytes();
        while (clock.elapsed() >= 1000 * qint64(perSecond.size() + 1))
        {
            const long long now = bytes();
            perSecond.push_back(double(now - m_last) * 8 / 1000);
            m_last = now;
        }
    }
    std::vector<double> perSecond;

private:
    bool m_bOn = false;
    long long m_last = -1;
};

// Other work on the program's cores: stress-ng's CPU workers, four a core,
// pinned with every thread of the program to the same two cores, as on a
// laptop whose other cores are busy too.
class SharedCores
{
public:
    ::testing::AssertionResult start(qint64 program)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return ::testing::AssertionFailure() << "fewer than 2 cores to share one of";
        // Two where the test, the sound server and baresip keep one more.
        const int shared = std::min(kSharedCores, CPU_COUNT(&allowed) - 1);
        QStringList cores;
        for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < shared; --c)
            if (CPU_ISSET(c, &allowed))
                cores.prepend(QString::number(c));
        const QString list = cores.join(',');
        if (QProcess::execute("taskset", {"-a", "-p", "-c", list, QString::number(program)}) != 0)
            return ::testing::AssertionFailure() << "taskset refused the program's threads";
        m_load.setChildProcessModifier([] { setpgid(0, 0); });
        m_load.start("stress-ng", {"--cpu", QString::number(kWorkersPerCore * shared), "--taskset", list,
                                   "--timeout", "60", "--quiet"});
        if (!m_load.waitForStarted(10000))
            return ::testing::AssertionFailure() << "stress-ng did not start";
        return ::testing::AssertionSuccess() << "cores " << list.toStdString();
    }
    static constexpr int kSharedCores = 2;
    static constexpr int kWorkersPerCore = 4;
    ~SharedCores()
    {
        if (m_load.state() != QProcess::NotRunning)
            testSupport::endProcessGroup(static_cast<pid_t>(m_load.processId()));
        m_load.waitForFinished(5000);
    }

private:
    QProcess m_load;
};

// When each sound packet the program sends to baresip (PCMU, to baresip's
// media ports) crosses the private network's loopback, as tshark reads it:
// the longest wait between two of them is the longest run the far end has
// without the program's sound, plus the packet time.
class SentSoundWatch
{
public:
    bool start()
    {
        m_tshark.setChildProcessModifier([] { setpgid(0, 0); });
        m_tshark.start("tshark", {"-i", "lo", "-l", "-n", "-f", "udp dst portrange 30200-30300", "-o",
                                  "rtp.heuristic_rtp:TRUE", "-T", "fields", "-e", "frame.time_relative", "-e",
                                  "rtp.p_type", "-E", "separator=,"});
        if (!m_tshark.waitForStarted(10000))
            return false;
        QByteArray err;
        return static_cast<bool>(
            QT_PUMP_UNTIL((err += m_tshark.readAllStandardError()).contains("Capturing on") ||
                          m_tshark.state() != QProcess::Running));
    }
    ~SentSoundWatch()
    {
        if (m_tshark.state() != QProcess::NotRunning)
            testSupport::endProcessGroup(static_cast<pid_t>(m_tshark.processId()));
        m_tshark.waitForFinished(5000);
    }
    // Reads what came; the packets' times from then on count.
    void read()
    {
        m_out += m_tshark.readAllStandardOutput();
        const qsizetype end = m_out.lastIndexOf('\n');
        for (const QByteArray& line : m_out.left(end + 1).split('\n'))
        {
            const QList<QByteArray> f = line.split(',');
            if (f.size() == 2 && f[1] == "0")
                m_times.push_back(f[0].toDouble());
        }
        m_out.remove(0, end + 1);
    }
    // The longest wait between two packets after the first `from` ones, ms.
    double longestWaitMs(size_t from) const
    {
        double longest = 0;
        for (size_t i = from + 1; i < m_times.size(); ++i)
            longest = std::max(longest, 1000 * (m_times[i] - m_times[i - 1]));
        return longest;
    }
    size_t count() const { return m_times.size(); }

private:
    QProcess m_tshark;
    QByteArray m_out;
    std::vector<double> m_times;
};

class FirstCallImpaired : public Session
{
protected:
    void overLink(const privateNetwork::LinkShape& shape)
    {
        std::string why;
        ASSERT_TRUE(m_far.start(shape, why)) << why;
        m_farHost = &m_far;
    }
    void callBaresip(bool video)
    {
        ASSERT_NO_FATAL_FAILURE(startBaresip(video, "auto"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
        ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 ||
                                  m_bsCtrl.count("CALL_CLOSED") > 0 || !running()));
        ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1);
    }
    void hangUp()
    {
        m_bsCtrl.send("hangup", "");
        EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
    }
    privateNetwork::FarHost m_far;

    // A video call over the capped link, judged as above; `what` names its
    // picture in the figures printed.
    void underTheCap(const char* what, bool outOnly = false)
    {
        ASSERT_NO_FATAL_FAILURE(overLink({.capKbps = kCapKbps, .capOutOnly = outOnly}));
        SentCounter sent;
        ASSERT_TRUE(sent.start());
        // The program's microphone hears bursts, silence between them.
        m_mouth.p.kill();
        m_mouth.p.waitForFinished(5000);
        mouthEar::mouth mouth;
        mouthEar::onsetRecorder mouthHeard, earHeard;
        ASSERT_TRUE(mouth.start(m_pulse.server(), "mic", kRate));
        ASSERT_TRUE(mouthHeard.start(m_pulse.server(), "mic.monitor", mouthEar::kMouthLevel, kRate));
        ASSERT_TRUE(earHeard.start(m_pulse.server(), "bsspk.monitor", kEarLevel, kRate));
        ASSERT_NO_FATAL_FAILURE(callBaresip(true));
        QElapsedTimer clock;
        clock.start();

        // What the program offers the link each second (its video, sound and
        // their reports; the registrar's few messages to baresip beside them).
        ASSERT_GE(sent.bytes(), 0);
        std::vector<double>& kbps = sent.perSecond;
        const auto sample = [&] { sent.sample(clock); };
        sample();
        ASSERT_TRUE(QT_PUMP_UNTIL((sample(), clock.elapsed() >= kSettleS * 1000 || !running())));
        // Its voice meanwhile, a burst at a time, until the watch is over.
        const auto pumpFor = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
            return bool(testSupport::waitUntil(
                "", [&] { return (sample(), done()); },
                [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, limit));
        };
        std::vector<double> delays;
        while (int(delays.size()) < kBursts && running())
        {
            delays.push_back(mouthEar::measureOnce(mouth, mouthHeard, earHeard, nullptr, pumpFor));
            // What a full queue holds back passes before the next burst.
            pumpFor([] { return false; }, std::chrono::milliseconds(700));
        }
        ASSERT_TRUE(QT_PUMP_UNTIL((sample(), clock.elapsed() >= (kSettleS + kWatchS) * 1000 || !running())));
        ASSERT_TRUE(running());

        std::string rates, heard;
        for (size_t s = 0; s < kbps.size(); ++s)
            rates += (s == 0 ? "" : " ") + std::to_string(int(kbps[s]));
        for (const double d : delays)
            heard += (heard.empty() ? "" : " ") + std::to_string(int(d * 1000));
        std::printf("under a %d kbit/s cap, %s, kbit/s sent each second: %s; mouth to ear, ms: %s\n",
                    kCapKbps, what, rates.c_str(), heard.c_str());
        for (size_t s = kSettleS; s < kbps.size(); ++s)
            EXPECT_LT(kbps[s], kCapKbps) << "second " << s + 1 << " of the call: " << rates;
        for (const double d : delays)
        {
            EXPECT_GE(d, 0) << "a burst did not reach baresip's speaker: " << heard;
            EXPECT_LT(d, kMouthToEarLimitS) << heard;
        }
        hangUp();
    }
};

TEST_F(FirstCallImpaired, UnderARateCapTheProgramSettlesBelowItWithItsVoiceOnTime)
{
    underTheCap("the still picture");
}

// A moving picture: the sender uses the whole rate it starts at, so the
// link's queue fills at once.
TEST_F(FirstCallImpaired, UnderARateCapTheProgramsMovingPictureSettlesBelowItWithItsVoiceOnTime)
{
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    underTheCap("a moving picture");
}

// The same with the cap only on the way to baresip (an uplink's): the
// round trip shows only the queue our start filled, not also the one
// baresip's video fills on the way back, and the rate the program settles
// at is judged alone.
TEST_F(FirstCallImpaired, UnderACapOnTheWayOutOnlyTheProgramsMovingPictureSettlesBelowIt)
{
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    underTheCap("a moving picture, the cap on the way out only", true);
}

TEST_F(FirstCallImpaired, OverJitterAndLossOurToneReachesBaresipWithoutALongGap)
{
    ASSERT_NO_FATAL_FAILURE(overLink({.delayMs = 40, .jitterMs = 20, .lossPercent = 5}));
    ASSERT_NO_FATAL_FAILURE(callBaresip(false));
    Listener ear;
    ASSERT_TRUE(ear.start(m_pulse.server(), "bsspk"));
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.share(kProgramTone) > 0.5 || !running()))
        << "the program's tone at baresip's speaker: share " << ear.share(kProgramTone);
    const size_t from = ear.heard().size();
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.heard().size() >= from + 10 * kRate || !running()));
    ASSERT_TRUE(running());
    const std::vector<int16_t>& heard = ear.heard();
    constexpr size_t kFrame = kRate / 100;
    const testSupport::toneFrames tone =
        testSupport::toneInFrames(heard.data() + from, 10 * kRate, kProgramTone, kRate, kFrame);
    std::printf(
        "over 40 +- 20 ms jitter and 5 %% loss: the tone in %zu of %zu 10 ms frames, %zu gaps, the longest "
        "%zu ms\n",
        tone.withTone, tone.frames, tone.gaps, tone.longestGap * 10);
    EXPECT_LE(tone.longestGap * 10, size_t(kLongestGapMs));
    hangUp();
}
// What the program sends each second while the link under a call with its
// moving picture changes (the cap on the way out, where our sender alone
// decides).
class RateWatch
{
public:
    explicit RateWatch(SentCounter& sent) : m_sent(sent), kbps(sent.perSecond)
    {
        m_clock.start();
        m_sent.sample(m_clock);
    }
    // Pumps for `seconds`; false when the program ended.
    template <class Running> bool runFor(int seconds, Running running)
    {
        const qint64 until = m_clock.elapsed() + seconds * 1000;
        return QT_PUMP_UNTIL((m_sent.sample(m_clock), m_clock.elapsed() >= until || !running()));
    }
    double meanOfLast(int seconds) const
    {
        double sum = 0;
        for (size_t i = kbps.size() - seconds; i < kbps.size(); ++i)
            sum += kbps[i];
        return sum / seconds;
    }
    // The first second after `from` from which every second meets `ok` up
    // to the end (counted from 1); -1 when the last did not.
    int metFrom(size_t from, const std::function<bool(double)>& ok) const
    {
        int met = -1;
        for (size_t i = from; i < kbps.size(); ++i)
            met = ok(kbps[i]) ? (met < 0 ? int(i - from) + 1 : met) : -1;
        return met;
    }
    std::string rates() const
    {
        std::string out;
        for (size_t i = 0; i < kbps.size(); ++i)
            out += (i == 0 ? "" : " ") + std::to_string(int(kbps[i]));
        return out;
    }

private:
    SentCounter& m_sent;
    QElapsedTimer m_clock;

public:
    const std::vector<double>& kbps;
};

constexpr int kHighKbps = 2000;
// The rate before a change, its last 4 s: three of baresip's reports (every
// 5 s) come first, so the interval they come at is known.
constexpr int kSettledS = 16;
constexpr int kBackS = 15; // back to 90 % of the rate before within this

// A cap that falls is followed within two of baresip's reports (every 5 s)
// and the drain after the cut; one that lifts is followed back to 90 % of
// the rate before within 15 s.
TEST_F(FirstCallImpaired, TheRateFollowsACapThatFallsAndOneThatLifts)
{
    constexpr int kLowKbps = 400;
    constexpr int kFollowDownS = 12;
    constexpr int kLowS = 14;
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    const privateNetwork::LinkShape high{.capKbps = kHighKbps, .capOutOnly = true};
    ASSERT_NO_FATAL_FAILURE(overLink(high));
    SentCounter sent;
    ASSERT_TRUE(sent.start());
    ASSERT_NO_FATAL_FAILURE(callBaresip(true));
    ASSERT_GE(sent.bytes(), 0);
    RateWatch watch(sent);
    const auto alive = [&] { return running(); };
    std::string why;
    ASSERT_TRUE(watch.runFor(kSettledS, alive));
    const double before = watch.meanOfLast(4);
    ASSERT_TRUE(m_far.reshape({.capKbps = kLowKbps, .capOutOnly = true}, why)) << why;
    const size_t down = watch.kbps.size();
    ASSERT_TRUE(watch.runFor(kLowS, alive));
    const int under = watch.metFrom(down, [&](double k) { return k < kLowKbps; });
    ASSERT_TRUE(m_far.reshape(high, why)) << why;
    const size_t up = watch.kbps.size();
    ASSERT_TRUE(watch.runFor(kBackS + 2, alive));
    ASSERT_TRUE(running());
    const int backUp = watch.metFrom(up, [&](double k) { return k >= 0.9 * before; });
    const std::string rates = watch.rates();
    std::printf("kbit/s sent each second (cap %d, %d from second %zu, %d from %zu): %s\n"
                "under the low cap after %d s; back to 90 %% of %.0f after %d s\n",
                kHighKbps, kLowKbps, down, kHighKbps, up, rates.c_str(), under, before, backUp);
    EXPECT_GT(before, 2 * kLowKbps) << "the rate before the fall was no test of it: " << rates;
    EXPECT_GE(under, 1) << rates;
    EXPECT_LE(under, kFollowDownS) << rates;
    EXPECT_GE(backUp, 1) << rates;
    EXPECT_LE(backUp, kBackS) << rates;
    hangUp();
}

// After an outage of 5 s and a clean link again, the rate is back to 90 % of
// what it was within 15 s: the outage is no lasting loss.
TEST_F(FirstCallImpaired, AfterAnOutageTheRateComesBack)
{
    constexpr int kOutageS = 5;
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    const privateNetwork::LinkShape high{.capKbps = kHighKbps, .capOutOnly = true};
    ASSERT_NO_FATAL_FAILURE(overLink(high));
    SentCounter sent;
    ASSERT_TRUE(sent.start());
    ASSERT_NO_FATAL_FAILURE(callBaresip(true));
    ASSERT_GE(sent.bytes(), 0);
    RateWatch watch(sent);
    const auto alive = [&] { return running(); };
    std::string why;
    ASSERT_TRUE(watch.runFor(kSettledS, alive));
    const double before = watch.meanOfLast(4);
    ASSERT_TRUE(m_far.reshape({.capKbps = kHighKbps, .capOutOnly = true, .lossPercent = 100}, why)) << why;
    ASSERT_TRUE(watch.runFor(kOutageS, alive));
    ASSERT_TRUE(m_far.reshape(high, why)) << why;
    const size_t clean = watch.kbps.size();
    ASSERT_TRUE(watch.runFor(kBackS + 2, alive));
    ASSERT_TRUE(running());
    const int back = watch.metFrom(clean, [&](double k) { return k >= 0.9 * before; });
    const std::string rates = watch.rates();
    std::printf("kbit/s sent each second (cap %d, out from second %zu to %zu): %s\n"
                "after the outage back to 90 %% of %.0f after %d s\n",
                kHighKbps, clean - kOutageS, clean, rates.c_str(), before, back);
    EXPECT_GE(back, 1) << rates;
    EXPECT_LE(back, kBackS) << rates;
    hangUp();
}

// Counts the generic NACKs the program sends to the far host, as tshark
// decodes the RTCP on the link's near end.
class NackWatch
{
public:
    bool start()
    {
        m_tshark.setChildProcessModifier([] { setpgid(0, 0); });
        m_tshark.start(
            "tshark",
            {"-i", privateNetwork::FarHost::kNearDevice, "-l", "-n", "-f", "udp", "--enable-heuristic",
             "rtcp_udp", "-Y",
             QStringLiteral("ip.dst == %1 && rtcp.rtpfb.fmt == 1").arg(privateNetwork::FarHost::kAddress),
             "-T", "fields", "-e", "rtcp.rtpfb.nack_pid"});
        if (!m_tshark.waitForStarted(10000))
            return false;
        QByteArray err;
        return static_cast<bool>(
            QT_PUMP_UNTIL((err += m_tshark.readAllStandardError()).contains("Capturing on") ||
                          m_tshark.state() != QProcess::Running));
    }
    ~NackWatch()
    {
        if (m_tshark.state() != QProcess::NotRunning)
            testSupport::endProcessGroup(static_cast<pid_t>(m_tshark.processId()));
        m_tshark.waitForFinished(5000);
    }
    int count()
    {
        m_out += m_tshark.readAllStandardOutput();
        return int(m_out.count('\n'));
    }

private:
    QProcess m_tshark;
    QByteArray m_out;
};

// baresip's moving picture reaches the program through reordering alone,
// then through bursts of loss: a packet that is only late is not asked for
// again, a lost one is.
TEST_F(FirstCallImpaired, APacketOnlyLateIsNotAskedForAgainALostOneIs)
{
    constexpr int kWatchS = 10;
    ASSERT_NO_FATAL_FAILURE(overLink({.delayMs = 20, .jitterMs = 2, .reorder = true}));
    NackWatch nacks;
    ASSERT_TRUE(nacks.start());
    ASSERT_NO_FATAL_FAILURE(callBaresip(true));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QT_PUMP_UNTIL(clock.elapsed() >= kWatchS * 1000 || !running()));
    const int late = nacks.count();
    std::string why;
    ASSERT_TRUE(m_far.reshape({.delayMs = 20, .lossPercent = 3, .burstPackets = 3}, why)) << why;
    ASSERT_TRUE(QT_PUMP_UNTIL(clock.elapsed() >= 2 * kWatchS * 1000 || !running()));
    ASSERT_TRUE(running());
    const int lost = nacks.count() - late;
    std::printf("NACKs sent over %d s of reordering: %d; over %d s of 3 %% loss in bursts of 3: %d\n",
                kWatchS, late, kWatchS, lost);
    EXPECT_EQ(late, 0) << "packets only late were asked for again";
    EXPECT_GT(lost, 0) << "lost packets were not asked for";
    hangUp();
}

// The sound path is not starved by the video encoding beside it nor by other
// work on the same cores: the video yields (frames dropped), the voice not.
TEST_F(FirstCallImpaired, WithItsCoresSharedTheProgramsToneLeavesWithoutAGap)
{
    constexpr int kListenS = 10;
    constexpr size_t kLongestSendGapMs = 20;
    // A packet of 20 ms every 20 ms: a wait longer than this is a run of
    // more than 20 ms without the program's sound.
    constexpr double kLongestWaitMs = 20 + kLongestSendGapMs;
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    SentSoundWatch wire;
    ASSERT_TRUE(wire.start());
    ASSERT_NO_FATAL_FAILURE(callBaresip(true));
    Listener ear;
    ASSERT_TRUE(ear.start(m_pulse.server(), "bsspk"));
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.share(kProgramTone) > 0.5 || !running()))
        << "the program's tone at baresip's speaker: share " << ear.share(kProgramTone);
    SharedCores load;
    const ::testing::AssertionResult shared = load.start(m_app.p.processId());
    ASSERT_TRUE(shared);
    // The load takes hold, then the tone is judged.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QT_PUMP_UNTIL(clock.elapsed() >= 2000 || !running()));
    wire.read();
    const size_t sentFrom = wire.count();
    const size_t from = ear.heard().size();
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.heard().size() >= from + kListenS * kRate || !running()));
    ASSERT_TRUE(running());
    wire.read();
    const double longestWait = wire.longestWaitMs(sentFrom);
    constexpr size_t kFrame = kRate / 100;
    const testSupport::toneFrames tone =
        testSupport::toneInFrames(ear.heard().data() + from, kListenS * kRate, kProgramTone, kRate, kFrame);
    std::printf(
        "with a 720p picture and stress-ng on the program's %s: %zu sound packets sent, the longest wait "
        "%.0f ms; at baresip's speaker the tone in %zu of %zu 10 ms frames, %zu gaps, the longest %zu ms\n",
        shared.message(), wire.count() - sentFrom, longestWait, tone.withTone, tone.frames, tone.gaps,
        tone.longestGap * 10);
    EXPECT_GE(wire.count() - sentFrom, size_t(kListenS * 50 * 9 / 10)) << "sound packets sent";
    EXPECT_LE(longestWait, kLongestWaitMs) << "a run without the program's sound in what it sent";
    EXPECT_LE(tone.longestGap * 10, kLongestSendGapMs);
    hangUp();
}
} // namespace impairedTest
