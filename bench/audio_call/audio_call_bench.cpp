// A call's audio through PulseAudio null sinks, end to end: mouth-to-ear
// latency and the CPU an end of the call uses, ours beside baresip on the
// same set-up.
//
// Each end has a PulseAudio server of its own with two null sinks: "mic",
// whose monitor is the end's microphone, and "nullsink", its speaker. The
// bench plays a 40 ms burst of 1 kHz into one end's "mic" and listens on the
// monitors of that "mic" (the mouth) and of the other end's speaker (the
// ear); the latency is the time between the burst's onset in the two. Both
// monitors are read the same way (20 ms fragments), so what reading adds
// cancels out, to within a fragment.
//
// Set-ups: two ends of ours (the audio engine, echo cancellation on, in the
// helper program audio_call_peer); ours and baresip (baresip calls a sipp
// answerer whose SDP names our end's port, as a signalling layer would);
// baresip and baresip (a SIP call between them). PCMU, 20 ms packets,
// everything on 127.0.0.1.
//
// The CPU figures are the CPU time one end's process uses per second of a
// call carrying audio both ways. baresip runs without an echo canceller:
// Debian's baresip has neither its WebRTC nor its speex AEC module.
// voice_aec_bench compares our canceller alone with speexdsp's and
// webrtc-audio-processing's.
//
// No ratio to baresip is reported: our end here is the audio engine alone
// (audio_call_peer, no SIP stack, no user interface), baresip's is the whole
// program, and the two do not run the same processing (ours cancels echo,
// baresip cannot). Each set-up's figures stand on their own; the program says
// so in its context lines. A like-for-like comparison would run our whole
// program's call beside baresip's (bench/mouth_to_ear does the latency so).
#include "peer_process_core.h"
#include "pulse_server.h"

#include <benchmark/benchmark.h>
#include <paudio/sound_device.h>
#include <pj/log.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using steadyClock = std::chrono::steady_clock;

constexpr unsigned kRate = 16000;
constexpr unsigned kBurstSamples = kRate * 40 / 1000;
constexpr int kMouthThreshold = 4000;
constexpr int kEarThreshold = 1500;

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto end = steadyClock::now() + limit;
    while (!cond())
    {
        if (steadyClock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A peer process (the tests' peer helper) with its output in a file, and the
// CPU time its threads used.
class child
{
public:
    // stdinPipe: the child's standard input is a pipe this side holds (the
    // child ends when it closes); otherwise /dev/null.
    bool start(const std::vector<std::string>& args, const std::string& logPath,
               const std::vector<std::string>& extraEnv = {}, bool stdinPipe = false)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        m_process.setEnvironment(std::move(env));
        int fds[2] = {-1, -1};
        if (stdinPipe && pipe2(fds, O_CLOEXEC) == 0)
            m_process.passDescriptor(fds[0], 0);
        const bool bStarted = m_process.start(args, logPath);
        if (fds[0] >= 0)
            close(fds[0]);
        m_stdin = fds[1];
        return bStarted;
    }
    ~child() { stop(); }
    // Closes its standard input and gives it time to end on that, then stops it.
    void stop()
    {
        if (m_stdin >= 0)
        {
            close(m_stdin);
            m_stdin = -1;
            m_process.waitExit(std::chrono::seconds(5));
        }
        m_process.stop();
    }
    pid_t pid() const { return m_process.pid(); }
    std::string log() const { return m_process.log(); }

    // CPU time of the child's threads so far, in seconds (the scheduler's
    // nanosecond count of each live thread).
    double cpuSeconds() const
    {
        double total = 0.0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/task", ec))
        {
            const std::string stat = testFolder::readAll(task.path().string() + "/schedstat");
            if (!stat.empty())
                total += double(std::strtoull(stat.c_str(), nullptr, 10)) / 1e9;
        }
        return total;
    }

private:
    testSupport::peerProcessCore m_process;
    int m_stdin = -1;
};

int freePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// An even UDP port whose odd neighbour is free too (RTP and RTCP).
int freeRtpPort()
{
    for (int tries = 0; tries < 100; ++tries)
    {
        const int p = freePort(SOCK_DGRAM) & ~1;
        if (p < 1024 || p > 65000)
            continue;
        int fds[2];
        bool ok = true;
        for (int i = 0; i < 2; ++i)
        {
            fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(uint16_t(p + i));
            ok = ok && bind(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
        close(fds[0]);
        close(fds[1]);
        if (ok)
            return p;
    }
    return 0;
}

// The time a burst began in what a monitor delivered (0 while none came
// since the last arm()).
class onsetDetector
{
public:
    explicit onsetDetector(int threshold) : m_threshold(threshold) {}
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onset = steadyClock::time_point{};
        m_armed = true;
    }
    steadyClock::time_point onset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onset;
    }
    void feed(const int16_t* s, size_t n)
    {
        const auto now = steadyClock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        if (!m_armed)
            return;
        for (size_t i = 0; i < n; ++i)
            if (std::abs(int(s[i])) >= m_threshold)
            {
                // The frame's last sample arrived now.
                m_onset = now - std::chrono::microseconds(int64_t(n - i) * 1000000 / kRate);
                m_armed = false;
                return;
            }
    }
    uint64_t frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    std::mutex m_mutex;
    int m_threshold;
    bool m_armed = false;
    uint64_t m_frames = 0;
    steadyClock::time_point m_onset{};
};

// One end's sound: its own server, a mouth that plays bursts into "mic",
// and the monitors of its microphone and its speaker.
class soundEnd
{
public:
    bool start(std::string& why)
    {
        pj_log_set_level(0);
        if (!m_server.start())
        {
            why = "pulseaudio did not start: " + m_server.log();
            return false;
        }
        if (m_server.loadModule("module-null-sink sink_name=mic rate=48000 channels=1") < 0)
        {
            why = "no mic sink";
            return false;
        }
        m_server.pactl("set-default-source mic.monitor");
        m_server.pactl("set-default-sink nullsink");
        int status = -1;
        m_devices = paudio::soundDeviceFactory::create(m_server.server(), &status);
        if (!m_devices)
        {
            why = "no sound-device factory";
            return false;
        }
        uint32_t mic = 0, micMonitor = 0, speakerMonitor = 0;
        for (size_t i = 0; i < m_devices->deviceCount(); ++i)
        {
            paudio::soundDeviceInfo info;
            if (!m_devices->deviceInfo(i, &info))
                continue;
            if (info.serverName == "mic" && info.outputChannels > 0)
                mic = info.devId;
            else if (info.serverName == "mic.monitor")
                micMonitor = info.devId;
            else if (info.serverName == "nullsink.monitor")
                speakerMonitor = info.devId;
        }
        if (mic == 0 || micMonitor == 0 || speakerMonitor == 0)
        {
            why = "null sinks not listed";
            return false;
        }
        paudio::soundStreamParam mouthParam;
        mouthParam.dir = paudio::soundDir::Playback;
        mouthParam.playbackDevId = mic;
        m_mouth = m_devices->createStream(
            mouthParam, nullptr,
            [this](int16_t* s, size_t n, uint64_t, bool* isAudio) {
                for (size_t i = 0; i < n; ++i)
                {
                    const unsigned left = m_burstLeft.load();
                    if (left > 0)
                    {
                        const unsigned k = kBurstSamples - left;
                        s[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 1000.0 * k / kRate));
                        m_burstLeft = left - 1;
                    }
                    else
                        s[i] = 0;
                }
                *isAudio = true;
                return 0;
            },
            &status);
        auto listen = [&](uint32_t dev, onsetDetector& detector) {
            paudio::soundStreamParam param;
            param.dir = paudio::soundDir::Capture;
            param.captureDevId = dev;
            return m_devices->createStream(
                param,
                [&detector](const int16_t* s, size_t n, uint64_t) {
                    detector.feed(s, n);
                    return 0;
                },
                nullptr, &status);
        };
        m_mouthMonitor = listen(micMonitor, mouthHeard);
        m_earMonitor = listen(speakerMonitor, earHeard);
        if (!m_mouth || !m_mouthMonitor || !m_earMonitor || m_mouth->start() != paudio::SOUND_OK ||
            m_mouthMonitor->start() != paudio::SOUND_OK || m_earMonitor->start() != paudio::SOUND_OK)
        {
            why = "bench streams did not start";
            return false;
        }
        // An idle null sink takes up to two seconds to ask for a new
        // stream's audio: wait until a burst comes back from "mic".
        for (int i = 0; i < 10; ++i)
        {
            mouthHeard.arm();
            burst();
            if (waitFor([&] { return mouthHeard.onset() != steadyClock::time_point{}; }, std::chrono::milliseconds(500)))
                return true;
        }
        why = "the mic sink never played";
        return false;
    }
    ~soundEnd()
    {
        m_mouthMonitor.reset();
        m_earMonitor.reset();
        m_mouth.reset();
        m_devices.reset();
    }
    void burst() { m_burstLeft = kBurstSamples; }
    std::string env() const { return "PULSE_SERVER=" + m_server.server(); }
    const pulseServer& server() const { return m_server; }

    onsetDetector mouthHeard{kMouthThreshold};
    onsetDetector earHeard{kEarThreshold};

private:
    pulseServer m_server{48000};
    std::unique_ptr<paudio::soundDeviceFactory> m_devices;
    std::unique_ptr<paudio::soundStream> m_mouth, m_mouthMonitor, m_earMonitor;
    std::atomic<unsigned> m_burstLeft{0};
};

std::string peerProgram()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / "helpers" / "audio_call_peer").string();
}

// baresip's ctrl_tcp: netstring-framed JSON.
class baresipControl
{
public:
    bool connectTo(int port)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        {
            close(m_fd);
            m_fd = -1;
            return false;
        }
        fcntl(m_fd, F_SETFL, O_NONBLOCK);
        return true;
    }
    ~baresipControl()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    void command(const std::string& cmd, const std::string& params)
    {
        const std::string body = "{\"command\":\"" + cmd + "\",\"params\":\"" + params + "\",\"token\":\"t1\"}";
        const std::string frame = std::to_string(body.size()) + ":" + body + ",";
        (void)!send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    const std::string& received()
    {
        char buf[4096];
        ssize_t n;
        while (m_fd >= 0 && (n = recv(m_fd, buf, sizeof buf, 0)) > 0)
            m_in.append(buf, size_t(n));
        return m_in;
    }

private:
    int m_fd = -1;
    std::string m_in;
};

// A baresip whose microphone and speaker are an end's null sinks.
class baresipEnd
{
public:
    bool start(std::string& why, const std::string& dir, const soundEnd& sound, const char* user)
    {
        m_dir = dir;
        std::filesystem::create_directories(dir);
        sipPort = freePort(SOCK_DGRAM);
        const int ctrlPort = freePort(SOCK_STREAM);
        const int rtp = freeRtpPort();
        std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << sipPort
                                       << "\nnet_interface 127.0.0.1\n"
                                       << "audio_source pulse,mic.monitor\naudio_player pulse,nullsink\n"
                                       << "audio_alert pulse,nullsink\nrtp_ports " << rtp << "-" << rtp + 1 << "\n"
                                       << "module_path /usr/lib/baresip/modules\n"
                                       << "module g711.so\nmodule pulse.so\n"
                                       << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n"
                                       << "module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" << ctrlPort << "\n";
        std::ofstream(dir + "/accounts") << "<sip:" << user << "@127.0.0.1:" << sipPort
                                         << ">;regint=0;answermode=auto;audio_codecs=pcmu\n";
        std::ofstream(dir + "/contacts") << "";
        if (!m_process.start({"baresip", "-f", dir}, dir + "/baresip.log", {sound.env()}) ||
            !waitFor([&] { return ctrl.connectTo(ctrlPort); }, std::chrono::seconds(10)))
        {
            why = "baresip did not start: " + m_process.log();
            return false;
        }
        return true;
    }
    void stop()
    {
        ctrl.command("quit", "");
        m_process.stop();
    }
    child& process() { return m_process; }
    int sipPort = 0;
    baresipControl ctrl;

private:
    std::string m_dir;
    child m_process;
};

enum class kind
{
    ours,
    baresip
};

// A call between end A and end B, with audio both ways.
class benchCall
{
public:
    benchCall(kind a, kind b) : m_a(a), m_b(b) {}

    bool start(std::string& why)
    {
        if (m_dir.path().empty() || !soundA.start(why) || !soundB.start(why))
            return false;
        if (m_a == kind::ours && m_b == kind::ours)
        {
            const int pa = freeRtpPort(), pb = freeRtpPort();
            return startOurs(why, m_oursA, soundA, pa, pb, "a") && startOurs(why, m_oursB, soundB, pb, pa, "b") &&
                   settle();
        }
        if (m_a == kind::baresip && m_b == kind::baresip)
        {
            if (!m_bareA.start(why, m_dir / "bs_a", soundA, "a") || !m_bareB.start(why, m_dir / "bs_b", soundB, "b"))
                return false;
            m_bareA.ctrl.command("dial", "sip:b@127.0.0.1:" + std::to_string(m_bareB.sipPort));
            if (!waitFor([&] { return m_bareA.ctrl.received().find("CALL_ESTABLISHED") != std::string::npos; },
                         std::chrono::seconds(10)))
            {
                why = "baresip call not established: " + m_bareA.process().log();
                return false;
            }
            return settle();
        }
        // Ours and baresip: baresip calls a sipp answerer that names our port.
        const bool oursIsA = m_a == kind::ours;
        soundEnd& oursSound = oursIsA ? soundA : soundB;
        soundEnd& bareSound = oursIsA ? soundB : soundA;
        baresipEnd& bare = oursIsA ? m_bareB : m_bareA;
        child& ours = oursIsA ? m_oursA : m_oursB;
        if (!bare.start(why, m_dir / "bs", bareSound, "bs"))
            return false;
        const int ourPort = freeRtpPort(), sippPort = freePort(SOCK_DGRAM);
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio " + std::to_string(ourPort) + " RTP/AVP 0 101\r\n"
                                "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                                "a=sendrecv\r\n";
        std::ofstream(m_dir / "uas.xml") << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="answer for our end">
  <recv request="INVITE"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:ours@127.0.0.1:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

)" << sdp << R"(
    ]]></send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]></send>
</scenario>
)";
        if (!m_sipp.start({"sipp", "-sf", m_dir / "uas.xml", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m",
                           "1", "-nostdin", "-timeout", "600s", "-trace_msg", "-message_file", m_dir / "sipp_msgs.log"},
                          m_dir / "sipp.log"))
        {
            why = "sipp did not start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // sipp binds its port
        bare.ctrl.command("dial", "sip:ours@127.0.0.1:" + std::to_string(sippPort));
        // baresip's offer, the first SDP in sipp's log: its RTP port.
        int barePort = 0;
        if (!waitFor([&] {
                const std::string msgs = testFolder::readAll(m_dir / "sipp_msgs.log");
                const size_t at = msgs.find("m=audio ");
                if (at != std::string::npos)
                    barePort = std::atoi(msgs.c_str() + at + 8);
                return barePort > 0 && bare.ctrl.received().find("CALL_ESTABLISHED") != std::string::npos;
            },
                     std::chrono::seconds(10)))
        {
            why = "baresip's call to sipp not established: " + bare.process().log();
            return false;
        }
        return startOurs(why, ours, oursSound, ourPort, barePort, "ours") && settle();
    }

    ~benchCall()
    {
        m_oursA.stop();
        m_oursB.stop();
        m_bareA.stop();
        m_bareB.stop();
        m_sipp.stop();
    }

    // One burst from A's mouth to B's ear: the latency in seconds (< 0 when
    // B heard nothing).
    double mouthToEar(soundEnd& mouth, soundEnd& ear)
    {
        mouth.mouthHeard.arm();
        ear.earHeard.arm();
        mouth.burst();
        const bool heard = waitFor(
            [&] {
                return mouth.mouthHeard.onset() != steadyClock::time_point{} &&
                       ear.earHeard.onset() != steadyClock::time_point{};
            },
            std::chrono::seconds(2));
        // Let the burst's tail and any comfort noise pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!heard)
            return -1.0;
        return std::chrono::duration<double>(ear.earHeard.onset() - mouth.mouthHeard.onset()).count();
    }

    // The CPU seconds so far of end A's process.
    double cpuOfA()
    {
        return m_a == kind::ours ? m_oursA.cpuSeconds() : m_bareA.process().cpuSeconds();
    }

    soundEnd soundA, soundB;

private:
    bool startOurs(std::string& why, child& peer, const soundEnd& sound, int local, int remote, const char* name)
    {
        const std::string program = peerProgram();
        const std::string log = m_dir / (std::string("peer_") + name + ".log");
        if (!peer.start({program, std::to_string(local), std::to_string(remote)}, log, {sound.env()}, true) ||
            !waitFor([&] { return peer.log().find("ready") != std::string::npos; }, std::chrono::seconds(10)))
        {
            why = std::string("our end did not start (") + program + "): " + peer.log();
            return false;
        }
        return true;
    }
    // A speaker that has just started may stall for up to two seconds, and
    // echo cancellers learn at the start: the measurements begin after that.
    bool settle()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return true;
    }

    kind m_a, m_b;
    testFolder m_dir;
    child m_oursA, m_oursB, m_sipp;
    baresipEnd m_bareA, m_bareB;
};

// Said once in the program's context lines: why no ratio is given.
[[maybe_unused]] const bool s_bContextSaid = [] {
    benchmark::AddCustomContext(
        "comparison", "none: ours is the audio engine alone (no SIP stack), baresip the whole program, "
                      "and only ours cancels echo; each set-up's figures stand on their own");
    return true;
}();

void mouthToEar(benchmark::State& state, kind a, kind b)
{
    benchCall call(a, b);
    std::string why;
    if (!call.start(why))
    {
        state.SkipWithError(why.c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    double sum = 0, worst = 0;
    int n = 0;
    for (auto _ : state)
    {
        const double latency = call.mouthToEar(call.soundA, call.soundB);
        if (latency < 0)
        {
            state.SkipWithError("a burst was not heard at the far end");
            break;
        }
        state.SetIterationTime(latency);
        sum += latency;
        worst = std::max(worst, latency);
        ++n;
    }
    if (n > 0)
    {
        state.counters["mean_ms"] = 1000.0 * sum / n;
        state.counters["worst_ms"] = 1000.0 * worst;
    }
}

// CPU of end A per second of a call: both mouths speak in turn meanwhile.
void callCpu(benchmark::State& state, kind a, kind b)
{
    benchCall call(a, b);
    std::string why;
    if (!call.start(why))
    {
        state.SkipWithError(why.c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    double sum = 0;
    int n = 0;
    for (auto _ : state)
    {
        const double before = call.cpuOfA();
        const auto start = steadyClock::now();
        for (int i = 0; i < 2; ++i)
        {
            call.soundA.burst();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            call.soundB.burst();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const double wall = std::chrono::duration<double>(steadyClock::now() - start).count();
        // CPU seconds per second of call.
        const double share = (call.cpuOfA() - before) / wall;
        state.SetIterationTime(share);
        sum += share;
        ++n;
    }
    if (n == 0)
        return;
    state.counters["core_percent"] = 100.0 * sum / n;
}
} // namespace

BENCHMARK_CAPTURE(mouthToEar, OursToOurs, kind::ours, kind::ours)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mouthToEar, OursToBaresip, kind::ours, kind::baresip)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mouthToEar, BaresipToOurs, kind::baresip, kind::ours)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mouthToEar, BaresipToBaresip, kind::baresip, kind::baresip)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(callCpu, OursWithEchoCancellation, kind::ours, kind::ours)
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(callCpu, BaresipWithoutEchoCanceller, kind::baresip, kind::baresip)
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
