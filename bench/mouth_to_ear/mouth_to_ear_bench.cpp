// Mouth to ear through the whole program: the confclient program in a call
// with baresip through kamailio, beside two baresips calling each other on
// the same machine, the same codec (PCMU) and the same PulseAudio.
//
// Every end's microphone is the monitor of a null sink of its own ("mic" for
// the program, "bsmic"/"bs2mic" for the baresips) and its speaker another
// ("nullsink", "bsspk"/"bs2spk"). The bench plays a 40 ms burst of 1 kHz
// into one end's microphone sink and records both that sink's monitor (the
// mouth) and the other end's speaker monitor (the ear), in 10 ms fragments;
// the delay is the time between the burst's onset in the two recordings.
// Both are read the same way, so what reading adds cancels out.
//
// Set-ups: ProgramToBaresip (the program's microphone to baresip's ear),
// BaresipToProgram (baresip's mouth to the program's ear), BaresipToBaresip.
// The baresip-to-baresip run reports the ratios of the program's delays to
// its own. The program runs on Qt's offscreen platform with a profile the
// bench writes (an account with PCMU at the registrar, auto-answer), all of it
// in a private network namespace (as the first-call tests do).
#include "loopback_socket.h"
#include "peer_process_core.h"
#include "private_network.h"
#include "pulse_server.h"
#include "sip_peers.h"
#include "wait_until.h"

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
constexpr size_t kFragment = kRate / 100;  // 10 ms
constexpr unsigned kBurst = kRate * 40 / 1000;
constexpr int kMouthLevel = 4000;
constexpr int kEarLevel = 1200;

// A bounded wait that yields between polls (the tests' helper).
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    return static_cast<bool>(testSupport::waitUntil("", cond, testSupport::yieldStep, limit));
}

pa_simple* openStream(const std::string& server, pa_stream_direction_t dir, const std::string& device)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kFragment * 4);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(kFragment * 2);
    int error = 0;
    return pa_simple_new(server.c_str(), "mouth_to_ear", dir, device.c_str(), "bench", &spec, nullptr, &attr, &error);
}

// A recording of a monitor, on a thread of its own: the onset of the first
// loud sample after arm().
class onsetRecorder
{
public:
    bool start(const std::string& server, const std::string& monitor, int threshold)
    {
        m_threshold = threshold;
        m_stream = openStream(server, PA_STREAM_RECORD, monitor);
        if (m_stream == nullptr)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~onsetRecorder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pa_simple_free(m_stream);
    }
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onset = {};
        m_armed = true;
    }
    steadyClock::time_point onset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onset;
    }

private:
    void run()
    {
        int16_t samples[kFragment];
        int error = 0;
        while (!m_stop && pa_simple_read(m_stream, samples, sizeof samples, &error) == 0)
        {
            const auto now = steadyClock::now();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_armed)
                continue;
            for (size_t i = 0; i < kFragment; ++i)
                if (std::abs(int(samples[i])) >= m_threshold)
                {
                    // The fragment's last sample arrived now.
                    m_onset = now - std::chrono::microseconds(int64_t(kFragment - i) * 1000000 / kRate);
                    m_armed = false;
                    break;
                }
        }
    }
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    bool m_armed = false;
    int m_threshold = 0;
    steadyClock::time_point m_onset{};
};

// A mouth: plays silence into a sink without pause, and a burst when asked.
class mouth
{
public:
    bool start(const std::string& server, const std::string& sink)
    {
        m_stream = openStream(server, PA_STREAM_PLAYBACK, sink);
        if (m_stream == nullptr)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~mouth()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pa_simple_free(m_stream);
    }
    void burst() { m_left = kBurst; }

private:
    void run()
    {
        int16_t samples[kFragment];
        int error = 0;
        while (!m_stop)
        {
            for (size_t i = 0; i < kFragment; ++i)
            {
                const unsigned left = m_left.load();
                if (left > 0)
                {
                    samples[i] = int16_t(12000.0 * std::sin(2.0 * M_PI * 1000.0 * (kBurst - left) / kRate));
                    m_left = left - 1;
                }
                else
                    samples[i] = 0;
            }
            if (pa_simple_write(m_stream, samples, sizeof samples, &error) != 0)
                return;
        }
    }
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_left{0};
};

std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

const std::string kHost = privateNetwork::kHost;
constexpr int kRegistrar = 5070;

// The registrar, the program and the baresips of one set-up, on one
// PulseAudio with a pair of null sinks per end.
class callSetup
{
public:
    bool start(std::string& why, bool withProgram)
    {
        if (!privateNetwork::failure().empty())
            return fail(why, privateNetwork::failure());
        if (m_dir.path().empty() || !m_pulse.start())
            return fail(why, "pulseaudio did not start: " + m_pulse.log());
        for (const char* sink : {"mic", "bsmic", "bsspk", "bs2mic", "bs2spk"})
            if (m_pulse.loadModule(std::string("module-null-sink sink_name=") + sink + " rate=16000 channels=1") < 0)
                return fail(why, std::string("no sink ") + sink);
        m_pulse.pactl("set-default-source mic.monitor");
        m_pulse.pactl("set-default-sink nullsink");
        std::ofstream(m_dir / "kamailio.cfg")
            << sipPeers::kamailioConfig(QString::fromStdString(kHost), kRegistrar, {{"carol", "carolpw"}}).toStdString();
        std::filesystem::create_directories(m_dir / "kamrun");
        if (!m_kam.start({"kamailio", "-f", m_dir / "kamailio.cfg", "-DD", "-E", "-P", m_dir / "kamrun/pid", "-Y",
                          m_dir / "kamrun", "-m", "32", "-M", "4"},
                         m_dir / "kamailio.log") ||
            !waitFor([&] { return testSupport::udpPortBound(kRegistrar); }, std::chrono::seconds(10)))
            return fail(why, "kamailio did not start: " + m_kam.log());
        if (withProgram && !startProgram(why))
            return false;
        return true;
    }
    ~callSetup()
    {
        for (auto* p : {&m_bs2, &m_bs, &m_app, &m_kam})
            p->stop();
    }

    // A baresip with the microphone and speaker sinks given, calling `dial`
    // at its start when not empty, answering by itself otherwise.
    bool startBaresip(std::string& why, testSupport::peerProcessCore& p, const std::string& name, int port, int rtp,
                      const std::string& mic, const std::string& spk, const std::string& dial)
    {
        const std::string dir = m_dir / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen " << kHost << ":" << port
                                       << "\nnet_interface eth0\naudio_source pulse," << mic << ".monitor\n"
                                       << "audio_player pulse," << spk << "\naudio_alert pulse," << spk << "\n"
                                       << "rtp_ports " << rtp << "-" << rtp + 9 << "\n"
                                       << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule pulse.so\n"
                                       << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n";
        std::ofstream(dir + "/accounts") << "<sip:" << name << "@" << kHost << ":" << port
                                         << ">;regint=0;answermode=auto;audio_codecs=pcmu\n";
        std::ofstream(dir + "/contacts") << "";
        std::vector<std::string> args = {"baresip", "-f", dir};
        if (!dial.empty())
            args.insert(args.end(), {"-e", "/dial " + dial});
        p.setEnvironment(environmentWith({"PULSE_SERVER=" + m_pulse.server()}));
        if (!p.start(args, dir + "/baresip.log"))
            return fail(why, "baresip did not start");
        return true;
    }
    bool established(testSupport::peerProcessCore& caller)
    {
        return caller.log().find("Call established") != std::string::npos;
    }

    const std::string& server() const { return m_pulse.server(); }
    testSupport::peerProcessCore m_bs, m_bs2;

private:
    static bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    bool startProgram(std::string& why)
    {
        const std::string data = m_dir / "home/data/confclient/config";
        std::filesystem::create_directories(data);
        std::ofstream(data + "/account.ini")
            << "[1]\nenable = 1\nuser_name = carol\nauth_name = carol\npassword = carolpw\ndisplay_name = Carol\n"
            << "sip_server.1.address = " << kHost << "\nsip_server.1.port = " << kRegistrar
            << "\nsip_server.1.expires = 300\ncodec.1.enable = 1\ncodec.1.payload_type = PCMU\ncodec.1.rtpmap = 0\n"
            << "codec.1.priority = 1\n";
        std::ofstream(data + "/user.ini") << "[CallControl]\nbAutoAnswer = 1\n";
        const std::string home = m_dir / "home";
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        m_app.setEnvironment(environmentWith({"PULSE_SERVER=" + m_pulse.server(), "QT_QPA_PLATFORM=offscreen",
                                              "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                              "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
                                              "XDG_RUNTIME_DIR=" + std::string(m_dir / "run")}));
        if (!m_app.start({CONFCLIENT_PROGRAM}, m_dir / "program.log"))
            return fail(why, "the program did not start");
        // Registered with its settled configuration (the first start stores
        // the camera's capability, which registers the line again).
        if (!waitFor(
                [&] {
                    const std::string log = m_app.log();
                    const size_t reload = log.rfind(",type:2,flag:0\n");
                    return reload != std::string::npos && log.find("=> (Registered)", reload) != std::string::npos;
                },
                std::chrono::seconds(60)))
            return fail(why, "the program did not register:\n" + m_app.log().substr(m_app.log().size() > 3000 ? m_app.log().size() - 3000 : 0));
        return true;
    }
    testFolder m_dir;
    pulseServer m_pulse{kRate};
    testSupport::peerProcessCore m_kam, m_app;
};

// One burst from a mouth sink to an ear sink: the delay in seconds, < 0 when
// it was not heard.
double measureOnce(mouth& m, onsetRecorder& mouthHeard, onsetRecorder& earHeard)
{
    mouthHeard.arm();
    earHeard.arm();
    m.burst();
    const bool heard = waitFor(
        [&] { return mouthHeard.onset() != steadyClock::time_point{} && earHeard.onset() != steadyClock::time_point{}; },
        std::chrono::seconds(2));
    // The burst's tail and what the far end's echo canceller leaves pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!heard)
        return -1.0;
    return std::chrono::duration<double>(earHeard.onset() - mouthHeard.onset()).count();
}

std::map<std::string, double> g_means;

enum class direction
{
    programToBaresip,
    baresipToProgram,
    baresipToBaresip
};

void mouthToEar(benchmark::State& state, direction d)
{
    callSetup setup;
    std::string why;
    const bool withProgram = d != direction::baresipToBaresip;
    bool ok = setup.start(why, withProgram);
    if (ok && withProgram)
        // baresip calls the program through the registrar; the program answers by itself.
        ok = setup.startBaresip(why, setup.m_bs, "bs", 5090, 30200, "bsmic", "bsspk", "sip:carol@" + kHost + ":" + std::to_string(kRegistrar));
    else if (ok)
        ok = setup.startBaresip(why, setup.m_bs2, "bs2", 5092, 30300, "bs2mic", "bs2spk", "") &&
             setup.startBaresip(why, setup.m_bs, "bs", 5090, 30200, "bsmic", "bsspk", "sip:bs2@" + kHost + ":5092");
    if (ok && !waitFor([&] { return setup.established(setup.m_bs); }, std::chrono::seconds(20)))
    {
        ok = false;
        why = "no call:\n" + setup.m_bs.log();
    }
    const std::string mouthSink = d == direction::programToBaresip ? "mic" : "bsmic";
    const std::string earSink = d == direction::programToBaresip ? "bsspk"
                                : d == direction::baresipToProgram ? "nullsink"
                                                                   : "bs2spk";
    mouth m;
    onsetRecorder mouthHeard, earHeard;
    if (ok && !(m.start(setup.server(), mouthSink) && mouthHeard.start(setup.server(), mouthSink + ".monitor", kMouthLevel) &&
                earHeard.start(setup.server(), earSink + ".monitor", kEarLevel)))
    {
        ok = false;
        why = "bench streams did not start";
    }
    if (!ok)
    {
        state.SkipWithError(why.c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    // A speaker that has just started may stall, and echo cancellers learn
    // at the start: the measurements begin after that.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A burst the far end did not hear (the far end's noise suppression
    // may take a short one for noise) is played again, up to three times a
    // measurement, and counted.
    double sum = 0, worst = 0;
    int n = 0, missed = 0;
    bool failed = false;
    for (auto _ : state)
    {
        double delay = -1.0;
        for (int attempt = 0; attempt < 3 && delay < 0; ++attempt)
            if ((delay = measureOnce(m, mouthHeard, earHeard)) < 0)
                ++missed;
        if (delay < 0)
        {
            state.SkipWithError("three bursts in a row were not heard at the far end");
            failed = true;
            break;
        }
        state.SetIterationTime(delay);
        sum += delay;
        worst = std::max(worst, delay);
        ++n;
    }
    state.counters["missed_bursts"] = missed;
    if (n == 0 || failed)
        return;
    state.counters["mean_ms"] = 1000.0 * sum / n;
    state.counters["worst_ms"] = 1000.0 * worst;
    if (d != direction::baresipToBaresip)
    {
        g_means[d == direction::programToBaresip ? "ProgramToBaresip" : "BaresipToProgram"] = sum / n;
        return;
    }
    // The program's delays as multiples of baresip's own.
    for (const auto& [name, mean] : g_means)
        state.counters[name + "/this"] = mean / (sum / n);
}
} // namespace

BENCHMARK_CAPTURE(mouthToEar, ProgramToBaresip, direction::programToBaresip)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mouthToEar, BaresipToProgram, direction::baresipToProgram)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mouthToEar, BaresipToBaresip, direction::baresipToBaresip)
    ->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    privateNetwork::enter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
