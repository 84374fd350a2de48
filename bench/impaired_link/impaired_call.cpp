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
// Per condition and pair, once the call has settled: for the tone window
// (--tone-seconds, longer where the link changes within it) both mouths
// play a steady tone (near 1 kHz, far 440 Hz) and each ear (the other end's
// speaker sink) is recorded; dumpcap on both ends of the link keeps what
// crosses it, read back by tshark once the call ended. Then bursts of 1 kHz
// from each mouth in turn give the mouth-to-ear delay
// (tests/support/mouth_to_ear.h). Per direction:
//   tone%   the share of the 20 ms frames at the ear that hold the tone
//   gaps    runs of frames without it between frames with it; the longest, ms
//   m2e     mouth to ear, the mean of kBursts bursts, ms
//   fps     whole frames a second at the receiver (every packet of the frame
//           and of the frame before it arrived, retransmissions counted)
//   freeze  the longest time between two whole frames arriving, ms
// and of the near end's sending, from the capture on its side of the link
// (before the link): the rate over the window's last 5 s (every packet, and
// the video alone), the share of its audio packets that never reached the
// far end, the NACKs it sent and got per 10 s, the time from each PLI or
// FIR arriving to the next key frame leaving, and the near tone in the PCMU
// it sent (10 ms pieces by RTP time stamp, a piece never sent counting as
// without): the longest run without it, the runs over 20 ms, and the
// longest pause between two audio packets leaving.
//
// The wirefilter holds both ways' packets in one queue, so under "cap 300
// kbit/s" the far baresip's video, which never follows the link, delays
// what the near end sends as long as its own queue; "cap 300 out" caps only
// the way to the far end, where what the near end's sender does shows
// alone. "256 up 2000 down" caps both ways apart, as an asymmetric line.
// "1000 kbit/s 30 ms" is a steady link of 1 Mbit/s each way, 30 ms each
// way, with a 400 ms queue, watched for 30 s: what the climbs do to the
// voice that shares the queue.
// "cap 2000>400>2000" caps the way out at 2 Mbit/s, drops it to 400 kbit/s
// 20 s into a 70 s window and lifts it at 40 s (the link is restarted for
// each change, losing what waited in its queue): the seconds until the 1 s
// rate sent stays under the cap up to the lift; after the lift the seconds
// until the 2 s rate is back at 90 % of the link, and at 90 % of the rate
// before (the smaller of the link and the 5 s before the fall), and stays
// there to the window's end; and the rate 14-16 s after it. "both
// 2000>300>2000" does the same both ways, the cap held 55 s (the far
// baresip's video fills the one queue while it lasts). "150 ms each way from
// 20 s" gives a clean link a 300 ms round trip 20 s into the window: the rate
// before it and 14-16 s after. "outage 5 s" cuts the link both ways 15 s
// into a 50 s window (nftables on both sides): the seconds after it until
// the 2 s rate is back at 90 % of the 5 s before and stays there (at least
// 2: the first whole 2 s after it). "shared cpu" has both ends send
// 1280x720 at 30 frames a second and runs
// stress-ng's CPU workers, one per core this program may use (the program,
// both baresips and the tools share them: run it under taskset), for the
// tone window.
//
// CONFCLIENT_BENCH_PROGRAM names another build of the program to run (an
// older tree's, for a before and after); IMPAIRED_CALL_KEEP a folder that
// keeps each call's captures and logs.
//
// Usage: impaired_call [--list] [--only NAME[,NAME...]] [--tone-seconds N] [--repeat N]
// Prints markdown tables: each figure ours / baresip's, the median of the
// runs with the lowest and highest beside it where they differ.
#include "goertzel.h"
#include "mouth_to_ear.h"
#include "program_call.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
    // The tone window, s (0: --tone-seconds).
    int windowS = 0;
    // The link changes in the tone window: from this many seconds into it,
    // the shape that follows.
    std::vector<std::pair<double, LinkShape>> changes = {};
    // The link cut both ways from outageAtS into the window for outageS.
    double outageAtS = -1, outageS = 0;
    // stress-ng's CPU workers on every core this process may use, beside
    // the call, for the tone window; both ends send 1280x720 at 30 a second.
    bool sharedCpu = false;
};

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

// A UDP packet of a capture as tshark read it back (capture()), one line a
// packet: RTP fields where it is RTP, RTCP's where it is RTCP.
struct packet
{
    double at = 0;
    std::string src, dst;
    unsigned bytes = 0; // the whole frame on the wire
    bool rtp = false;
    unsigned ssrc = 0;
    int pt = -1;
    unsigned seq = 0;
    unsigned ts = 0;
    std::vector<uint8_t> payload; // as far as the capture kept it
    // RTCP feedback in the packet: generic NACKs, PLIs and FIRs.
    int nacks = 0, plis = 0;
};

std::vector<std::string> splitOn(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream f(text);
    while (std::getline(f, piece, sep))
        out.push_back(piece);
    if (!text.empty() && text.back() == sep)
        out.emplace_back();
    return out;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (const char ch : hex)
    {
        const int v = std::isdigit(uint8_t(ch))  ? ch - '0'
                      : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                      : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                 : -1;
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else
        {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

const std::vector<std::string> kFields = {"frame.time_epoch", "ip.src",   "ip.dst",         "frame.len",
                                          "rtp.p_type",       "rtp.ssrc", "rtp.seq",        "rtp.timestamp",
                                          "rtp.payload",      "rtcp.pt",  "rtcp.rtpfb.fmt", "rtcp.psfb.fmt"};

// The capture `pcap` read back by tshark into `text` and parsed.
std::vector<packet> readCapture(const std::string& pcap, const std::string& text)
{
    // The heuristics before the ports' own dissectors: a port the calls
    // picked may be one that another protocol registered.
    std::vector<std::string> args = {"tshark", "-n",
                                     "-r",     pcap,
                                     "-o",     "udp.try_heuristic_first:TRUE",
                                     "-o",     "rtp.heuristic_rtp:TRUE",
                                     "-o",     "rtcp.heuristic_rtcp:TRUE",
                                     "-Y",     "udp",
                                     "-T",     "fields",
                                     "-E",     "separator=|"};
    for (const std::string& f : kFields)
        args.insert(args.end(), {"-e", f});
    testSupport::peerProcessCore tshark;
    std::vector<packet> out;
    if (!tshark.start(args, text, text + ".err"))
        return out;
    tshark.waitExit(std::chrono::minutes(5));
    std::ifstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        const std::vector<std::string> f = splitOn(line, '|');
        if (f.size() < kFields.size() || f[0].empty() || f[2].find(',') != std::string::npos)
            continue;
        packet p;
        p.at = std::stod(f[0]);
        p.src = f[1];
        p.dst = f[2];
        p.bytes = f[3].empty() ? 0u : unsigned(std::stoul(f[3]));
        if (!f[4].empty() && !f[6].empty() && !f[7].empty() && f[4].find(',') == std::string::npos)
        {
            p.rtp = true;
            p.pt = std::stoi(f[4]);
            p.ssrc = unsigned(std::stoul(f[5], nullptr, 0));
            p.seq = unsigned(std::stoul(f[6]));
            p.ts = unsigned(std::stoul(f[7]));
            p.payload = fromHex(f[8]);
        }
        for (const std::string& fmt : splitOn(f[10], ','))
            p.nacks += fmt == "1";
        for (const std::string& fmt : splitOn(f[11], ','))
            p.plis += fmt == "1" || fmt == "4";
        out.push_back(std::move(p));
    }
    return out;
}

// The RTP packets of a capture to one address within [from, until].
std::vector<packet> rtpTo(const std::vector<packet>& all, const std::string& to, double from, double until)
{
    std::vector<packet> out;
    for (const packet& p : all)
        if (p.rtp && p.dst == to && p.at >= from && p.at <= until)
            out.push_back(p);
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
    double toneShare = -1;
    size_t gaps = 0;
    double longestGapMs = 0;
    double mouthToEarMs = -1;
    videoFigures video;
};

// What the near end sent towards the far end, as the capture on its own side
// of the link saw it (before the link), and the feedback it sent and got.
struct sender
{
    double sentKbps = -1;     // every packet to the far end, the window's last 5 s
    double videoKbps = -1;    // its video alone, the same 5 s
    double audioLossPct = -1; // its audio packets that did not reach the far end
    double nacksSentPer10s = -1, nacksHeardPer10s = -1;
    // PLIs and FIRs from the far end, and the time from each one's arrival
    // to the first packet of the next key frame leaving.
    int plis = 0, pliUnanswered = 0;
    double pliMedianMs = -1, pliMaxMs = -1;
    // The near tone in the audio it sent, in 10 ms pieces by RTP time stamp
    // (a piece never sent counts as without): the longest run without it,
    // the runs over 20 ms, and the longest pause between two audio packets.
    double sendLongestToneGapMs = -1, sendLongestPauseMs = -1;
    int sendRunsOver20 = -1;
    // The conditions whose link changes: the rate before the change, and
    // seconds to each mark (< 0: never within the window).
    double rateBeforeKbps = -1, secondsUnderCap = -1, secondsTo90Link = -1, secondsTo90Before = -1,
           rate15sAfterKbps = -1;
};

struct run
{
    bool ok = false;
    std::string why;
    direction toFar, toNear;
    sender near;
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

int16_t fromMuLaw(uint8_t u)
{
    u = uint8_t(~u);
    int t = ((u & 0x0f) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// The near tone in the PCMU the near end sent (see sender).
void sentTone(const std::vector<packet>& audio, sender& s)
{
    constexpr size_t kPiece = 80; // 10 ms at 8 kHz
    std::map<long long, std::vector<int16_t>> byTs;
    long long base = -1;
    unsigned last = 0;
    double lastAt = -1;
    s.sendLongestPauseMs = 0;
    for (const packet& p : audio)
    {
        if (p.pt != 0)
            continue;
        if (base < 0)
        {
            base = p.ts;
            last = p.ts;
        }
        base += int32_t(p.ts - last);
        last = p.ts;
        std::vector<int16_t> pcm;
        for (const uint8_t b : p.payload)
            pcm.push_back(fromMuLaw(b));
        byTs[base] = std::move(pcm);
        if (lastAt >= 0)
            s.sendLongestPauseMs = std::max(s.sendLongestPauseMs, 1000 * (p.at - lastAt));
        lastAt = p.at;
    }
    if (byTs.empty())
        return;
    std::vector<bool> pieces; // tone or not, 10 ms each, from the first time stamp
    const long long first = byTs.begin()->first;
    for (const auto& [ts, pcm] : byTs)
    {
        const size_t at = size_t(ts - first) / kPiece;
        if (pieces.size() < at)
            pieces.resize(at, false);
        for (size_t i = 0; i + kPiece <= pcm.size(); i += kPiece)
        {
            const bool tone = testSupport::toneShare(pcm.data() + i, kPiece, kNearTone, 8000) >= 0.5 &&
                              testSupport::rms(pcm.data() + i, kPiece) >= 100;
            if (at + i / kPiece < pieces.size())
                pieces[at + i / kPiece] = tone;
            else
                pieces.push_back(tone);
        }
    }
    s.sendLongestToneGapMs = 0;
    s.sendRunsOver20 = 0;
    size_t runLength = 0;
    bool seen = false;
    for (const bool tone : pieces)
    {
        if (!tone)
        {
            runLength += seen ? 1 : 0;
            continue;
        }
        if (runLength > 0)
        {
            s.sendLongestToneGapMs = std::max(s.sendLongestToneGapMs, 10.0 * double(runLength));
            s.sendRunsOver20 += runLength > 2;
        }
        runLength = 0;
        seen = true;
    }
}

bool keyFrameStart(const std::vector<uint8_t>& p)
{
    if (p.empty())
        return false;
    const int type = p[0] & 0x1f;
    if (type == 28) // FU-A: its start
        return p.size() > 1 && (p[1] & 0x80) != 0 && ((p[1] & 0x1f) == 5 || (p[1] & 0x1f) == 7);
    if (type == 24) // STAP-A: its first unit
        return p.size() > 3 && ((p[3] & 0x1f) == 5 || (p[3] & 0x1f) == 7);
    return type == 5 || type == 7;
}

// The video flow to an address: the flow of payload type 96 or more with the
// most packets.
std::pair<unsigned, int> videoFlow(const std::vector<packet>& rtp)
{
    std::map<std::pair<unsigned, int>, size_t> counts;
    for (const packet& p : rtp)
        if (p.pt >= 96)
            ++counts[{p.ssrc, p.pt}];
    if (counts.empty())
        return {0, -1};
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

double kbps(const std::vector<packet>& sent, double from, double until)
{
    double bytes = 0;
    for (const packet& p : sent)
        if (p.at > from && p.at <= until)
            bytes += p.bytes;
    return bytes * 8 / 1000 / (until - from);
}

// Seconds from `from` to the end of the first 2 s window (in 100 ms steps)
// from which on every 2 s rate of `sent` up to `until` meets `ok`: a rate
// that comes back and falls again has not come back; < 0 when it never
// holds.
double secondsUntil(const std::vector<packet>& sent, double from, double until,
                    const std::function<bool(double)>& ok)
{
    double since = -1;
    for (double t = from + 2; t <= until; t += 0.1)
    {
        if (!ok(kbps(sent, t - 2, t)))
            since = -1;
        else if (since < 0)
            since = t;
    }
    return since < 0 ? -1 : since - from;
}

// The near end's side (see sender): `nearAll` is the capture on its side of
// the link, `farAll` the far end's; the window is [from, until].
sender senderFigures(const condition& c, const std::vector<packet>& nearAll,
                     const std::vector<packet>& farAll, double from, double until)
{
    sender s;
    const std::string far = FarHost::kAddress;
    std::vector<packet> sent; // every packet to the far end
    for (const packet& p : nearAll)
        if (p.dst == far && p.at >= from - 10 && p.at <= until)
            sent.push_back(p);
    s.sentKbps = kbps(sent, until - 5, until);
    const std::vector<packet> rtpOut = rtpTo(nearAll, far, from, until);
    const auto flow = videoFlow(rtpOut);
    std::vector<packet> video, audio;
    for (const packet& p : rtpOut)
    {
        if (p.ssrc == flow.first && p.pt == flow.second)
            video.push_back(p);
        if (p.pt == 0)
            audio.push_back(p);
    }
    s.videoKbps = kbps(video, until - 5, until);
    // Audio loss: what was sent in the window against what arrived.
    std::set<unsigned> arrived;
    for (const packet& p : rtpTo(farAll, far, from, until + 2))
        if (p.pt == 0)
            arrived.insert(p.seq);
    if (!audio.empty())
    {
        size_t lost = 0;
        for (const packet& p : audio)
            lost += arrived.count(p.seq) == 0;
        s.audioLossPct = 100.0 * double(lost) / double(audio.size());
    }
    sentTone(audio, s);
    // Feedback: NACKs the near end sent, NACKs and PLIs it got.
    int nacksSent = 0, nacksHeard = 0;
    std::vector<double> answers;
    for (const packet& p : nearAll)
    {
        if (p.at < from || p.at > until)
            continue;
        if (p.dst == far)
            nacksSent += p.nacks;
        else if (p.src == far)
        {
            nacksHeard += p.nacks;
            if (p.plis == 0)
                continue;
            ++s.plis;
            const auto key = std::find_if(video.begin(), video.end(), [&](const packet& v) {
                return v.at > p.at && keyFrameStart(v.payload);
            });
            if (key == video.end() || key->at - p.at > 3)
                ++s.pliUnanswered;
            else
                answers.push_back(1000 * (key->at - p.at));
        }
    }
    s.nacksSentPer10s = 10.0 * nacksSent / (until - from);
    s.nacksHeardPer10s = 10.0 * nacksHeard / (until - from);
    if (!answers.empty())
    {
        std::sort(answers.begin(), answers.end());
        s.pliMedianMs = answers[answers.size() / 2];
        s.pliMaxMs = answers.back();
    }
    // The link that changes: a cap that falls and lifts, or an outage.
    if (c.changes.size() == 2)
    {
        const double fall = from + c.changes[0].first, lift = from + c.changes[1].first;
        const double cap = c.changes[0].second.capKbps, link = c.changes[1].second.capKbps;
        s.rateBeforeKbps = kbps(sent, fall - 5, fall);
        // Under the cap from then until the lift.
        for (double t = fall; t <= lift; t += 0.1)
        {
            bool stays = true;
            for (double u = t; u <= lift && stays; u += 0.1)
                stays = kbps(sent, u - 1, u) <= cap;
            if (stays)
            {
                s.secondsUnderCap = t - fall;
                break;
            }
        }
        s.secondsTo90Link = secondsUntil(sent, lift, until, [&](double r) { return r >= 0.9 * link; });
        const double before = std::min(double(link), s.rateBeforeKbps);
        s.secondsTo90Before = secondsUntil(sent, lift, until, [&](double r) { return r >= 0.9 * before; });
        s.rate15sAfterKbps = lift + 16 <= until ? kbps(sent, lift + 14, lift + 16) : -1;
    }
    else if (c.changes.size() == 1)
    {
        // A change that stays: the rate before it, and 14-16 s after.
        const double at = from + c.changes[0].first;
        s.rateBeforeKbps = kbps(sent, at - 5, at);
        s.rate15sAfterKbps = at + 16 <= until ? kbps(sent, at + 14, at + 16) : -1;
    }
    else if (c.outageAtS >= 0 && c.outageS > 0)
    {
        const double cut = from + c.outageAtS, back = cut + c.outageS;
        s.rateBeforeKbps = kbps(sent, cut - 5, cut);
        s.secondsTo90Before =
            secondsUntil(sent, back, until, [&](double r) { return r >= 0.9 * s.rateBeforeKbps; });
        s.rate15sAfterKbps = back + 16 <= until ? kbps(sent, back + 14, back + 16) : -1;
    }
    return s;
}

// A camera file of the test pattern for the baresips, made once a run.
std::string cameraFile(int width, int height)
{
    static std::map<int, std::string> made;
    static testFolder dir;
    const std::string path = dir.path() + "/camera" + std::to_string(height) + ".mp4";
    if (made.count(height) != 0)
        return made[height];
    testSupport::peerProcessCore tool;
    if (tool.run({"ffmpeg",
                  "-nostdin",
                  "-loglevel",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
                  "-t",
                  "90",
                  "-pix_fmt",
                  "yuv420p",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "veryfast",
                  "-g",
                  "30",
                  path},
                 path + ".log", std::chrono::seconds(300)) != 0)
        return "";
    return made[height] = path;
}

run callOver(const condition& c, bool ours, int toneSeconds)
{
    run r;
    FarHost far;
    callSetup setup;
    const int width = c.sharedCpu ? 1280 : 640, height = c.sharedCpu ? 720 : 360;
    const std::string camera = cameraFile(width, height);
    if (camera.empty())
    {
        r.why = "ffmpeg made no camera file";
        return r;
    }
    if (!far.start(c.shape, r.why) || !setup.start(r.why, ours, {"CONFCLIENT_SYNTHETIC_CAMERA=1"}))
        return r;
    testSupport::peerProcessCore nearWire, farWire;
    // dumpcap on both ends of the link; tshark reads the files once the call ended.
    const auto dumpcap = [](const std::string& dev, const std::string& file) {
        return std::vector<std::string>{"dumpcap", "-i", dev, "-s", "256", "-f", "udp", "-w", file};
    };
    const std::string nearPcap = setup.dir() + "/near.pcapng", farPcap = setup.dir() + "/far.pcapng";
    if (!nearWire.start(dumpcap(FarHost::kNearDevice, nearPcap), setup.dir() + "/near-dumpcap.log") ||
        !farWire.start(far.inside(dumpcap("eth0", farPcap)), setup.dir() + "/far-dumpcap.log") ||
        !waitFor(
            [&] {
                return nearWire.log().find("Capturing on") != std::string::npos &&
                       farWire.log().find("Capturing on") != std::string::npos;
            },
            std::chrono::seconds(20)))
    {
        r.why = "dumpcap did not start: " + nearWire.log() + farWire.log();
        return r;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string video =
        "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\nvideo_source avformat," + camera +
        "\nvideo_display fakevideo,nil\nvideo_size " + size + "\nvideo_fps 30\n" +
        (c.sharedCpu ? "video_bitrate 2000000\n" : "video_bitrate 1000000\n");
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
    const double window = c.windowS > 0 ? c.windowS : toneSeconds;
    testSupport::peerProcessCore load;
    if (c.sharedCpu)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        std::string cores;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed))
                cores += (cores.empty() ? "" : ",") + std::to_string(i);
        if (!load.start({"stress-ng", "--cpu", std::to_string(CPU_COUNT(&allowed)), "--taskset", cores,
                         "--timeout", std::to_string(int(window) + 5), "--quiet"},
                        setup.dir() + "/stress.log"))
        {
            r.why = "stress-ng did not start";
            return r;
        }
    }
    // The window's events in order: link changes and the outage's ends.
    std::vector<std::pair<double, std::function<bool()>>> events;
    for (const auto& [at, shape] : c.changes)
        events.emplace_back(at, [&far, shape = shape, &r] { return far.reshape(shape, r.why); });
    if (c.outageAtS >= 0)
    {
        events.emplace_back(c.outageAtS, [&far] { return setOutage(far, true); });
        events.emplace_back(c.outageAtS + c.outageS, [&far] { return setOutage(far, false); });
    }
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, act] : events)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(long(1000 * (from + at - wallNow()))));
        if (!act())
        {
            r.why = "the link did not change: " + r.why;
            return r;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(long(1000 * (from + window - wallNow()))));
    const double until = wallNow();
    load.stop();
    const size_t nearTo = nearEar.size(), farTo = farEar.size();
    nearMouth.tone(0);
    farMouth.tone(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.toFar = audioFigures(farEar.between(farFrom, farTo), kNearTone);
    r.toNear = audioFigures(nearEar.between(nearFrom, nearTo), kFarTone);
    r.toFar.mouthToEarMs = meanMouthToEar(setup.server(), nearMouth, nearMic, "bsspk");
    r.toNear.mouthToEarMs = meanMouthToEar(setup.server(), farMouth, "bsmic", nearSpk);
    nearWire.stop();
    farWire.stop();
    const std::vector<packet> nearAll = readCapture(nearPcap, setup.dir() + "/near.txt");
    const std::vector<packet> farAll = readCapture(farPcap, setup.dir() + "/far.txt");
    r.toFar.video = wholeFrames(rtpTo(farAll, FarHost::kAddress, from, until), until - from, from, until);
    r.toNear.video = wholeFrames(rtpTo(nearAll, kHost, from, until), until - from, from, until);
    r.near = senderFigures(c, nearAll, farAll, from, until);
    if (const char* keep = std::getenv("IMPAIRED_CALL_KEEP"); keep != nullptr && *keep != '\0')
    {
        std::error_code ec;
        const std::string to = std::string(keep) + "/" + std::to_string(long(from)) + (ours ? "-us" : "-bs");
        std::filesystem::create_directories(to, ec);
        for (const char* f :
             {"near.pcapng", "far.pcapng", "program.log", "bs/baresip.log", "bs2/baresip.log"})
            std::filesystem::copy_file(setup.dir() + "/" + f,
                                       to + "/" + std::filesystem::path(f).parent_path().string() +
                                           std::filesystem::path(f).filename().string(),
                                       ec);
    }
    r.ok = true;
    return r;
}

// A figure of each run, median and spread: "m" or "m (lo-hi)"; "-" when none.
std::string spread(const std::vector<run>& runs, const std::function<double(const run&)>& pick,
                   int decimals = 0)
{
    std::vector<double> v;
    for (const run& r : runs)
        if (r.ok && pick(r) >= 0)
            v.push_back(pick(r));
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    char b[96];
    if (v.size() == 1 || v.front() == v.back())
        std::snprintf(b, sizeof b, "%.*f", decimals, v[v.size() / 2]);
    else
        std::snprintf(b, sizeof b, "%.*f (%.*f-%.*f)", decimals, v[v.size() / 2], decimals, v.front(),
                      decimals, v.back());
    return b;
}

struct column
{
    const char* title;
    std::function<double(const run&)> pick;
    int decimals = 0;
};

void printTable(const std::vector<std::string>& rowNames, const std::vector<column>& columns,
                const std::vector<std::pair<std::vector<run>, std::vector<run>>>& rows)
{
    std::string line = "| condition |", rule = "|---|";
    for (const column& c : columns)
    {
        line += std::string(" ") + c.title + " us / bs |";
        rule += "---|";
    }
    std::printf("%s\n%s\n", line.c_str(), rule.c_str());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        line = "| " + rowNames[i] + " |";
        for (const column& c : columns)
            line += " " + spread(rows[i].first, c.pick, c.decimals) + " / " +
                    spread(rows[i].second, c.pick, c.decimals) + " |";
        std::printf("%s\n", line.c_str());
    }
    std::printf("\n");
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
    std::set<std::string> only;
    int toneSeconds = 15, repeat = 1;
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--list")
            list = true;
        else if (i + 1 < argc && a == "--only")
            for (const std::string& name : splitOn(argv[++i], ','))
                only.insert(name);
        else if (i + 1 < argc && a == "--tone-seconds")
            toneSeconds = std::max(6, std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--repeat")
            repeat = std::clamp(std::atoi(argv[++i]), 1, 10);
        else
        {
            std::fprintf(stderr, "impaired_call: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const LinkShape out2000 = {.capKbps = 2000, .capOutOnly = true};
    const std::vector<condition> conditions = {
        {"clean", {}},
        {"loss 2%", {.lossPercent = 2}},
        {"loss 5%", {.lossPercent = 5}},
        {"loss 10%", {.lossPercent = 10}},
        {"burst loss 3% x3", {.lossPercent = 3, .burstPackets = 3}},
        {"jitter 40+-20 ms", {.delayMs = 40, .jitterMs = 20}},
        {"reorder 20+-5 ms", {.delayMs = 20, .jitterMs = 5, .reorder = true}},
        {"150 ms + 1% loss", {.delayMs = 150, .lossPercent = 1}},
        {"cap 300 kbit/s", {.capKbps = 300}},
        {"cap 300 out", {.capKbps = 300, .capOutOnly = true}},
        {"256 up 2000 down", {.capKbps = 256, .capOutOnly = true, .capInKbps = 2000}},
        {"1000 kbit/s 30 ms", {.delayMs = 30, .capKbps = 1000, .queueMs = 400}, 30},
        {"cap 2000>400>2000", out2000, 70, {{20, {.capKbps = 400, .capOutOnly = true}}, {40, out2000}}},
        {"both 2000>300>2000", {.capKbps = 2000}, 95, {{20, {.capKbps = 300}}, {75, {.capKbps = 2000}}}},
        {"150 ms each way from 20 s", {}, 50, {{20, {.delayMs = 150}}}},
        {"outage 3 s", {}, 0, {}, 6, 3},
        {"outage 5 s", {}, 50, {}, 15, 5},
        {"shared cpu", {}, 0, {}, -1, 0, true},
    };
    if (list)
    {
        for (const condition& c : conditions)
            std::printf("%s\n", c.name);
        return 0;
    }
    bool allRan = true;
    std::vector<std::string> names;
    std::vector<std::pair<std::vector<run>, std::vector<run>>> rows;
    for (const condition& c : conditions)
    {
        if (!only.empty() && only.count(c.name) == 0)
            continue;
        std::vector<run> ours, theirs;
        for (int i = 0; i < repeat; ++i)
        {
            ours.push_back(callOver(c, true, toneSeconds));
            theirs.push_back(callOver(c, false, toneSeconds));
            for (const run* r : {&ours.back(), &theirs.back()})
                if (!r->ok)
                {
                    allRan = false;
                    std::fprintf(stderr, "%s, %s: %s\n", c.name, r == &ours.back() ? "program" : "baresip",
                                 r->why.substr(0, 2000).c_str());
                }
            std::fprintf(stderr, "impaired_call: %s, run %d of %d done\n", c.name, i + 1, repeat);
        }
        names.push_back(c.name);
        rows.emplace_back(std::move(ours), std::move(theirs));
    }
    const auto dir = [](direction run::*d, const char* title, auto field, int decimals) {
        return column{title, [d, field](const run& r) { return field(r.*d); }, decimals};
    };
    for (const auto& [label, d] : std::vector<std::pair<const char*, direction run::*>>{
             {"near end to far end", &run::toFar}, {"far end to near end", &run::toNear}})
    {
        std::printf("### %s\n\n", label);
        printTable(names,
                   {dir(
                        d, "tone %", [](const direction& x) { return 100 * x.toneShare; }, 1),
                    dir(
                        d, "gaps", [](const direction& x) { return double(x.gaps); }, 0),
                    dir(
                        d, "longest gap ms", [](const direction& x) { return x.longestGapMs; }, 0),
                    dir(
                        d, "mouth-to-ear ms", [](const direction& x) { return x.mouthToEarMs; }, 0),
                    dir(
                        d, "whole fps", [](const direction& x) { return x.video.fps; }, 1),
                    dir(
                        d, "freeze ms", [](const direction& x) { return x.video.freezeMs; }, 0)},
                   rows);
    }
    const auto near = [](const char* title, double sender::*f, int decimals) {
        return column{title, [f](const run& r) { return r.near.*f; }, decimals};
    };
    std::printf("### the near end's sending\n\n");
    printTable(names,
               {near("sent kbit/s (last 5 s)", &sender::sentKbps, 0),
                near("video kbit/s (last 5 s)", &sender::videoKbps, 0),
                near("audio loss %", &sender::audioLossPct, 1),
                near("NACKs sent /10 s", &sender::nacksSentPer10s, 1),
                near("NACKs got /10 s", &sender::nacksHeardPer10s, 1),
                column{"PLIs got", [](const run& r) { return double(r.near.plis); }},
                near("PLI to key frame median ms", &sender::pliMedianMs, 0),
                near("PLI to key frame max ms", &sender::pliMaxMs, 0),
                column{"PLIs unanswered in 3 s", [](const run& r) { return double(r.near.pliUnanswered); }}},
               rows);
    printTable(names,
               {near("sent: longest run without tone ms", &sender::sendLongestToneGapMs, 0),
                column{"sent: runs > 20 ms", [](const run& r) { return double(r.near.sendRunsOver20); }},
                near("sent: longest pause between audio packets ms", &sender::sendLongestPauseMs, 0)},
               rows);
    std::printf("### links that change\n\n");
    printTable(names,
               {near("kbit/s before", &sender::rateBeforeKbps, 0),
                near("s until under the cap", &sender::secondsUnderCap, 1),
                near("s until 90 % of the link", &sender::secondsTo90Link, 1),
                near("s until 90 % of the rate before", &sender::secondsTo90Before, 1),
                near("kbit/s 15 s after", &sender::rate15sAfterKbps, 0)},
               rows);
    std::printf("(us: the program near, baresip far; bs: baresip near and far. Median of %d run(s), "
                "(lowest-highest) where they differ; - none or not measured)\n",
                repeat);
    return allRan ? 0 : 1;
}
