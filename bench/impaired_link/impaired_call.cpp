// The whole program's call with baresip over an impaired link, beside a
// baresip-to-baresip call over the same link (bench/impaired_link/
// impaired_call.sh runs it).
//
// The near end (the program, or a baresip "bs2" for the reference) runs in
// the private network namespace with the registrar; the far end (baresip
// "bs") on the far host, across a link that a wirefilter shapes both ways
// (privateNetwork::FarHost). The far baresip calls the near end; both send
// audio (PCMU) and video (H.264): the program its synthetic camera, each
// baresip a file of the same test pattern.
//
// Per condition and pair, once the call has settled: for kToneS both
// mouths play a steady tone (near 1 kHz, far 440 Hz) and each ear (the other
// end's speaker sink) is recorded; tshark on both ends of the link reads the
// video that arrives at each end. Then bursts of 1 kHz from each mouth in
// turn give the mouth-to-ear delay (tests/support/mouth_to_ear.h). Each row:
//   tone%   the share of the 20 ms frames at the ear that hold the tone
//   gaps    runs of frames without it between frames with it; the longest, ms
//   m2e     mouth to ear, the mean of kBursts bursts, ms
//   fps     whole frames a second at the receiver (every packet of the frame
//           and of the frame before it arrived, retransmissions counted)
//   freeze  the longest time between two whole frames arriving, ms
// The "outage" condition cuts the link both ways for 3 s in the middle of
// the tone window, so its freeze holds the outage. The wirefilter holds both
// ways' packets in one queue, so under "cap 300 kbit/s" the far baresip's
// video, which never follows the link, delays what the near end sends as
// long as its own queue; "cap 300 out" caps only the way to the far end
// (its "to near" rows are an uncapped link), where what the near end's
// sender does shows alone.
//
// The later conditions: the cap on the way out falls from 2 Mbit/s to 400
// kbit/s a third into a 45 s tone window and lifts at two thirds (its
// "kbit/s end" column, what the near end sent over the window's last 5 s,
// shows whether the rate came back); a 5 s outage; an asymmetric line of
// 256 kbit/s up and 2 Mbit/s down; 3 % loss in bursts of 3 packets
// (wirefilter's Gilbert model); packets reordered by 20 +- 2 ms of delay;
// and the near end's threads sharing one core with stress-ng's workers.
// CONFCLIENT_BENCH_PROGRAM names another build of the program to run (an
// older tree's, for a before and after).
//
// Usage: impaired_call [--only CONDITION] [--tone-seconds N]
#include "goertzel.h"
#include "mouth_to_ear.h"
#include "program_call.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sched.h>

namespace
{
using namespace programCall;
using privateNetwork::FarHost;
using privateNetwork::LinkShape;

constexpr unsigned kRate = kCallRate;
constexpr size_t kFrame = kRate / 50; // 20 ms
constexpr double kNearTone = 1000, kFarTone = 440;
constexpr int kBursts = 4;
constexpr int kEarLevel = 1200;
constexpr int kFarRtp = 30200, kNearBaresipRtp = 30300;
constexpr auto kSettle = std::chrono::seconds(3);

struct condition
{
    const char* name;
    LinkShape shape;
    bool outage;
    // The link changes in the tone window: at each share of it, the shape
    // that follows (the tone window is stretched to kChangingToneS).
    std::vector<std::pair<double, LinkShape>> changes = {};
    int outageSeconds = 3;
    // stress-ng's CPU workers on one core shared with every thread of the
    // near end (the program or the near baresip) for the tone window.
    bool sharedCore = false;
};
constexpr int kChangingToneS = 45;

// A recording of a sink's monitor on a thread of its own, kept whole.
class ear
{
public:
    bool start(const std::string& server, const std::string& monitor)
    {
        m_stream = mouthEar::openStream(server, PA_STREAM_RECORD, monitor, kRate);
        if (m_stream == nullptr)
            return false;
        m_thread = std::thread([this] {
            std::vector<int16_t> piece(kRate / 100);
            int error = 0;
            while (!m_stop && pa_simple_read(m_stream, piece.data(), piece.size() * 2, &error) == 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_heard.insert(m_heard.end(), piece.begin(), piece.end());
            }
        });
        return true;
    }
    ~ear()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pa_simple_free(m_stream);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard.size();
    }
    std::vector<int16_t> between(size_t from, size_t to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        to = std::min(to, m_heard.size());
        return from < to ? std::vector<int16_t>(m_heard.begin() + long(from), m_heard.begin() + long(to))
                         : std::vector<int16_t>{};
    }

private:
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<int16_t> m_heard;
};

double wallNow()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// RTP to one address as tshark printed it, one line a packet.
struct packet
{
    double at;
    unsigned ssrc;
    int pt;
    unsigned seq;
    unsigned ts;
    unsigned bytes;
};

std::vector<packet> readWire(const std::string& path, const std::string& to, double from, double until)
{
    std::vector<packet> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream f(line);
        std::string at, dst, pt, ssrc, seq, ts, len;
        if (!std::getline(f, at, '|') || !std::getline(f, dst, '|') || !std::getline(f, pt, '|') ||
            !std::getline(f, ssrc, '|') || !std::getline(f, seq, '|') || !std::getline(f, ts, '|') ||
            !std::getline(f, len, '|'))
            continue;
        if (dst != to || pt.empty() || seq.empty() || ts.empty() || pt.find(',') != std::string::npos)
            continue;
        const double t = std::stod(at);
        if (t < from || t > until)
            continue;
        out.push_back({t, unsigned(std::stoul(ssrc, nullptr, 0)), std::stoi(pt), unsigned(std::stoul(seq)),
                       unsigned(std::stoul(ts)), len.empty() ? 0u : unsigned(std::stoul(len))});
    }
    return out;
}

struct videoFigures
{
    double fps = 0;
    double freezeMs = 0;
};

// The video stream (the flow of payload type 96 or more with the most
// packets): frames by RTP timestamp in order of arrival; a frame is whole
// when its sequence numbers run without a hole from the one after the frame
// before it up to its last. A frame is done when its last packet arrives.
videoFigures wholeFrames(const std::vector<packet>& wire, double seconds, double from, double until)
{
    std::map<std::pair<unsigned, int>, size_t> counts;
    for (const packet& p : wire)
        if (p.pt >= 96)
            ++counts[{p.ssrc, p.pt}];
    if (counts.empty())
        return {0, 1000 * seconds};
    const auto flow = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    struct frame
    {
        std::set<unsigned> seqs; // unwrapped
        double done = 0;
    };
    std::map<long long, frame> frames; // by unwrapped timestamp
    long long tsBase = -1, seqBase = -1;
    unsigned lastTs = 0, lastSeq = 0;
    for (const packet& p : wire)
    {
        if (p.ssrc != flow.first || p.pt != flow.second)
            continue;
        if (tsBase < 0)
        {
            tsBase = p.ts;
            seqBase = p.seq;
            lastTs = p.ts;
            lastSeq = p.seq;
        }
        tsBase += int32_t(p.ts - lastTs);
        seqBase += int16_t(uint16_t(p.seq - lastSeq));
        lastTs = p.ts;
        lastSeq = p.seq;
        frame& f = frames[tsBase];
        f.seqs.insert(unsigned(seqBase));
        f.done = std::max(f.done, p.at);
    }
    std::vector<double> whole;
    long long expected = -1;
    for (const auto& [ts, f] : frames)
    {
        const long long first = *f.seqs.begin(), last = *f.seqs.rbegin();
        const bool holeless = (last - first + 1) == (long long)f.seqs.size();
        if (holeless && (expected < 0 || first == expected))
            whole.push_back(f.done);
        expected = last + 1;
    }
    std::sort(whole.begin(), whole.end());
    videoFigures v;
    v.fps = double(whole.size()) / seconds;
    double prev = from;
    for (const double t : whole)
    {
        v.freezeMs = std::max(v.freezeMs, 1000 * (t - prev));
        prev = t;
    }
    v.freezeMs = std::max(v.freezeMs, 1000 * (until - prev));
    return v;
}

struct direction
{
    // What the sending end sent that way over the window's last 5 s (RTP,
    // every payload type, as the capture on its side of the link saw it).
    double sentKbps = -1;
    double toneShare = -1;
    size_t gaps = 0;
    double longestGapMs = 0;
    double mouthToEarMs = -1;
    videoFigures video;
};

struct run
{
    bool ok = false;
    std::string why;
    direction toFar, toNear;
};

direction audioFigures(const std::vector<int16_t>& heard, double freq)
{
    direction d;
    const testSupport::toneFrames t =
        testSupport::toneInFrames(heard.data(), heard.size(), freq, kRate, kFrame);
    d.toneShare = t.frames == 0 ? 0 : double(t.withTone) / double(t.frames);
    d.gaps = t.gaps;
    d.longestGapMs = double(t.longestGap) * 1000 * kFrame / kRate;
    return d;
}

// The mean of kBursts bursts from a mouth to an ear, ms (< 0: none heard).
double meanMouthToEar(const std::string& server, mouthEar::mouth& m, const std::string& mouthSink,
                      const std::string& earSink)
{
    mouthEar::onsetRecorder mouthHeard, earHeard;
    if (!mouthHeard.start(server, mouthSink + ".monitor", mouthEar::kMouthLevel, kRate) ||
        !earHeard.start(server, earSink + ".monitor", kEarLevel, kRate))
        return -1;
    double sum = 0;
    int n = 0;
    for (int i = 0; i < kBursts * 2 && n < kBursts; ++i)
    {
        const double d = mouthEar::measureOnce(m, mouthHeard, earHeard, nullptr, waitFor);
        // What a full queue delays may come after the next burst was armed:
        // a pause lets it pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (d > 0)
        {
            sum += d;
            ++n;
        }
    }
    return n == 0 ? -1 : 1000 * sum / n;
}

// Cuts the link both ways where each end sends (nftables' output hook on
// each side), so the captures on both sides see only what crossed it.
bool setOutage(const FarHost& far, bool on)
{
    std::string why;
    const std::vector<std::string> nearNft = {"nft"}, farNft = far.inside({"nft"});
    if (!on)
    {
        bool ok = true;
        for (std::vector<std::string> nft : {nearNft, farNft})
        {
            nft.insert(nft.end(), {"delete", "table", "inet", "benchoutage"});
            ok = privateNetwork::runCommand(nft, why) && ok;
        }
        return ok;
    }
    bool ok = true;
    for (const auto& [base, dev] :
         {std::pair{nearNft, std::string(FarHost::kNearDevice)}, std::pair{farNft, std::string("eth0")}})
    {
        const std::string rules =
            "table inet benchoutage {\n"
            "  chain o { type filter hook output priority 0; policy accept; oifname \"" +
            dev + "\" drop; }\n}\n";
        char path[] = "/tmp/impaired_call_outage_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return false;
        close(fd);
        std::ofstream(path) << rules;
        std::vector<std::string> nft = base;
        nft.insert(nft.end(), {"-f", path});
        ok = privateNetwork::runCommand(nft, why) && ok;
        std::remove(path);
    }
    return ok;
}

double sentKbps(const std::vector<packet>& packets, double seconds)
{
    double bytes = 0;
    for (const packet& p : packets)
        bytes += p.bytes;
    return bytes * 8 / 1000 / seconds;
}

// Pins every thread of `pid` to the last core this process may use, and
// starts stress-ng's CPU workers there.
bool shareOneCore(long pid, testSupport::peerProcessCore& load, const std::string& dir)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pid <= 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3)
        return false;
    int core = CPU_SETSIZE - 1;
    while (core >= 0 && !CPU_ISSET(core, &allowed))
        --core;
    std::string why;
    if (!privateNetwork::runCommand({"taskset", "-a", "-p", "-c", std::to_string(core), std::to_string(pid)},
                                    why))
        return false;
    return load.start(
        {"stress-ng", "--cpu", "4", "--taskset", std::to_string(core), "--timeout", "120", "--quiet"},
        dir + "/stress.log", dir + "/stress.err");
}

run callOver(const condition& c, bool ours, int toneSeconds)
{
    run r;
    FarHost far;
    callSetup setup;
    if (!far.start(c.shape, r.why) || !setup.start(r.why, ours, {"CONFCLIENT_SYNTHETIC_CAMERA=1"}))
        return r;
    testSupport::peerProcessCore tool, nearWire, farWire;
    const std::string camera = setup.dir() + "/camera.mp4";
    if (tool.run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=640x360:rate=30", "-t", "60", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g",
                  "30", camera},
                 setup.dir() + "/ffmpeg.log", std::chrono::seconds(120)) != 0)
    {
        r.why = "ffmpeg made no camera file";
        return r;
    }
    std::vector<std::string> tshark = {
        "tshark", "-l",     "-n", "-f",         "udp", "-o", "rtp.heuristic_rtp:TRUE",
        "-T",     "fields", "-E", "separator=|"};
    for (const char* field :
         {"frame.time_epoch", "ip.dst", "rtp.p_type", "rtp.ssrc", "rtp.seq", "rtp.timestamp", "frame.len"})
        tshark.insert(tshark.end(), {"-e", field});
    tshark.push_back("-i");
    auto on = [](std::vector<std::string> a, const std::string& dev) {
        a.push_back(dev);
        return a;
    };
    const std::string nearPath = setup.dir() + "/near.txt", farPath = setup.dir() + "/far.txt";
    if (!nearWire.start(on(tshark, FarHost::kNearDevice), nearPath, setup.dir() + "/near-tshark.log") ||
        !farWire.start(far.inside(on(tshark, "eth0")), farPath, setup.dir() + "/far-tshark.log") ||
        !waitFor(
            [&] {
                return nearWire.log().find("Capturing on") != std::string::npos &&
                       farWire.log().find("Capturing on") != std::string::npos;
            },
            std::chrono::seconds(20)))
    {
        r.why = "tshark did not start: " + nearWire.log() + farWire.log();
        return r;
    }
    const std::string video =
        "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\nvideo_source avformat," + camera +
        "\nvideo_display fakevideo,nil\nvideo_size 640x360\nvideo_fps 30\n"
        "video_bitrate 1000000\n";
    const std::string nearMic = ours ? "mic" : "bs2mic", nearSpk = ours ? "nullsink" : "bs2spk";
    bool ok = true;
    if (ours)
        ok = setup.startBaresip(r.why, setup.m_bs, "bs", 5090, kFarRtp, "bsmic", "bsspk",
                                "sip:carol@" + kHost + ":" + std::to_string(kRegistrar), video,
                                ";video_codecs=h264", &far);
    else
        ok = setup.startBaresip(r.why, setup.m_bs2, "bs2", 5092, kNearBaresipRtp, "bs2mic", "bs2spk", "",
                                video, ";video_codecs=h264") &&
             setup.startBaresip(r.why, setup.m_bs, "bs", 5090, kFarRtp, "bsmic", "bsspk",
                                "sip:bs2@" + kHost + ":5092", video, ";video_codecs=h264", &far);
    if (!ok)
        return r;
    if (!waitFor([&] { return setup.established(setup.m_bs); }, std::chrono::seconds(30)))
    {
        r.why = "no call:\n" + setup.m_bs.log();
        return r;
    }
    mouthEar::mouth nearMouth, farMouth;
    ear nearEar, farEar;
    if (!nearMouth.start(setup.server(), nearMic, kRate) || !farMouth.start(setup.server(), "bsmic", kRate) ||
        !nearEar.start(setup.server(), nearSpk + ".monitor") ||
        !farEar.start(setup.server(), "bsspk.monitor"))
    {
        r.why = "bench streams did not start";
        return r;
    }
    nearMouth.tone(kNearTone);
    farMouth.tone(kFarTone);
    std::this_thread::sleep_for(kSettle);
    const size_t nearFrom = nearEar.size(), farFrom = farEar.size();
    const double from = wallNow();
    testSupport::peerProcessCore load;
    if (c.sharedCore && !shareOneCore(ours ? setup.programPid() : setup.m_bs2.pid(), load, setup.dir()))
    {
        r.why = "the near end's core could not be shared";
        return r;
    }
    if (c.outage)
    {
        std::this_thread::sleep_for(std::chrono::seconds(toneSeconds / 2 - 1));
        setOutage(far, true);
        std::this_thread::sleep_for(std::chrono::seconds(c.outageSeconds));
        setOutage(far, false);
        std::this_thread::sleep_for(
            std::chrono::seconds(std::max(1, toneSeconds - toneSeconds / 2 + 1 - c.outageSeconds)));
    }
    else if (!c.changes.empty())
    {
        double done = 0;
        for (const auto& [share, shape] : c.changes)
        {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(long((share - done) * kChangingToneS * 1000)));
            done = share;
            std::string why;
            if (!far.reshape(shape, why))
            {
                r.why = "the link did not change: " + why;
                return r;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(long((1 - done) * kChangingToneS * 1000)));
    }
    else
        std::this_thread::sleep_for(std::chrono::seconds(toneSeconds));
    load.stop();
    const double until = wallNow();
    const size_t nearTo = nearEar.size(), farTo = farEar.size();
    nearMouth.tone(0);
    farMouth.tone(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.toFar = audioFigures(farEar.between(farFrom, farTo), kNearTone);
    r.toNear = audioFigures(nearEar.between(nearFrom, nearTo), kFarTone);
    r.toFar.mouthToEarMs = meanMouthToEar(setup.server(), nearMouth, nearMic, "bsspk");
    r.toNear.mouthToEarMs = meanMouthToEar(setup.server(), farMouth, "bsmic", nearSpk);
    // tshark writes its lines as it goes: all of the window is there once it stopped.
    nearWire.stop();
    farWire.stop();
    r.toFar.video = wholeFrames(readWire(farPath, FarHost::kAddress, from, until), until - from, from, until);
    r.toNear.video = wholeFrames(readWire(nearPath, kHost, from, until), until - from, from, until);
    // What each end sent, on its own side of the link.
    r.toFar.sentKbps = sentKbps(readWire(nearPath, FarHost::kAddress, until - 5, until), 5);
    r.toNear.sentKbps = sentKbps(readWire(farPath, kHost, until - 5, until), 5);
    r.ok = true;
    return r;
}

std::string figure(double v, int decimals = 0)
{
    if (v < 0)
        return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}
} // namespace

int main(int argc, char** argv)
{
    privateNetwork::enter();
    if (!privateNetwork::failure().empty())
    {
        std::fprintf(stderr, "impaired_call: %s\n", privateNetwork::failure().c_str());
        return 1;
    }
    std::string only;
    int toneSeconds = 15;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--only")
            only = argv[i + 1];
        else if (a == "--tone-seconds")
            toneSeconds = std::max(6, std::atoi(argv[i + 1]));
    }
    const std::vector<condition> conditions = {
        {"clean", {}, false},
        {"loss 2%", {.lossPercent = 2}, false},
        {"loss 5%", {.lossPercent = 5}, false},
        {"loss 10%", {.lossPercent = 10}, false},
        {"jitter 40+-20 ms", {.delayMs = 40, .jitterMs = 20}, false},
        {"cap 300 kbit/s", {.capKbps = 300}, false},
        {"cap 300 out", {.capKbps = 300, .capOutOnly = true}, false},
        {"outage 3 s", {}, true},
        // Links that change under the call, asymmetric lines, bursts of
        // loss, reordering and a busy core.
        {"cap 2000>400>2000",
         {.capKbps = 2000, .capOutOnly = true},
         false,
         {{1.0 / 3, {.capKbps = 400, .capOutOnly = true}}, {2.0 / 3, {.capKbps = 2000, .capOutOnly = true}}}},
        {"outage 5 s", {}, true, {}, 5},
        {"256 up 2000 down", {.capKbps = 256, .capOutOnly = true, .capInKbps = 2000}, false},
        {"burst loss 3% x3", {.lossPercent = 3, .burstPackets = 3}, false},
        {"reorder 20+-2 ms", {.delayMs = 20, .jitterMs = 2, .reorder = true}, false},
        {"shared core", {}, false, {}, 3, true},
    };
    std::printf("%-17s %-9s | %-13s | %-9s | %-11s | %-9s | %-11s | %-11s | %-11s\n", "condition",
                "direction", "tone% us/bs", "gaps", "longest ms", "m2e ms", "whole fps", "freeze ms",
                "kbit/s end");
    std::printf("%-17s %-9s | %-13s | %-9s | %-11s | %-9s | %-11s | %-11s | %-11s\n", "", "", "", "us/bs",
                "us/bs", "us/bs", "us/bs", "us/bs", "us/bs");
    bool allRan = true;
    for (const condition& c : conditions)
    {
        if (!only.empty() && only != c.name)
            continue;
        const run ours = callOver(c, true, toneSeconds);
        const run theirs = callOver(c, false, toneSeconds);
        for (const auto& [label, pick] : std::vector<std::pair<const char*, direction run::*>>{
                 {"to far", &run::toFar}, {"to near", &run::toNear}})
        {
            const direction& a = ours.*pick;
            const direction& b = theirs.*pick;
            std::printf("%-17s %-9s | %5s / %-5s | %3s / %-3s | %4s / %-4s | %3s / %-3s | %4s / %-4s | %4s / "
                        "%-4s | %4s / "
                        "%-4s\n",
                        c.name, label, figure(100 * a.toneShare, 1).c_str(),
                        figure(100 * b.toneShare, 1).c_str(), figure(ours.ok ? double(a.gaps) : -1).c_str(),
                        figure(theirs.ok ? double(b.gaps) : -1).c_str(),
                        figure(ours.ok ? a.longestGapMs : -1).c_str(),
                        figure(theirs.ok ? b.longestGapMs : -1).c_str(), figure(a.mouthToEarMs).c_str(),
                        figure(b.mouthToEarMs).c_str(), figure(ours.ok ? a.video.fps : -1, 1).c_str(),
                        figure(theirs.ok ? b.video.fps : -1, 1).c_str(),
                        figure(ours.ok ? a.video.freezeMs : -1).c_str(),
                        figure(theirs.ok ? b.video.freezeMs : -1).c_str(),
                        figure(ours.ok ? a.sentKbps : -1).c_str(),
                        figure(theirs.ok ? b.sentKbps : -1).c_str());
        }
        for (const run* r : {&ours, &theirs})
            if (!r->ok)
            {
                allRan = false;
                std::fprintf(stderr, "%s, %s: %s\n", c.name, r == &ours ? "program" : "baresip",
                             r->why.substr(0, 2000).c_str());
            }
        std::fflush(stdout);
    }
    std::printf(
        "(us: the program near, baresip far; bs: baresip near and far. to far: near end to far end)\n");
    return allRan ? 0 : 1;
}
