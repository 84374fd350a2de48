// A call made by our own stack carries audio both ways: TalkD over the whole
// SIP stack calls baresip (registered as bob) through kamailio; once the call
// is established the core's stream start builds the audio stream record from
// the call record and AudioD starts it on the audio engine, whose devices are
// a private PulseAudio server's. baresip plays a 440 Hz file and we find it in
// what our null sink receives; our microphone hears a 1 kHz file and
// baresip's recording of what it received holds it.
#include <gtest/gtest.h>

#include "AudioService.h"
#include "AudioNeighbours.h"
#include "MediaCommandClient.h"
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "QxsTalkD.h"
#include "_QxsTalkManager.h"
#include "NetworkData.h"
#include "fake_h323_service.h"
#include "goertzel.h"
#include "loopback_socket.h"
#include "kamailio_peer.h"
#include "main_thread_environment.h"
#include "peer_process.h"
#include "pulse_server.h"
#include "settings_fixture.h"
#include "sip_service.h"
#include "sipp_peer.h"
#include "test_folder.h"
#include "wait_until.h"
#include "zizTrace.h"
#include "ZIZRegistryApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <regex>
#include <sstream>
#include <ctime>
#include <fstream>
#include <tuple>

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("audiod_call_main")));

class talkRecorder : public chMessageHandler
{
public:
    talkRecorder() { msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&talkRecorder::onMessage)); }
    ~talkRecorder() override { LeaveMessageGroup(); }
    bool onMessage(msgObject& msg)
    {
        m_list.push_back({msg.message, msg.wParam});
        return true;
    }
    struct seen_t
    {
        unsigned message;
        uintptr_t wparam;
    };
    std::vector<seen_t> m_list;
};

// The samples of a 16-bit PCM WAV file (empty when it is not one).
std::vector<int16_t> readWav(const std::string& path, unsigned* rate)
{
    const std::string data = testFolder::readAll(path);
    std::vector<int16_t> out;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return out;
    size_t at = 12;
    while (at + 8 <= data.size())
    {
        uint32_t len = 0;
        std::memcpy(&len, data.data() + at + 4, 4);
        const std::string id = data.substr(at, 4);
        if (id == "fmt " && at + 16 <= data.size())
            std::memcpy(rate, data.data() + at + 12, 4);
        if (id == "data")
        {
            const size_t n = std::min<size_t>(len, data.size() - at - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), data.data() + at + 8, n * 2);
            return out;
        }
        at += 8 + len + (len & 1);
    }
    return out;
}

// The strongest share of `hz` over 100 ms windows of the samples.
double bestShare(const std::vector<int16_t>& s, double hz, unsigned rate)
{
    double best = 0.0;
    const size_t window = rate / 10;
    for (size_t at = 0; at + window <= s.size(); at += window / 2)
        best = std::max(best, testSupport::toneShare(s.data() + at, window, hz, rate));
    return best;
}

// The bytes of tshark's rtp.payload field: hex digits, colon-separated or
// not (its versions differ).
std::vector<uint8_t> payloadBytes(std::string hex)
{
    hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// The call's RTP packets in the order a capture saw them: ours or the
// peer's, and whether a PCMU payload carries sound (more than a quarter of
// its bytes away from the codes next to zero).
struct rtpSeen
{
    bool ours;
    bool voiced;
    bool pcmu; // audio, not a telephone event
};
std::vector<rtpSeen> rtpPackets(const std::string& pcap, int ourRtp, int peerRtp, const std::string& out)
{
    std::vector<rtpSeen> seen;
    const std::string command = "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(ourRtp) + ",rtp -d udp.port==" +
                                std::to_string(peerRtp) + ",rtp -Y rtp -T fields -e udp.srcport -e rtp.p_type -e rtp.payload > " +
                                out + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return seen;
    const std::string text = testFolder::readAll(out);
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        if (tab2 == std::string::npos)
            continue;
        const int from = std::atoi(line.c_str());
        if (from != ourRtp && from != peerRtp)
            continue;
        const bool pcmu = std::atoi(line.c_str() + tab + 1) == 0;
        int bytes = 0, loud = 0;
        for (const uint8_t value : pcmu ? payloadBytes(line.substr(tab2 + 1)) : std::vector<uint8_t>())
        {
            ++bytes;
            loud += (value & 0x7f) < 0x70 ? 1 : 0;
        }
        seen.push_back({from == ourRtp, bytes > 0 && loud > bytes / 4, pcmu});
    }
    return seen;
}

// G.711 mu-law of a 16-bit sample.
uint8_t toMuLaw(int16_t sample)
{
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    v = std::min((sign ? -v : v) + 0x84, 0x7FFF); // bias, then clip
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(v & mask); mask >>= 1)
        --exponent;
    return uint8_t(~(sign | exponent << 4 | ((v >> (exponent + 3)) & 0x0F)));
}

// The 16-bit sample of a G.711 mu-law code.
int16_t fromMuLaw(uint8_t code)
{
    const int v = uint8_t(~code);
    const int magnitude = ((((v & 0x0F) << 3) + 0x84) << ((v >> 4) & 7)) - 0x84;
    return int16_t(v & 0x80 ? -magnitude : magnitude);
}

// Sends PCMU RTP of a tone under its own SSRC, one packet every 20 ms, from a
// socket bound to `host`, to 127.0.0.1:port, until stopped.
class rtpStranger
{
public:
    bool start(const char* host, int port, double hz)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, host, &from.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
        m_thread = std::thread([this, port, hz] { run(port, hz); });
        return true;
    }
    // The number of packets sent.
    int stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_sent;
    }
    ~rtpStranger()
    {
        stop();
        if (m_fd >= 0)
            close(m_fd);
    }

private:
    void run(int port, double hz)
    {
        const sockaddr_in to = testSupport::loopbackAddress(port);
        auto next = std::chrono::steady_clock::now();
        for (uint32_t n = 0; !m_stop; ++n)
        {
            uint8_t packet[12 + 160] = {0x80, 0};
            const uint16_t seq = htons(uint16_t(7000 + n));
            const uint32_t ts = htonl(n * 160u), ssrc = htonl(0x5EED5EED);
            std::memcpy(packet + 2, &seq, 2);
            std::memcpy(packet + 4, &ts, 4);
            std::memcpy(packet + 8, &ssrc, 4);
            for (unsigned i = 0; i < 160; ++i)
                packet[12 + i] = toMuLaw(int16_t(16000 * std::sin(2 * M_PI * hz * (n * 160 + i) / 8000.0)));
            if (sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                ++m_sent;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next); // the pace of an RTP sender
        }
    }
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
};

// The median of the tone's shares of 100 ms windows: a window or two that
// a loaded machine's sound server broke up do not count, a stream that is
// disturbed throughout does.
double medianShare(const std::vector<int16_t>& s, double hz, unsigned rate)
{
    const size_t window = rate / 10;
    std::vector<double> shares;
    for (size_t at = 0; at + window <= s.size(); at += window)
        shares.push_back(testSupport::toneShare(s.data() + at, window, hz, rate));
    if (shares.empty())
        return 0.0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

// The share of the samples' energy that is the tone at hz, over 100 ms windows.
double energyShare(const std::vector<int16_t>& s, double hz, unsigned rate)
{
    const size_t window = rate / 10;
    double tone = 0.0, total = 0.0;
    for (size_t at = 0; at + window <= s.size(); at += window)
    {
        const double energy = std::pow(testSupport::rms(s.data() + at, window), 2.0);
        tone += energy * testSupport::toneShare(s.data() + at, window, hz, rate);
        total += energy;
    }
    return total > 0.0 ? tone / total : 0.0;
}

// Our microphone's tone of half-second segments (1 kHz, then 1.25 kHz, at
// -20 dBFS) as a recording holds it, in 20 ms windows: the stronger of its
// two frequencies against the microphone's level, and which one it is.
struct toneSegment
{
    size_t start;   // its first window
    size_t windows; // how long it is
    size_t quiet;   // its longest run of windows more than 10 dB under the microphone
};
struct toneWindows
{
    std::vector<double> db;
    std::vector<bool> high; // the 1.25 kHz half of the tone
    // The first window within 10 dB of the microphone (db.size() when none).
    size_t firstHeard() const
    {
        size_t first = 0;
        while (first < db.size() && db[first] < -10.0)
            ++first;
        return first;
    }
    // The whole segments between two windows: each from one change of
    // frequency to the next.
    std::vector<toneSegment> segments(size_t from, size_t to) const
    {
        std::vector<toneSegment> out;
        size_t start = from, run = 0, quiet = 0;
        for (size_t w = from + 1; w < std::min(to, db.size()); ++w)
        {
            if (high[w] != high[w - 1])
            {
                if (start != from)
                    out.push_back({start, w - start, quiet});
                start = w;
                quiet = 0;
            }
            run = db[w] < -10.0 ? run + 1 : 0;
            quiet = std::max(quiet, run);
        }
        return out;
    }
};
toneWindows readOurTone(const std::vector<int16_t>& s, unsigned rate)
{
    toneWindows out;
    const size_t window = rate / 50;
    const double micAmplitude = 0.1 * 32767;
    for (size_t at = 0; window > 0 && at + window <= s.size(); at += window)
    {
        const double low = testSupport::toneAmplitude(s.data() + at, window, 1000.0, rate);
        const double upper = testSupport::toneAmplitude(s.data() + at, window, 1250.0, rate);
        out.db.push_back(20 * std::log10(std::max(std::max(low, upper), 1e-3) / micAmplitude));
        // A window without the tone (a gap, a muted start) holds neither
        // frequency: it stays with the window before it rather than going
        // by which of two near-zero amplitudes is larger, so a gap inside a
        // segment counts in its length and never splits it at random.
        const bool quiet = out.db.back() < -10.0 && !out.high.empty();
        out.high.push_back(quiet ? bool(out.high.back()) : upper > low);
    }
    return out;
}

// The segments of our tone in a recording, those off their half second or
// with a quiet run marked, as lines of text.
std::string segmentTable(const std::string& name, const toneWindows& tone)
{
    const std::vector<toneSegment> segments = tone.segments(tone.firstHeard(), tone.db.size());
    std::string out = "  " + name + ": " + std::to_string(tone.db.size() * 20) + " ms, our tone from " +
                      std::to_string(tone.firstHeard() * 20) + " ms, " + std::to_string(segments.size()) +
                      " whole segments\n";
    for (const toneSegment& segment : segments)
    {
        const bool odd = segment.windows < 24 || segment.windows > 26;
        if (!odd && segment.quiet == 0)
            continue;
        out += "    at " + std::to_string(segment.start * 20) +
               " ms: " + std::to_string(segment.windows * 20) + " ms, quiet for " +
               std::to_string(segment.quiet * 20) + " ms" + (odd ? "  <-- off" : "") + "\n";
    }
    return out;
}

// The PCMU audio that left `port` in a capture, decoded and placed by its
// RTP timestamps (8 kHz; what a timestamp gap skipped is zeros); the times
// of the packets that left more than 40 ms after the one before go to gaps.
std::vector<int16_t> sentPcmu(const std::string& pcap, int port, const std::string& out, std::string* gaps)
{
    std::vector<int16_t> pcm;
    const std::string command =
        "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(port) +
        ",rtp -Y 'rtp && udp.srcport==" + std::to_string(port) +
        " && rtp.p_type==0' -T fields -e frame.time_relative -e rtp.timestamp -e rtp.payload > " + out +
        " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return pcm;
    const std::string text = testFolder::readAll(out);
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    uint32_t ts0 = 0;
    double last = 0;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        double at = 0;
        uint32_t ts = 0;
        std::string payload;
        if (!(fields >> at >> ts >> payload))
            continue;
        if (first)
            ts0 = ts;
        else if (at - last > 0.04)
            *gaps += " " + std::to_string(int(at * 1000)) + " ms (" +
                     std::to_string(int((at - last) * 1000)) + " ms after the one before)";
        first = false;
        last = at;
        const size_t offset = ts - ts0;
        if (offset > 8000u * 120)
            continue; // not this call's clock
        const std::vector<uint8_t> codes = payloadBytes(payload);
        pcm.resize(std::max(pcm.size(), offset + codes.size()), 0);
        for (size_t i = 0; i < codes.size(); ++i)
            pcm[offset + i] = fromMuLaw(codes[i]);
    }
    if (!gaps->empty())
        *gaps += "\n";
    return pcm;
}

// baresip's ctrl_tcp: netstring-framed JSON commands and events.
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
        addr.sin_addr.s_addr = htonl(0x7f000002);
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
    bool command(const std::string& cmd, const std::string& params)
    {
        const std::string body = "{\"command\":\"" + cmd + "\",\"params\":\"" + params + "\",\"token\":\"t1\"}";
        const std::string frame = std::to_string(body.size()) + ":" + body + ",";
        return send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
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

// baresip registered as bob at the proxy, answering by itself, playing a
// 440 Hz file and recording what it receives.
class baresipBob
{
public:
    bool start(std::string& why, const testFolder& dir, int registrar, const char* mediaenc)
    {
        m_dir = dir / "bob";
        std::filesystem::create_directories(m_dir + "/snd");
        const std::string tone = m_dir + "/tone.wav";
        if (std::system(("sox -n -r 8000 -c 1 -b 16 -e signed-integer " + tone + " synth 60 sine 440 vol 0.5").c_str()) != 0)
        {
            why = "sox could not make the tone";
            return false;
        }
        m_port = sippPeer::pickPort();
        m_ctrlPort = sippPeer::pickPort();
        std::ofstream config(m_dir + "/config");
        config << "poll_method epoll\nsip_listen 127.0.0.2:" << m_port << "\nnet_interface 127.0.0.2\n"
               << "audio_source aufile," << tone << "\naudio_player alsa,null\naudio_alert alsa,null\n"
               << "module_path /usr/lib/baresip/modules\n"
               << "module g711.so\nmodule alsa.so\nmodule aufile.so\nmodule sndfile.so\nmodule srtp.so\n"
               << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
               << "ctrl_tcp_listen 127.0.0.2:" << m_ctrlPort << "\n"
               << "snd_path " << m_dir << "/snd\n";
        config.close();
        std::ofstream(m_dir + "/accounts") << "<sip:bob@127.0.0.2:" << registrar
                                           << ">;auth_pass=bobpw;regint=300;answermode=auto;audio_codecs=pcmu"
                                           << (mediaenc ? std::string(";mediaenc=") + mediaenc : "") << "\n";
        std::ofstream(m_dir + "/contacts") << "";
        m_proc.setWorkingFolder(m_dir);
        if (!m_proc.start({"baresip", "-f", m_dir, "-t", "60"}, m_dir + "/baresip.log"))
        {
            why = "baresip could not be started";
            return false;
        }
        if (!WAIT_UNTIL(log().find("200 OK") != std::string::npos))
        {
            why = "bob did not register: " + log();
            return false;
        }
        if (!WAIT_UNTIL(ctrl.connectTo(m_ctrlPort)))
        {
            why = "bob's control port did not answer: " + log();
            return false;
        }
        return true;
    }
    ~baresipBob() { stop(); }
    void stop() { m_proc.stop(); }
    std::string log() const { return testFolder::readAll(m_dir + "/baresip.log"); }
    // baresip's recording of what it received ("-dec.wav"), empty when none.
    std::string recording() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/snd"))
            if (entry.path().filename().string().find("-dec.wav") != std::string::npos)
                return entry.path().string();
        return std::string();
    }

    baresipControl ctrl;

private:
    std::string m_dir;
    testSupport::peerProcess m_proc;
    int m_port = 0;
    int m_ctrlPort = 0;
};

// linphone's console client registered as bob at the proxy, answering by
// itself. It offers and answers the static payload types (G.722, PCMU, PCMA)
// without a=rtpmap lines, as RFC 3551 allows.
class linphoneBob
{
public:
    // dial: a SIP address it calls once registered ("" for none).
    bool start(std::string& why, const testFolder& dir, int registrar, const std::string& dial = "")
    {
        m_dir = dir / "linphone";
        // Its database folder must exist, or the client never starts its core.
        std::filesystem::create_directories(m_dir + "/home/.local/share/linphone");
        const int sip = sippPeer::pickPort(), rtp = sippPeer::pickPort(), video = sippPeer::pickPort();
        std::ofstream rc(m_dir + "/linphonerc");
        rc << "[sip]\nsip_port=" << sip << "\nsip_tcp_port=0\nsip_tls_port=0\ndefault_proxy=0\n"
           << "bind_address=127.0.0.2\n"
           << "[rtp]\naudio_rtp_port=" << rtp << "\nvideo_rtp_port=" << video << "\n"
           << "[sound]\nechocancellation=0\n"
           << "[video]\nenabled=0\ncapture=0\ndisplay=0\n"
           << "[proxy_0]\nreg_proxy=<sip:127.0.0.2:" << registrar << ">\nreg_identity=sip:bob@127.0.0.2:" << registrar
           << "\nreg_expires=300\nreg_sendregister=1\npublish=0\n"
           << "[auth_info_0]\nusername=bob\npasswd=bobpw\nrealm=loopback.test\ndomain=127.0.0.2:" << registrar << "\n";
        rc.close();
        m_proc.setWorkingFolder(m_dir);
        std::vector<std::string> env = {"HOME=" + m_dir + "/home", std::string("PATH=") + getenv("PATH")};
        if (const char* pulse = getenv("PULSE_SERVER"))
            env.push_back(std::string("PULSE_SERVER=") + pulse);
        m_proc.setEnvironment(env);
        // linphonec ends when its input ends: a pipe that stays open keeps it
        // (the whole group ends with stop()).
        if (!m_proc.start({"sh", "-c", "sleep 600 | exec linphonec -a -c " + m_dir + "/linphonerc -d 6 -l " + m_dir +
                                           "/linphone.log" + (dial.empty() ? "" : " -s " + dial)},
                          m_dir + "/linphonec.out"))
        {
            why = "linphonec could not be started";
            return false;
        }
        if (!WAIT_UNTIL(log().find("to [LinphoneRegistrationOk]") != std::string::npos))
        {
            why = "bob did not register: " + log().substr(log().size() > 4000 ? log().size() - 4000 : 0);
            return false;
        }
        return true;
    }
    ~linphoneBob() { m_proc.stop(); }
    std::string log() const { return testFolder::readAll(m_dir + "/linphone.log"); }

private:
    std::string m_dir;
    testSupport::peerProcess m_proc;
};

// Our sound card: the microphone's player, and what makes both null sinks
// run at a sound card's pace. A null sink renders in blocks as long as the
// least latency its streams (and its monitor's) ask for, up to two seconds
// with none, and it sleeps out the block it is in before a new stream's
// asking counts. A call's audio that opened then would have the speaker ask
// for nothing after its first fill, and the microphone deliver nothing, for
// up to that block (with the microphone's player, half a second): our
// sending held back after its first two packets. A reader at 20 ms on each
// monitor, running through the call, keeps both at 20 ms blocks, as a sound
// card runs at its period from the start.
struct soundCard
{
    testSupport::peerProcess player;
    testSupport::peerProcess pace[2];

    ::testing::AssertionResult runAtPace(const pulseServer& server)
    {
        for (int i = 0; i < 2; ++i)
        {
            const std::string sink = i == 0 ? "mic" : "nullsink";
            const std::string raw = server.folder() / ("pace-" + sink + ".raw");
            pace[i].setWorkingFolder(server.folder().path());
            if (!pace[i].start({"parec", "--server=" + server.server(), "-d", sink + ".monitor", "--raw",
                                "--rate=8000", "--channels=1", "--format=s16le", "--latency-msec=20", raw},
                               raw + ".log"))
                return ::testing::AssertionFailure() << "parec could not be started on " << sink;
            if (auto delivers = WAIT_UNTIL(testFolder::readAll(raw).size() >= 320); !delivers)
                return delivers << " (" << sink << ".monitor)";
        }
        return ::testing::AssertionSuccess();
    }
};

// What our speaker (the null sink) receives, recorded by parec.
class sinkRecorder
{
public:
    bool start(const pulseServer& server, const std::string& path)
    {
        m_path = path;
        setenv("PULSE_SERVER", server.server().c_str(), 1);
        m_proc.setWorkingFolder(server.folder().path());
        return m_proc.start({"parec", "-d", "nullsink.monitor", "--raw", "--rate=16000", "--channels=1",
                             "--format=s16le", "--latency-msec=20", path},
                            path + ".log");
    }
    ~sinkRecorder()
    {
        m_proc.stop();
    }
    // The share of hz in the last n samples received (200 ms by default).
    double recentShare(double hz, size_t n = 3200) const
    {
        const std::string data = testFolder::readAll(m_path);
        if (data.size() < n * 2)
            return 0.0;
        std::vector<int16_t> s(n);
        std::memcpy(s.data(), data.data() + data.size() - n * 2 - (data.size() & 1), n * 2);
        return testSupport::toneShare(s.data(), n, hz, 16000.0);
    }

    // How much has been recorded: the mark for bestShareSince.
    size_t recorded() const { return testFolder::readAll(m_path).size(); }
    // The samples recorded between two marks.
    std::vector<int16_t> samplesBetween(size_t from, size_t to) const
    {
        const std::string data = testFolder::readAll(m_path).substr(0, to);
        from &= ~size_t(1);
        std::vector<int16_t> s(data.size() > from ? (data.size() - from) / 2 : 0);
        std::memcpy(s.data(), data.data() + from, s.size() * 2);
        return s;
    }
    // The largest share of hz in a window of n samples recorded after the
    // mark (windows half a window apart): a short tone counts however late
    // it is looked for.
    double bestShareSince(size_t mark, double hz, size_t n = 3200) const
    {
        const std::string data = testFolder::readAll(m_path);
        double best = 0.0;
        std::vector<int16_t> s(n);
        for (size_t at = mark & ~size_t(1); at + n * 2 <= data.size(); at += n)
        {
            std::memcpy(s.data(), data.data() + at, n * 2);
            best = std::max(best, testSupport::toneShare(s.data(), n, hz, 16000.0));
        }
        return best;
    }

private:
    std::string m_path;
    testSupport::peerProcess m_proc;
};

class AudioCall : public testSettings
{
protected:
    static void pump()
    {
        while (g_pEnvironment->thread()->ProcessThreadMessageOnce(0))
        {
        }
    }
    bool seen(unsigned message, int id)
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == message && m.wparam == uintptr_t(id))
                return true;
        return false;
    }
    // The call id of the first such message, 0 when none came.
    int seenId(unsigned message)
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == message)
                return int(m.wparam);
        return 0;
    }
    static bool accountRegistered()
    {
        TalkAutoLock lock;
        const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_USER);
        return p != nullptr && p->m_eRegState == 2;
    }
    static bool noCalls()
    {
        TalkAutoLock lock;
        return uCTalkDataHelper::getInstance()->manager()->m_listCall.empty();
    }
    // Our and the peer's RTP port of the call's audio.
    static std::pair<int, int> rtpPorts(int id)
    {
        TalkAutoLock lock;
        const dataQxsCall* p = tk_getCallData(id);
        return p == nullptr ? std::make_pair(0, 0)
                            : std::make_pair(int(p->m_streamAudio.channelSend.rtpPort),
                                             int(p->m_streamAudio.channelReceive.rtpPort));
    }
    static bool remoteHold(int id)
    {
        TalkAutoLock lock;
        const dataQxsCall* p = tk_getCallData(id);
        return p != nullptr && p->m_bRemoteHold;
    }
    // The RTP packets that leave port `from` on loopback in `seconds`.
    static int packetsFrom(const testFolder& dir, int from, int seconds)
    {
        const std::string pcap = dir / ("from" + std::to_string(from) + ".pcap");
        std::remove(pcap.c_str());
        // tshark ends by itself after the duration: the wait has its deadline.
        const std::string capture = "tshark -n -i lo -a duration:" + std::to_string(seconds) + " -f 'udp src port " +
                                    std::to_string(from) + "' -w " + pcap + " >/dev/null 2>&1";
        if (std::system(capture.c_str()) != 0)
            return -1;
        const std::string count = dir / "count.txt";
        if (std::system(("tshark -n -r " + pcap + " 2>/dev/null | wc -l > " + count).c_str()) != 0)
            return -1;
        return std::atoi(testFolder::readAll(count).c_str());
    }
    static int audioState(int id)
    {
        TalkAutoLock lock;
        const dataQxsCall* p = tk_getCallData(id);
        return p == nullptr ? -1 : int(p->m_streamAudio.eState);
    }

    void SetUp() override
    {
        testSettings::SetUp();
        fakeH323Service::get().reset();
        const int nPort = sippPeer::pickPort();
        set("sip.listen_port", std::to_string(nPort), "5060");
        set("sip.tls_listen_port", std::to_string(nPort + 1), "5061");
    }
    void TearDown() override
    {
        tk_stopService();
        stopAudio();
        zizSetRegistryString("account.ini", "1", "dtmf.type", "");
        unsetenv("PULSE_SERVER");
        unsetenv("CONFCLIENT_VOICE_RECORD");
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }

    // Our account: alice at the proxy, with the codecs the caller sets.
    void aliceAt(int nProxyPort)
    {
        networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(2);
        // Each with the text it reads as when never set.
        const std::tuple<const char*, std::string, const char*> settings[] = {
            {"account.1.enable", "1", "0"},
            {"account.1.user_name", "alice", ""},
            {"account.1.auth_name", "alice", ""},
            {"account.1.password", "alicepw", ""},
            {"account.1.sip_server.1.address", kamailioPeer::kHost, ""},
            {"account.1.sip_server.1.port", std::to_string(nProxyPort), "0"},
            {"account.1.sip_server.1.expires", "300", "3600"},
        };
        for (const auto& [key, value, unset] : settings)
            set(key, value, unset);
    }

    // Our microphone: the monitor of a second null sink into which a minute
    // of 1 kHz is played, the default source. It delivers by the time this
    // returns, as a microphone does once opened: a freshly loaded null sink
    // delivers nothing for up to two seconds, and a call whose audio opened
    // then would send nothing and pile up what it received until it did;
    // and card keeps it and the speaker at a sound card's pace until it goes.
    // segments: half-second segments of 1 kHz and 1.25 kHz at -20 dBFS
    // instead of a steady 1 kHz.
    static void liveMicrophone(const pulseServer& pulse, const testFolder& dir, soundCard& card,
                               bool segments = false)
    {
        testSupport::peerProcess& player = card.player;
        ASSERT_GE(pulse.loadModule("module-null-sink sink_name=mic rate=48000 channels=1"), 0);
        pulse.pactl("set-default-source mic.monitor");
        // The speaker stays the first null sink, never the microphone's.
        pulse.pactl("set-default-sink nullsink");
        setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        const std::string micTone = dir / "mic.wav";
        const std::string sox = "sox -n -r 48000 -c 1 -b 16 -e signed-integer ";
        if (segments)
            ASSERT_EQ(std::system((sox + (dir / "a.wav") + " synth 0.5 sine 1000 vol 0.1 && " + sox +
                                   (dir / "b.wav") + " synth 0.5 sine 1250 vol 0.1 && sox " +
                                   (dir / "a.wav") + " " + (dir / "b.wav") + " " + micTone + " repeat 59")
                                      .c_str()),
                      0);
        else
            ASSERT_EQ(std::system((sox + micTone + " synth 60 sine 1000 vol 0.5").c_str()), 0);
        player.setWorkingFolder(dir.path());
        // The file is ahead in the server by half a second (paplay splits the
        // latency asked between its buffer and the sink's): a microphone does
        // not go quiet when its sound server or the program reading it is
        // late, and neither must this one. With 20 ms, paplay or the server
        // held back for longer on a loaded machine ran the feed dry: the null
        // sink went on with silence and the file resumed later, a segment of
        // the tone stretched by a gap before it reached us. paplay says each
        // time its stream ran dry ("Stream underrun.").
        ASSERT_TRUE(
            player.start({"paplay", "-v", "-d", "mic", "--latency-msec=1000", micTone}, dir / "paplay.log"));
        ASSERT_TRUE(pulse.waitMonitorDelivers("mic")) << pulse.log();
        ASSERT_TRUE(card.runAtPace(pulse)) << pulse.log();
    }

    // While bob's tone plays, strangers send a tone of their own under their
    // own SSRC to our audio port, first from bob's host on another port, then
    // from another host: neither is heard, bob's tone keeps its level, and
    // every stranger's packet is counted as dropped.
    void strangersAreNotHeard(const sinkRecorder& sink, int ourRtp)
    {
        constexpr double kBob = 440.0, kStranger = 1250.0;
        // bob alone, then with each stranger.
        const auto stretch = [&](const char* host) {
            rtpStranger stranger;
            const size_t mark = sink.recorded();
            if (host != nullptr)
            {
                EXPECT_TRUE(stranger.start(host, ourRtp, kStranger)) << host;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            EXPECT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= until));
            // What was played after the first stranger's packets had their
            // way through the jitter buffer and the sound server.
            const std::vector<int16_t> heard = sink.samplesBetween(mark + 16000, sink.recorded());
            return std::make_tuple(heard, stranger.stop());
        };
        audioNetStatInfo stat{};
        ASSERT_EQ(audioEngineGetStatistics(&stat), 0);
        const uint32_t droppedBefore = stat.rxForeignDropped;
        const auto [alone, none] = stretch(nullptr);
        ASSERT_GT(alone.size(), 8000u);
        const double level = testSupport::rms(alone.data(), alone.size());
        // On a loaded machine bob's own sound is not a pure tone (concealed
        // gaps, a late sound server): the stranger must take nothing from what
        // bob alone gives, and nothing less than 0.99 when that is clean.
        const double aloneShare = medianShare(alone, kBob, 16000);
        const double wanted = std::min(0.99, aloneShare - 0.01);
        std::printf("bob alone: his tone %.4f of the energy (median window)\n", aloneShare);
        int sent = 0;
        for (const char* host : {"127.0.0.2", "127.0.0.3"})
        {
            SCOPED_TRACE(host);
            const auto [heard, count] = stretch(host);
            sent += count;
            ASSERT_GT(heard.size(), 8000u);
            std::printf("stranger at %s: %d packets; bob's tone %.4f of the energy (median window %.4f), the "
                        "stranger's %.4f, level %+.2f dB\n",
                        host, count, energyShare(heard, kBob, 16000), medianShare(heard, kBob, 16000),
                        energyShare(heard, kStranger, 16000),
                        20 * std::log10(testSupport::rms(heard.data(), heard.size()) / level));
            EXPECT_GE(medianShare(heard, kBob, 16000), wanted)
                << "the stranger's tone: " << energyShare(heard, kStranger, 16000) << "; bob alone: " << aloneShare;
            EXPECT_LT(energyShare(heard, kStranger, 16000), 0.005);
            // Within 1 dB of bob's level alone.
            EXPECT_GT(testSupport::rms(heard.data(), heard.size()), level * 0.89) << "alone: " << level;
        }
        ASSERT_EQ(audioEngineGetStatistics(&stat), 0);
        EXPECT_GE(stat.rxForeignDropped - droppedBefore, uint32_t(sent))
            << "every stranger's packet is counted";
    }

    // One call to bob; srtp: SDES-SRTP required on both sides; hold: bob
    // holds the call and resumes it, and the call ends there; strangers:
    // strangers send RTP to our audio port during the call; bothTalk: our
    // microphone plays a tone of half-second segments of 1 kHz and 1.25 kHz
    // at -20 dBFS while bob plays his 440 Hz, and the call ends after 12 s.
    void callBob(bool srtp, bool hold = false, bool strangers = false, bool bothTalk = false)
    {
        // scripts/setup.sh installs them: without one this test would check
        // nothing, so it fails rather than skip.
        for (const char* tool : {"baresip", "kamailio", "pulseaudio", "parec", "sox", "tshark"})
            ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()), 0)
                << tool << " is not installed";
        testFolder dir;
        ASSERT_FALSE(dir.path().empty());

        // Our sound devices: the null sink as speaker, a 1 kHz sine as microphone.
        pulseServer pulse(48000);
        ASSERT_TRUE(pulse.start()) << pulse.log();
        soundCard card;
        liveMicrophone(pulse, dir, card, bothTalk);
        if (HasFatalFailure())
            return;

        kamailioPeer proxy;
        proxy.set_proxy(true);
        std::string why;
        ASSERT_TRUE(proxy.start(why)) << why;
        baresipBob bob;
        ASSERT_TRUE(bob.start(why, dir, proxy.port(), srtp ? "srtp-mand" : nullptr)) << why;

        aliceAt(proxy.port());
        set("account.1.codec.1.enable", "1", "0");
        set("account.1.codec.1.payload_type", "PCMU", "");
        set("account.1.codec.1.rtpmap", "0", "0");
        set("account.1.codec.1.priority", "1", "0");
        set("account.1.srtp_encryption", srtp ? "2" : "0", "0");
        // No DTMF setting: digits go as RFC 2833 events, the stack's default.
        ASSERT_EQ(zizGetRegistryInt("account.ini", "1", "dtmf.type", -7), -7);

        if (bothTalk)
            setenv("CONFCLIENT_VOICE_RECORD", (dir / "voice-input.pcm").c_str(), 1);
        // AudioD starts as the core starts it, and answers.
        startAudio();
        ASSERT_TRUE(WAIT_UNTIL(vmdGetVolumn() >= 0));
        tk_startService();
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && accountRegistered()));

        const int id = tk_makeCall("SIP:bob", false, 0, 0);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_ESTABLISHED, id))) << bob.log();
        // tshark watches the call's RTP on loopback.
        const auto [ourRtp, bobRtp] = rtpPorts(id);
        ASSERT_GT(ourRtp, 0);
        ASSERT_GT(bobRtp, 0);
        const std::string pcap = dir / "call.pcap";
        // tshark stops when the object goes at the latest, whatever fails on
        // the way.
        testSupport::peerProcess tshark;
        tshark.setWorkingFolder(dir.path());
        ASSERT_TRUE(tshark.start({"tshark", "-n", "-i", "lo", "-w", pcap, "-f",
                                  "udp port " + std::to_string(ourRtp) + " or udp port " + std::to_string(bobRtp)},
                                 dir / "tshark.log"));
        ASSERT_TRUE(tshark.waitForLog("Capturing on"));
        // What the LogicService thread does for an established call.
        ASSERT_TRUE(audioStartMediaStream(id, false));
        ASSERT_EQ(audioState(id), int(MSS_OPENED)) << bob.log();

        if (hold)
        {
            tshark.stop();
            ASSERT_GT(packetsFrom(dir, ourRtp, 1), 20) << "we send before the hold";
            // bob holds: his re-INVITE offers sendonly, the call core learns
            // that the far end holds, and the stream restarts as the core
            // restarts it on a stream update.
            ASSERT_TRUE(bob.ctrl.command("hold", ""));
            ASSERT_TRUE(WAIT_UNTIL(remoteHold(id))) << bob.log();
            ASSERT_TRUE(audioStartMediaStream(id, false));
            EXPECT_EQ(packetsFrom(dir, ourRtp, 2), 0) << "a held call sends no audio";
            // baresip's hold stops its sound too: the stream says how long
            // nothing has come (what the dead-media rule weighs).
            EXPECT_GT(mediaGetAudioReceiveIdle(id), 1000) << "the held call's stream is there and hears nothing";
            EXPECT_FALSE(seen(MSG_TALK_FINISHED, id)) << "the hold keeps the call";
            // bob resumes: sendrecv again, and we send again.
            ASSERT_TRUE(bob.ctrl.command("resume", ""));
            ASSERT_TRUE(WAIT_UNTIL(!remoteHold(id))) << bob.log();
            ASSERT_TRUE(audioStartMediaStream(id, false));
            EXPECT_GT(packetsFrom(dir, ourRtp, 1), 20) << "we send again after the resume";
            EXPECT_LT(mediaGetAudioReceiveIdle(id), 500) << "bob's sound arrives";
            tk_hangupCall(id, false);
            ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
            audioDestroySession(id);
            ASSERT_TRUE(WAIT_UNTIL(noCalls()));
            return;
        }

        if (bothTalk)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
            ASSERT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= until));
            EXPECT_LT(mediaGetAudioReceiveIdle(id), 500) << "bob's tone reaches us";
            tk_hangupCall(id, false);
            ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
            audioDestroySession(id);
            tshark.stop();
            ASSERT_TRUE(WAIT_UNTIL(bob.log().find("terminated") != std::string::npos ||
                                   bob.log().find("closed") != std::string::npos))
                << bob.log();
            bob.stop();
            checkOurToneWhole(bob.recording());
            if (HasFailure())
                explainOurTone(dir, pcap, ourRtp, bob.recording());
            ASSERT_TRUE(WAIT_UNTIL(noCalls()));
            return;
        }

        sinkRecorder sink;
        ASSERT_TRUE(sink.start(pulse, dir / "sink.raw"));
        EXPECT_TRUE(WAIT_UNTIL(sink.recentShare(440.0) > 0.5)) << bob.log() << pulse.log();
        EXPECT_LT(sink.recentShare(1000.0), 0.1) << "our own microphone is not on our speaker";
        if (strangers)
            strangersAreNotHeard(sink, ourRtp);

        // The call's statistics reach the core.
        SessionInfo info;
        ASSERT_TRUE(WAIT_UNTIL((audioGetSessionStatistics(id, info), info.stream[0].nBitRate > 0 &&
                                                                        info.stream[1].nBitRate > 0)));
        EXPECT_EQ(info.stream[0].strCodecName, "G.711U");
        EXPECT_EQ(info.stream[1].nRate, 8);

        // RFC 2833 both ways: our digit reaches bob as an event; bob's digit
        // is played on our speaker.
        EXPECT_TRUE(mediaSendDTMFKey(id, '5', true));
        EXPECT_TRUE(WAIT_UNTIL(bob.ctrl.received().find("CALL_DTMF_START") != std::string::npos)) << bob.log();
        EXPECT_LT(sink.recentShare(1477.0, 800), 0.01);
        // The digit's tone is short: looked for in all that arrived since.
        const size_t beforeDigit = sink.recorded();
        ASSERT_TRUE(bob.ctrl.command("sndcode", "9"));
        EXPECT_TRUE(WAIT_UNTIL(sink.bestShareSince(beforeDigit, 1477.0, 800) > 0.05)) << bob.log();

        // Two seconds of our tone into bob's recording, then we hang up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        ASSERT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= until));
        tk_hangupCall(id, false);
        ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
        audioDestroySession(id);
        // The capture ends on SIGTERM, its file whole.
        EXPECT_EQ(tshark.stop(), 0) << tshark.log();
        {
            // Our audio starts with the call's media and keeps pace with
            // bob's, counted in bob's audio packets (one every 20 ms; while
            // he sends a digit, its event packets come beside them and are
            // no clock): a speaker that holds our sending back shows as a
            // run of his packets with none of ours.
            const std::vector<rtpSeen> packets = rtpPackets(pcap, ourRtp, bobRtp, dir / "fields.txt");
            size_t first = 0;
            while (first < packets.size() && !packets[first].ours)
                ++first;
            ASSERT_LT(first, packets.size()) << "we sent nothing";
            size_t ours = 0, his = 0, hisBeforeVoice = 0;
            bool voiced = false;
            for (size_t i = first; i < packets.size() && his < 50; ++i)
            {
                if (packets[i].ours)
                {
                    ++ours;
                    voiced = voiced || packets[i].voiced;
                }
                else if (packets[i].pcmu)
                {
                    ++his;
                    hisBeforeVoice += voiced ? 0 : 1;
                }
            }
            EXPECT_EQ(his, 50u) << "bob sent less than a second";
            // A stalled start sends two or three; a loaded machine (the
            // sanitizers on two busy cores) costs a few packets of pacing.
            EXPECT_GE(ours, 35u) << "we sent " << ours << " packets while bob sent " << his;
            if (!srtp)
            {
                EXPECT_TRUE(voiced) << "our first second of packets carried no sound";
                EXPECT_LE(hisBeforeVoice, 15u) << "our microphone's sound left late";
            }
        }
        if (!srtp)
        {
            // tshark's RTP stream analysis: both directions there, nothing lost.
            const std::string command = "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(ourRtp) +
                                        ",rtp -d udp.port==" + std::to_string(bobRtp) + ",rtp -q -z rtp,streams > " +
                                        (dir / "streams.txt") + " 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            const std::string streams = testFolder::readAll(dir / "streams.txt");
            // "... 127.0.0.1 12624  127.0.0.2 4240 0x2950AC79  g711U, rtpevent   103     0 (0.0%) ..."
            // (the peer's packets may carry another address of the loopback device)
            const std::regex row("[0-9.]+ +([0-9]+) +[0-9.]+ +([0-9]+) +0x[0-9A-Fa-f]+ +.+? +([0-9]+) +(-?[0-9]+) \\(");
            int rows = 0;
            for (std::sregex_iterator it(streams.begin(), streams.end(), row), end; it != end; ++it)
            {
                const int from = std::stoi((*it)[1]), to = std::stoi((*it)[2]);
                if (!((from == ourRtp && to == bobRtp) || (from == bobRtp && to == ourRtp)))
                    continue;
                ++rows;
                // Each side's digit went as telephone events in its stream.
                EXPECT_NE(it->str().find("rtpevent"), std::string::npos) << streams;
                EXPECT_GT(std::stoi((*it)[3]), 50) << streams;
                EXPECT_EQ(std::stoi((*it)[4]), 0) << "packets lost: " << streams;
            }
            EXPECT_EQ(rows, 2) << streams;
        }
        ASSERT_TRUE(WAIT_UNTIL(bob.log().find("terminated") != std::string::npos ||
                               bob.log().find("closed") != std::string::npos))
            << bob.log();
        bob.stop();
        if (srtp)
        {
            EXPECT_NE(bob.log().find("SRTP"), std::string::npos) << bob.log();
        }

        const std::string recorded = bob.recording();
        ASSERT_FALSE(recorded.empty()) << "bob wrote no recording";
        unsigned rate = 0;
        const std::vector<int16_t> heard = readWav(recorded, &rate);
        ASSERT_GT(rate, 0u);
        ASSERT_GT(heard.size(), rate) << "bob received less than a second";
        EXPECT_GT(bestShare(heard, 1000.0, rate), 0.5);
        EXPECT_LT(bestShare(heard, 440.0, rate), 0.05) << "bob's own tone does not come back";
        ASSERT_TRUE(WAIT_UNTIL(noCalls()));
    }

    // What bob received of our tone while his own played: from 5 s after it
    // first came (the echo canceller's start-up with a far end playing is
    // over) to half a second before the end, every 20 ms window holds it
    // (one of its two frequencies within 10 dB of the microphone's -20 dBFS)
    // but for runs of at most 60 ms, each half-second segment arrives as
    // long as it left, and its level over them all is within 3 dB of the
    // microphone's.
    static void checkOurToneWhole(const std::string& recorded)
    {
        ASSERT_FALSE(recorded.empty()) << "bob wrote no recording";
        unsigned rate = 0;
        const std::vector<int16_t> heard = readWav(recorded, &rate);
        ASSERT_GT(rate, 0u);
        const toneWindows tone = readOurTone(heard, rate);
        const size_t from = tone.firstHeard() + 250, to = tone.db.size() > 25 ? tone.db.size() - 25 : 0;
        ASSERT_LT(from + 250, to) << "less than 5 s of our tone reached bob";
        size_t run = 0, longest = 0;
        double mean = 0;
        for (size_t w = from; w < to; ++w)
        {
            run = tone.db[w] < -10.0 ? run + 1 : 0;
            longest = std::max(longest, run);
            mean += tone.db[w] / double(to - from);
        }
        EXPECT_LE(longest * 20, 60u) << "ms without our tone at bob";
        // Each half second arrives as long as it left (on the 20 ms grid a
        // whole one reads 480-520 ms): frames dropped or repeated on the way,
        // or a segment's start suppressed, shorten or stretch it.
        const std::vector<toneSegment> segments = tone.segments(from, to);
        ASSERT_GE(segments.size(), 8u) << "segments of our tone at bob";
        for (const toneSegment& segment : segments)
            EXPECT_NEAR(double(segment.windows) * 20, 500.0, 20.0)
                << "ms of the half-second segment at " << segment.start * 20 << " ms of bob's recording";
        EXPECT_LT(std::abs(mean), 3.0)
            << "our tone reaches bob at " << mean << " dB of the microphone's level";
    }

    // After a failed check of our tone at bob: its segments at each point of
    // the way (our microphone's frames as the voice processing took them,
    // the RTP we sent placed by its timestamps, bob's recording), so the
    // log says where a segment changed length; and the files themselves
    // into $GRAB_DIR when it is set.
    static void explainOurTone(const testFolder& dir, const std::string& pcap, int ourRtp,
                               const std::string& recorded)
    {
        std::string table;
        // The voice record: each 10 ms frame of 16 kHz microphone, then the far end's.
        const std::string voice = testFolder::readAll(dir / "voice-input.pcm");
        std::vector<int16_t> microphone;
        for (size_t at = 0; at + 640 <= voice.size(); at += 640)
        {
            const size_t n = microphone.size();
            microphone.resize(n + 160);
            std::memcpy(microphone.data() + n, voice.data() + at, 320);
        }
        table += segmentTable("our microphone", readOurTone(microphone, 16000));
        std::string sendGaps;
        const std::vector<int16_t> sent = sentPcmu(pcap, ourRtp, dir / "sent.txt", &sendGaps);
        table += segmentTable("our RTP by timestamp", readOurTone(sent, 8000));
        table +=
            "  our RTP's sending gaps over 40 ms:" + (sendGaps.empty() ? std::string(" none\n") : sendGaps);
        unsigned rate = 0;
        table += segmentTable("bob's recording", readOurTone(readWav(recorded, &rate), rate));
        const std::string fed = testFolder::readAll(dir / "paplay.log");
        size_t dry = 0;
        for (size_t at = fed.find("Stream underrun"); at != std::string::npos;
             at = fed.find("Stream underrun", at + 1))
            ++dry;
        table += "  our microphone's feed ran dry " + std::to_string(dry) + " time(s) (paplay's underruns)\n";
        std::printf("%s", table.c_str());
        if (const char* grab = getenv("GRAB_DIR"))
        {
            const std::string keep = std::string(grab) + "/our-tone-" + std::to_string(getpid()) + "-" +
                                     std::to_string(std::time(nullptr));
            std::error_code error;
            std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive, error);
            std::printf("the call's files are in %s%s\n", keep.c_str(), error ? " (in part)" : "");
        }
    }

    // A call to linphone as bob, which answers our G.722 and PCMU offer
    // without a=rtpmap: the stream opens at the profile's clock, audio flows
    // both ways and the call stays until we hang up.
    // incoming: linphone calls us and we answer.
    void callLinphone(bool incoming)
    {
        for (const char* tool : {"linphonec", "kamailio", "pulseaudio", "paplay", "parec", "sox", "tshark"})
            ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()), 0)
                << tool << " is not installed";
        testFolder dir;
        ASSERT_FALSE(dir.path().empty());
        pulseServer pulse(48000);
        ASSERT_TRUE(pulse.start()) << pulse.log();
        soundCard card;
        liveMicrophone(pulse, dir, card);
        if (HasFatalFailure())
            return;
        kamailioPeer proxy;
        proxy.set_proxy(true);
        std::string why;
        ASSERT_TRUE(proxy.start(why)) << why;

        aliceAt(proxy.port());
        set("account.1.codec.1.enable", "1", "0");
        set("account.1.codec.1.payload_type", "G722", "");
        set("account.1.codec.1.rtpmap", "9", "0");
        set("account.1.codec.1.priority", "1", "0");
        set("account.1.codec.2.enable", "1", "0");
        set("account.1.codec.2.payload_type", "PCMU", "");
        set("account.1.codec.2.rtpmap", "0", "0");
        set("account.1.codec.2.priority", "2", "0");
        startAudio();
        ASSERT_TRUE(WAIT_UNTIL(vmdGetVolumn() >= 0));
        tk_startService();
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && accountRegistered()));
        // linphone comes once we are registered: as the caller it dials at once.
        linphoneBob bob;
        ASSERT_TRUE(bob.start(why, dir, proxy.port(),
                              incoming ? "sip:alice@127.0.0.2:" + std::to_string(proxy.port()) : ""))
            << why;

        int id = 0;
        if (incoming)
        {
            // linphone's offer lists G.722, PCMU and PCMA without a=rtpmap.
            ASSERT_TRUE(WAIT_UNTIL((id = seenId(MSG_TALK_INCOMING)) > 0)) << bob.log();
            ASSERT_TRUE(tk_AnswerCall(id));
        }
        else
            id = tk_makeCall("SIP:bob", false, 0, 0);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_ESTABLISHED, id))) << bob.log();
        const auto [ourRtp, bobRtp] = rtpPorts(id);
        ASSERT_GT(ourRtp, 0);
        ASSERT_GT(bobRtp, 0);
        {
            TalkAutoLock lock;
            const dataQxsCall* p = tk_getCallData(id);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->m_streamAudio.localCodec.sampleRate, 8000) << "G.722 and G.711 run an 8000 RTP clock";
        }
        // What the LogicService thread does for an established call: it
        // opens (the engine refused a clock of 0 before).
        ASSERT_TRUE(audioStartMediaStream(id, false)) << bob.log();
        ASSERT_EQ(audioState(id), int(MSS_OPENED));
        EXPECT_GT(packetsFrom(dir, ourRtp, 2), 50) << "we send";
        EXPECT_GT(packetsFrom(dir, bobRtp, 2), 50) << "linphone sends";
        EXPECT_LT(mediaGetAudioReceiveIdle(id), 500) << "linphone's audio reaches our stream";
        EXPECT_FALSE(seen(MSG_TALK_FINISHED, id)) << "the call stays";
        tk_hangupCall(id, false);
        ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
        audioDestroySession(id);
        ASSERT_TRUE(WAIT_UNTIL(noCalls()));
    }

    talkRecorder talk;
};

TEST_F(AudioCall, TwoWayAudioAndDigitsWithBaresipThroughKamailio)
{
    callBob(false);
}

// Both ends at once: our tone passes our send path whole while bob's plays.
TEST_F(AudioCall, OurToneReachesBaresipWholeWhileItsToneComesToUs)
{
    callBob(false, false, false, true);
}

TEST_F(AudioCall, TwoWayAudioAndDigitsOverSdesSrtp)
{
    callBob(true);
}
TEST_F(AudioCall, StrangersSendingToTheCallsAudioPortAreNotHeard)
{
    callBob(false, false, true);
}

TEST_F(AudioCall, AFarEndHoldKeepsTheCallAndStopsOurSendingUntilItResumes)
{
    callBob(false, true);
}

TEST_F(AudioCall, LinphoneAnswersStaticPayloadTypesWithoutRtpmapAndTheCallCarriesAudio)
{
    callLinphone(false);
}

TEST_F(AudioCall, LinphoneOffersStaticPayloadTypesWithoutRtpmapAndOurAnswerCarriesAudio)
{
    callLinphone(true);
}
} // namespace
