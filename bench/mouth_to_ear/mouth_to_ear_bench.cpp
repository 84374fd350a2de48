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
// Both are read the same way, so what reading adds cancels out. tshark on
// the loopback sees the first packet that carries the burst: send_ms is the
// sender's part (mouth to wire), receive_ms the receiver's (wire to ear).
//
// Set-ups: ProgramToBaresip (the program's microphone to baresip's ear),
// BaresipToProgram (baresip's mouth to the program's ear), BaresipToBaresip.
// The baresip-to-baresip run reports the ratios of the program's delays to
// its own. The program runs on Qt's offscreen platform with a profile the
// bench writes (an account with PCMU at the registrar, auto-answer), all of it
// in a private network namespace (as the first-call tests do).
//
// What the program's send_ms holds: the server hands its capture stream 5 ms
// pieces, a 10 ms frame reaches the bridge as its last piece comes, and the
// packet leaves as its second frame is captured; the capture pipeline holds
// a voice back about 5 ms (the echo canceller's residual-echo stage applies
// its gains with a filter 4 ms long each side, the minimum-phase high-pass
// and the shaper a little at low frequencies). baresip runs no
// echo canceller here. Every set-up's send_ms steps by the 5 ms pieces with
// where the burst falls in a packet, and it falls alike through a whole run:
// compare means of several runs.
#include "mouth_to_ear.h"
#include "program_call.h"

#include <benchmark/benchmark.h>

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

namespace
{
using namespace programCall;
using mouthEar::armedOnset;
using mouthEar::kMouthLevel;
using mouthEar::mouth;
using mouthEar::onsetRecorder;
using steadyClock = std::chrono::steady_clock;
constexpr unsigned kRate = 16000;
constexpr int kEarLevel = 1200;

// The wire between the ends: tshark on the namespace's loopback, the onset
// of the first loud PCMU packet of one direction after arm(). It splits a
// mouth-to-ear delay into the sender's part (mouth to wire) and the
// receiver's (wire to ear). tshark stamps packets with the wall clock: the
// offset to the steady clock is taken once at the start.
class wireRecorder : public armedOnset
{
public:
    // The far end's ten RTP ports start at `far`; packets to them (toFar) or
    // from them count, and with `near` only those of the near end's ten
    // ports (0: any port outside the far end's).
    bool start(const std::string& dir, int far, bool toFar, int near = 0)
    {
        m_far = far;
        m_toFar = toFar;
        m_near = near;
        m_path = dir + "/wire.txt";
        timespec wall{}, mono{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        m_wallToSteady =
            (double(mono.tv_sec) + mono.tv_nsec / 1e9) - (double(wall.tv_sec) + wall.tv_nsec / 1e9);
        if (!m_tshark.start({"tshark",
                             "-i",
                             "lo",
                             "-l",
                             "-n",
                             "-f",
                             "udp",
                             "-o",
                             "udp.try_heuristic_first:TRUE",
                             "-o",
                             "rtp.heuristic_rtp:TRUE",
                             "-T",
                             "fields",
                             "-e",
                             "frame.time_epoch",
                             "-e",
                             "udp.srcport",
                             "-e",
                             "udp.dstport",
                             "-e",
                             "rtp.p_type",
                             "-e",
                             "rtp.payload",
                             "-E",
                             "separator=,"},
                            m_path, dir + "/tshark.log") ||
            !waitFor([&] { return m_tshark.log().find("Capturing on") != std::string::npos; },
                     std::chrono::seconds(15)))
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~wireRecorder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_tshark.stop();
    }

private:
    static int ulawToLinear(unsigned char u)
    {
        u = static_cast<unsigned char>(~u);
        const int t = ((u & 0x0F) << 3) + 0x84;
        const int v = (t << ((u & 0x70) >> 4)) - 0x84;
        return (u & 0x80) ? -v : v;
    }
    static int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
    bool ofFar(int port) const { return port >= m_far && port <= m_far + 9; }
    bool wanted(int src, int dst) const
    {
        const int near = m_toFar ? src : dst, far = m_toFar ? dst : src;
        return ofFar(far) && !ofFar(near) && (m_near == 0 || (near >= m_near && near <= m_near + 9));
    }
    // One line of tshark's: "epoch,src,dst,pt,payload" (payload in hex,
    // with or without colons).
    void line(const std::string& l)
    {
        double epoch = 0;
        int src = 0, dst = 0, pt = -1;
        char payload[4096] = {0};
        if (std::sscanf(l.c_str(), "%lf,%d,%d,%d,%4095s", &epoch, &src, &dst, &pt, payload) != 5 || pt != 0 ||
            !wanted(src, dst) || !armed())
            return;
        int peak = 0;
        for (const char* c = payload; c[0] != 0 && c[1] != 0;)
        {
            if (*c == ':')
            {
                ++c;
                continue;
            }
            peak = std::max(peak, std::abs(ulawToLinear(
                                      static_cast<unsigned char>(hexDigit(c[0]) * 16 + hexDigit(c[1])))));
            c += 2;
        }
        if (peak >= kWireLevel)
            mark(steadyClock::time_point(std::chrono::duration_cast<steadyClock::duration>(
                std::chrono::duration<double>(epoch + m_wallToSteady))));
    }
    // Follows tshark's output file as it grows.
    void run()
    {
        std::ifstream in;
        std::string pending;
        char buf[8192];
        while (!m_stop)
        {
            if (!in.is_open())
                in.open(m_path);
            in.clear();
            while (in.read(buf, sizeof buf) || in.gcount() > 0)
            {
                pending.append(buf, static_cast<size_t>(in.gcount()));
                if (in.eof())
                    break;
            }
            for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1))
                line(pending.substr(0, at));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A packet carries the burst when a sample of it is this loud.
    static constexpr int kWireLevel = 2000;
    testSupport::peerProcessCore m_tshark;
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_far = 0, m_near = 0;
    bool m_toFar = true;
    double m_wallToSteady = 0;
};

// One burst from a mouth sink to an ear sink: the delay in seconds, < 0 when
// it was not heard; `sent` the part up to the wire (< 0 when tshark did not
// see it).
double measureOnce(mouth& m, onsetRecorder& mouthHeard, onsetRecorder& earHeard, wireRecorder& wire,
                   double& sent)
{
    const double delay = mouthEar::measureOnce(m, mouthHeard, earHeard, &wire, waitFor);
    if (delay < 0)
        return delay;
    const steadyClock::time_point onWire = wire.onset();
    sent = onWire == steadyClock::time_point{}
               ? -1.0
               : std::chrono::duration<double>(onWire - mouthHeard.onset()).count();
    return delay;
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
    // The far end's RTP ports: baresip "bs" (30200..) unless bs2 (30300..)
    // hears. Watched from before the call, so the bench's copy of the wire
    // shows the call's start too.
    wireRecorder wire;
    const bool wireSeen = ok && (d == direction::baresipToBaresip
                                     ? wire.start(setup.dir(), 30300, true, 30200)
                                     : wire.start(setup.dir(), 30200, d == direction::programToBaresip));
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
    if (ok && !(m.start(setup.server(), mouthSink, kRate) &&
                mouthHeard.start(setup.server(), mouthSink + ".monitor", kMouthLevel, kRate) &&
                earHeard.start(setup.server(), earSink + ".monitor", kEarLevel, kRate)))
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
    double sum = 0, worst = 0, sentSum = 0;
    int n = 0, missed = 0, sentN = 0;
    bool failed = false;
    for (auto _ : state)
    {
        double delay = -1.0, sent = -1.0;
        for (int attempt = 0; attempt < 3 && delay < 0; ++attempt)
            if ((delay = measureOnce(m, mouthHeard, earHeard, wire, sent)) < 0)
                ++missed;
        if (delay >= 0 && sent >= 0)
        {
            sentSum += sent;
            ++sentN;
        }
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
    // The sender's part (mouth to wire) and the receiver's (wire to ear).
    if (wireSeen && sentN > 0)
    {
        state.counters["send_ms"] = 1000.0 * sentSum / sentN;
        state.counters["receive_ms"] = 1000.0 * (sum / n - sentSum / sentN);
    }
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
    return programCall::runBenchmarks(argc, argv);
}
