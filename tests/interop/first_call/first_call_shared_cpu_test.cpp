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

#include "first_call_session.h"
#include "muted_runs.h"
#include "sent_sound.h"

using namespace firstCall;
using namespace sentSound;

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
        const size_t own = size_t(programCores());
        if (cpus.size() <= own)
            GTEST_SKIP() << cpus.size() << " cores: the program's " << own
                         << " cannot be kept apart from the rest";
        // The last cores are the program's and the load's; what the test
        // starts from here on (the sound server, the tone, the peers,
        // tshark) runs on the others.
        m_programCpu = cpus.back();
        QStringList mine;
        for (size_t i = cpus.size() - own; i < cpus.size(); ++i)
            mine << QString::number(cpus[i]);
        m_programCpus = mine.join(',');
        cpu_set_t others;
        CPU_ZERO(&others);
        for (size_t i = 0; i + own < cpus.size(); ++i)
            CPU_SET(cpus[i], &others);
        ASSERT_EQ(sched_setaffinity(0, sizeof others, &others), 0);
        Session::SetUp();
    }
    void TearDown() override
    {
        m_stress.stop();
        Session::TearDown();
    }
    // How many cores the program and the load share.
    virtual int programCores() const { return 1; }
    // All of the program's threads (and so those they start) on its cores.
    void pinProgram()
    {
        ASSERT_EQ(QProcess::execute("taskset",
                                    {"-a", "-p", "-c", m_programCpus, QString::number(m_app.p.processId())}),
                  0);
    }
    // stress-ng keeps the program's cores busy at the program's nice value,
    // kHogs busy workers on them.
    void loadTheCore()
    {
        m_stress.p.setProcessChannelMode(QProcess::MergedChannels);
        m_stress.p.start("stress-ng", {"--cpu", QString::number(kHogs), "--cpu-load", "100", "--taskset",
                                       m_programCpus, "--timeout", "60s", "--quiet"});
        ASSERT_TRUE(m_stress.p.waitForStarted(10000));
    }
    // The call under load for `settleS`, then `seconds` of what it sends;
    // the index of the first packet measured.
    void measureSent(SentSound& sound, int format, int seconds, size_t* from, int settleS = kSettleS)
    {
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(QT_PUMP_UNTIL((sound.packets(format), clock.elapsed() >= settleS * 1000) || !running()));
        const size_t first = *from = sound.packets(format).size();
        const auto span = [&] {
            const std::vector<SentSound::Packet>& p = sound.packets(format);
            return p.size() <= first ? 0u : p.back().ts - p[first].ts;
        };
        ASSERT_TRUE(QT_PUMP_UNTIL(span() >= uint32_t(seconds * 8000) || !running()))
            << "sound packets: " << span();
        ASSERT_TRUE(running());
    }
    QString m_programCpus;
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
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(measureSent(sound, audioFormat, kMeasureS, &from));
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

// Our sentences at the microphone, the far end's from a file: espeak-ng
// speech at both ends, the far end's played into the program's silent
// speaker, so no echo can come back. What the program sends (read as above,
// 10 ms at a time, a late packet lost) is laid over what its microphone
// said: in no run of more than 20 ms may our speech, where it talks, leave
// more than kMutedDb below its usual level. An echo suppressor that takes
// our speech for the far end's echo lowers it 20-60 dB; a noise suppressor
// or the gain control move a word's level by a few dB, and a syllable's
// onset or tail is no frame of its own at 15 dB under the loudest.
class BothTalk : public FirstCallSharedCpu
{
protected:
    static constexpr double kActiveRangeDb = 15;
    static constexpr double kMutedDb = 10;
    static QString oursSaid()
    {
        return "Sorry to interrupt, but I think the second item needs more time, because the measurements "
               "from "
               "last week are not complete yet and we should look at them together before we decide "
               "anything.";
    }
    static QString theirsSaid()
    {
        return "Good morning everyone, thank you for joining the weekly project call. Today we will go "
               "through "
               "the release plan, the open issues of the audio team and the schedule for the next test "
               "rounds.";
    }
    // The program in a call with baresip, which says `theirs`; our
    // microphone says `ours` from before the call on; tshark reads what the
    // program sends.
    void callTalking(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, SentSound& sound,
                     int* audioFormat)
    {
        ASSERT_FALSE(ours.empty() || theirs.empty()) << "espeak-ng and sox";
        m_baresipVoice = sipPeers::pcmWav(theirs);
        m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
        // What the voice processing takes in (our microphone and the far
        // end, frame by frame): a muted run found can be replayed from it
        // offline, as the voice-processing tests replay their recorded calls.
        m_programEnvironment.emplace_back("CONFCLIENT_VOICE_RECORD", voiceInput());
        ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(pinProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        // Our microphone says our sentences from here on.
        m_mouth.p.kill();
        m_mouth.p.waitForFinished(5000);
        ASSERT_TRUE(writeFile(path("speech") + "/ours.wav", sipPeers::pcmWav(ours)));
        m_mouth.p.setProcessEnvironment(pulseEnvironment());
        m_mouth.p.start("paplay", {"-d", "mic", "--latency-msec=20", path("speech") + "/ours.wav"});
        ASSERT_TRUE(m_mouth.p.waitForStarted(10000));
        ASSERT_NO_FATAL_FAILURE(callBaresip());
        const int audioPort = portAndFormat(lastSdp("INVITE", true), "audio").first;
        *audioFormat = portAndFormat(lastSdp("INVITE", true), "audio").second;
        ASSERT_GT(audioPort, 0) << lastSdp("INVITE", true).toStdString();
        ASSERT_TRUE(sound.start(audioPort)) << "tshark on the private loopback";
    }
    QString voiceInput() { return path("speech") + "/voice-input.pcm"; }
    // The runs of our speech muted in what was sent from packet `from` on,
    // over `seconds`, printed after `what`.
    mutedRuns::Result mutedInSent(const std::vector<int16_t>& ours, SentSound& sound, int audioFormat,
                                  size_t from, int seconds, const char* what)
    {
        const std::vector<SentSound::Packet>& all = sound.packets(audioFormat);
        int rate = 0;
        const std::vector<int16_t> heard = decode({all.begin() + long(from), all.end()}, audioFormat, rate);
        const std::vector<double> said = mutedRuns::frameDb(ours.data(), ours.size(), 80);
        const std::vector<double> sent = mutedRuns::frameDb(
            heard.data(), std::min(heard.size(), size_t(seconds * rate)), size_t(rate / 100));
        const size_t lag = mutedRuns::align(said, sent, 30);
        // What we said may slip against what left once in a while (samples
        // of the microphone's lost or silence put in on a starved computer,
        // the test's own player included): a slip left every frame after it
        // measured against another word (20 runs at syllable rate from 9.3 s
        // to the end of the window once, our own pauses' digital silence
        // among them). So the frames are laid over what was said around
        // them, and each slip is told apart.
        const std::vector<size_t> lags = mutedRuns::followLag(said, sent, lag, 30, 200, 50, 30);
        const mutedRuns::Result whole = mutedRuns::find(said, sent, lag, kActiveRangeDb, kMutedDb, 3);
        const mutedRuns::Result r = mutedRuns::find(said, sent, lags, kActiveRangeDb, kMutedDb, 3);
        QStringList slips;
        for (size_t i = 1; i < lags.size(); ++i)
            if (lags[i] != lags[i - 1])
                slips << QStringLiteral("%1 ms at %2 s")
                             .arg((long(lags[i]) - long(lags[i - 1])) * 10)
                             .arg(double(i) / 100, 0, 'f', 2);
        // Where the measure begins in the call: the voice processing's
        // first seconds (its start-up) behave apart from the rest.
        const double windowAt = all.empty() || from >= all.size() ? 0 : all[from].at - all.front().at;
        std::printf(
            "%s: our speech in %zu of %zu 10 ms frames sent (format %d), %.1f dB from our microphone; "
            "runs over 20 ms more than %.0f dB under: %zu (%s); slips of what we said against what "
            "left: %s (runs against the call's first alignment alone: %zu); the measure from %.2f s "
            "after our first sound packet (%zu packets before it)\n",
            what, r.activeFrames, sent.size(), audioFormat, r.gainDb, kMutedDb, r.runs.size(),
            qPrintable(describe(r.runs)), slips.isEmpty() ? "none" : qPrintable(slips.join("; ")),
            whole.runs.size(), windowAt, from);
        EXPECT_GT(r.activeFrames, size_t(seconds * 100 / 4)) << "our speech is what the program sends";
        EXPECT_EQ(r.runs.size(), 0u) << "runs of our speech muted over 20 ms; the voice processing's input, "
                                        "16 kHz, per 10 ms our microphone's frame and the far end's: "
                                     << voiceInput().toStdString() << " (kept with the step pictures)";
        if (!r.runs.empty())
        {
            QFile input(voiceInput());
            if (input.open(QIODevice::ReadOnly))
                keep("voice-input.pcm", input.readAll());
        }
        return r;
    }
    void hangUp()
    {
        m_bsCtrl.send("hangup", "");
        EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
    }
};

// The far end talks throughout (pauses between its turns of 300 ms), so
// every muted run falls in double talk; the measure begins after the
// voice processing's start-up, the program on a loaded core.
class FirstCallBothTalking : public BothTalk, public ::testing::WithParamInterface<int>
{
protected:
    int programCores() const override { return GetParam(); }
};

TEST_P(FirstCallBothTalking, OurSpeechLeavesWithoutAMutedRunOver20Ms)
{
    constexpr int kSpeechMeasureS = 15;
    const QString dir = path("speech");
    QDir().mkpath(dir);
    const std::vector<int16_t> ours = spoken(dir, "en-us", oursSaid(), 12000, 700, 120);
    const std::vector<int16_t> theirs = spoken(dir, "en-gb-x-rp", theirsSaid(), 12000, 300, 300);
    SentSound sound;
    int audioFormat = 0;
    ASSERT_NO_FATAL_FAILURE(callTalking(ours, theirs, sound, &audioFormat));
    ASSERT_NO_FATAL_FAILURE(loadTheCore());
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(measureSent(sound, audioFormat, kSpeechMeasureS, &from));
    m_stress.stop();
    const std::string what =
        "on " + std::to_string(GetParam()) + " core(s) with " + std::to_string(kHogs) + " stress-ng workers";
    mutedInSent(ours, sound, audioFormat, from, kSpeechMeasureS, what.c_str());
    hangUp();
}

INSTANTIATE_TEST_SUITE_P(Cores, FirstCallBothTalking, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param == 1 ? "OneSharedCore" : "TwoCores";
                         });

// We talk from the call's start on; the far end is silent, says one
// sentence, is silent again for longer than a pause in talk (the speaker
// plays nothing for seconds, as while the other side listens), and then
// starts to talk into our sentence. Measured from our first packet, the
// whole call: no run of our speech muted over 20 ms, at either of the far
// end's starts. The program has two cores to itself.
class FirstCallInterrupted : public BothTalk
{
protected:
    int programCores() const override { return 2; }
};

TEST_F(FirstCallInterrupted, OurSpeechLeavesWholeWhenTheFarEndStartsToTalkAfterASilence)
{
    constexpr int kMeasureS = 20;
    // The far end's turns: silence, a sentence, a long silence, talk.
    constexpr int kFirstSilenceMs = 2000, kLongSilenceMs = 7000;
    const QString dir = path("speech");
    QDir().mkpath(dir);
    const std::vector<int16_t> ours = spoken(dir, "en-us", oursSaid(), 12000, 700, 60);
    const std::vector<int16_t> sentence =
        spoken(dir, "en-gb-x-rp", "Good morning everyone, thank you for joining.", 12000, 0, 1);
    const std::vector<int16_t> talk =
        spoken(dir, "de", "Guten Morgen, ich habe dazu eine Frage zum Zeitplan.", 12000, 300, 30);
    std::vector<int16_t> theirs(size_t(8 * kFirstSilenceMs), 0);
    theirs.insert(theirs.end(), sentence.begin(), sentence.end());
    const double secondStartS = double(theirs.size()) / 8000 + kLongSilenceMs / 1000.0;
    theirs.insert(theirs.end(), size_t(8 * kLongSilenceMs), 0);
    theirs.insert(theirs.end(), talk.begin(), talk.end());
    SentSound sound;
    int audioFormat = 0;
    ASSERT_NO_FATAL_FAILURE(callTalking(ours, theirs, sound, &audioFormat));
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(measureSent(sound, audioFormat, kMeasureS, &from, 0));
    char what[160];
    std::snprintf(what, sizeof what,
                  "the far end talks at about %.1f s and %.1f s of the call (its file), silent between",
                  kFirstSilenceMs / 1000.0, secondStartS);
    mutedInSent(ours, sound, audioFormat, from, kMeasureS, what);
    hangUp();
}
} // namespace sharedCpuTest
