// The engine in a call with baresip: sipp answers baresip's INVITE with an
// SDP that points at the engine's RTP port, the engine streams to the port
// baresip offered. baresip plays a 440 Hz tone file and we hear it on our
// speaker; our microphone's 1 kHz bursts are in baresip's recording of what
// it received; RFC 2833 digits go both ways.
#include "audio_engine_interface.h"

#include "goertzel.h"
#include "loopback_socket.h"
#include "peer_process.h"
#include "sound_side.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pjmedia.h>
#include <pj/log.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A free even port whose odd neighbour is free too (RTP and RTCP), below
// the kernel's ephemeral range and held for this process, so that no other
// test's socket takes it before baresip binds it.
int freeRtpPort()
{
    const int p = testSupport::freeListenPorts(3);
    return p > 0 ? (p + 1) & ~1 : 0;
}

// baresip's ctrl_tcp: netstring-framed JSON commands and events.
class baresipControl
{
public:
    bool connectTo(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = testSupport::loopbackAddress(port);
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
        ASSERT_EQ(send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // Everything received so far.
    const std::string& received()
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(m_fd, buf, sizeof buf, 0)) > 0)
            m_in.append(buf, static_cast<size_t>(n));
        return m_in;
    }

private:
    int m_fd = -1;
    std::string m_in;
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
} // namespace

std::string base64(const unsigned char* data, int n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n));
    return out;
}

std::vector<unsigned char> unbase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return {};
    size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it)
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Everything the engine and the media layer log during a call.
std::mutex g_logMutex;
std::string g_log;
void captureLog(int, const char* data, int len)
{
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_log.append(data, static_cast<size_t>(len));
}

// One call with baresip, in the clear or with SDES-SRTP (AES_CM_128_HMAC_SHA1_80).
static void callBaresip(bool srtp)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const int enginePort = freeRtpPort();
    // Ports the peers listen on once started: below the ephemeral range, so
    // that no outgoing connection takes one meanwhile.
    const int sippPort = testSupport::freeListenPorts(1);
    const int baresipSip = testSupport::freeListenPorts(1);
    const int ctrlPort = testSupport::freeListenPorts(1);
    const int rtpBase = freeRtpPort();
    ASSERT_NE(enginePort, 0);
    ASSERT_NE(rtpBase, 0);

    // baresip: a minute of 440 Hz as its microphone, a recording of what it receives.
    const std::string tone = dir / "tone8k.wav";
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 -e signed-integer " + tone + " synth 60 sine 440 vol 0.5").c_str()),
              0);
    std::filesystem::create_directories(dir / "bs");
    std::filesystem::create_directories(dir / "snd");
    testFolder::writeAll(dir / "bs/config",
                         "poll_method\t\tepoll\n"
                         "sip_listen\t\t127.0.0.1:" + std::to_string(baresipSip) + "\n"
                         "net_interface\t\t127.0.0.1\n"
                         "audio_source\t\taufile," + tone + "\n"
                         "audio_player\t\talsa,null\n"
                         "audio_alert\t\talsa,null\n"
                         "rtp_ports\t\t" + std::to_string(rtpBase) + "-" + std::to_string(rtpBase + 1) + "\n"
                         "module_path\t\t/usr/lib/baresip/modules\n"
                         "module\t\t\tg711.so\n"
                         "module\t\t\talsa.so\n"
                         "module\t\t\taufile.so\n"
                         "module\t\t\tsndfile.so\n"
                         "module\t\t\tsrtp.so\n"
                         "module_tmp\t\tuuid.so\n"
                         "module_tmp\t\taccount.so\n"
                         "module_app\t\tmenu.so\n"
                         "module_app\t\tctrl_tcp.so\n"
                         "ctrl_tcp_listen\t\t127.0.0.1:" + std::to_string(ctrlPort) + "\n"
                         "snd_path\t\t" + (dir / "snd") + "\n");
    testFolder::writeAll(dir / "bs/accounts", "<sip:bs@127.0.0.1:" + std::to_string(baresipSip) +
                                                  ">;regint=0;answermode=auto;audio_codecs=pcmu" +
                                                  (srtp ? ";mediaenc=srtp-mand" : "") + "\n");
    testFolder::writeAll(dir / "bs/contacts", "");

    // sipp answers for the engine: its SDP names the engine's RTP port.
    unsigned char sendKey[30];
    ASSERT_EQ(RAND_bytes(sendKey, sizeof sendKey), 1);
    const std::string crypto =
        srtp ? "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + base64(sendKey, sizeof sendKey) + "\r\n" : "";
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + std::to_string(enginePort) + (srtp ? " RTP/SAVP" : " RTP/AVP") + " 0 101\r\n" +
                            crypto +
                            "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                            "a=sendrecv\r\n";
    testFolder::writeAll(dir / "uas.xml", R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="answer for the engine">
  <recv request="INVITE"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:engine@127.0.0.1:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

)" + sdp + R"(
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
)");
    testSupport::peerProcess sipp;
    ASSERT_TRUE(sipp.start({"sipp", "-sf", dir / "uas.xml", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m",
                            "1", "-nostdin", "-timeout", "60s", "-trace_msg", "-message_file", dir / "sipp_msgs.log"},
                           dir / "sipp.log"));
    testSupport::peerProcess baresip;
    ASSERT_TRUE(baresip.start({"baresip", "-f", dir / "bs"}, dir / "baresip.log"));
    baresipControl ctrl;
    ASSERT_TRUE(WAIT_UNTIL(ctrl.connectTo(ctrlPort))) << testFolder::readAll(dir / "baresip.log");

    // Our side: the engine with devices without hardware.
    soundSide sound;
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    pjmedia_aud_loopback_config cfg{};
    cfg.user = &sound;
    cfg.capture = &soundSide::capture;
    cfg.playback = &soundSide::playback;
    pjmedia_aud_loopback_configure(&cfg);
    // Whatever happens below, the engine stops before the sound side goes.
    struct engineGuard
    {
        ~engineGuard()
        {
            audioEngineDeleteStream();
            audioEngineDeinit();
            pjmedia_aud_loopback_configure(nullptr);
            unsetenv("PULSE_SERVER");
        }
    } guard;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    // The media layer's whole log, at its most detailed, for the secrets check below.
    pj_log_func* const previousLog = pj_log_get_log_func();
    const int previousLevel = pj_log_get_level();
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.clear();
    }
    pj_log_set_log_func(&captureLog);
    pj_log_set_level(6);

    ctrl.command("dial", "sip:engine@127.0.0.1:" + std::to_string(sippPort));
    // baresip's offer: its RTP port.
    std::smatch m;
    std::string msgs;
    const std::regex offer(srtp ? "m=audio ([0-9]+) RTP/SAVP[^]*?a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:([A-Za-z0-9+/=]+)"
                                : "m=audio ([0-9]+) RTP/AVP");
    ASSERT_TRUE(WAIT_UNTIL((msgs = testFolder::readAll(dir / "sipp_msgs.log"), std::regex_search(msgs, m, offer))))
        << testFolder::readAll(dir / "baresip.log");
    const int baresipRtp = std::stoi(m[1]);
    const std::vector<unsigned char> receiveKey = srtp ? unbase64(m[2]) : std::vector<unsigned char>();
    if (srtp)
    {
        ASSERT_EQ(receiveKey.size(), 30u);
    }
    ASSERT_TRUE(WAIT_UNTIL(ctrl.received().find("CALL_ESTABLISHED") != std::string::npos));

    // In the clear, tshark watches the call's RTP on loopback.
    testSupport::peerProcess tshark;
    const std::string pcap = dir / "call.pcap";
    if (!srtp)
    {
        ASSERT_TRUE(tshark.start({"tshark", "-n", "-i", "lo", "-w", pcap, "-f",
                                  "udp port " + std::to_string(enginePort) + " or udp port " +
                                      std::to_string(baresipRtp)},
                                 dir / "tshark.log"));
        ASSERT_TRUE(WAIT_UNTIL(testFolder::readAll(dir / "tshark.log").find("Capturing on") != std::string::npos))
            << testFolder::readAll(dir / "tshark.log");
    }
    mediaCodecInf codec{};
    codec.rxEventPt = codec.txEventPt = 101;
    codec.clockRate = 8000;
    codec.rxCodecType = codec.txCodecType = AUDIO_CODEC_PCMU;
    codec.dtmfMode = 1;
    mediaTransInf trans{};
    trans.uiIpv4Enable = 1;
    trans.pcIpAddr = "127.0.0.1";
    trans.usLocRtpPort = static_cast<uint16_t>(enginePort);
    trans.usRemRtpPort = static_cast<uint16_t>(baresipRtp);
    trans.usRemRtcpPort = static_cast<uint16_t>(baresipRtp + 1);
    if (srtp)
    {
        trans.stEncryptInf.mode = 2;
        trans.stEncryptInf.sendEncryptMethod = AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80;
        trans.stEncryptInf.receiveEncryptMethod = AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80;
        trans.stEncryptInf.sendEncryptKey = sendKey;
        trans.stEncryptInf.sendKeyLen = sizeof sendKey;
        trans.stEncryptInf.receiveEncryptKey = receiveKey.data();
        trans.stEncryptInf.receiveKeyLen = static_cast<uint32_t>(receiveKey.size());
    }
    // baresip's receiver reports on our sound, as they arrive.
    struct reportsSeen
    {
        std::mutex lock;
        std::vector<audioReceiverReport> list;
        size_t count()
        {
            std::lock_guard<std::mutex> g(lock);
            return list.size();
        }
    } reports;
    audioEngineSetReportObserver(
        [](void* user, const audioReceiverReport* r) {
            auto* seen = static_cast<reportsSeen*>(user);
            std::lock_guard<std::mutex> g(seen->lock);
            seen->list.push_back(*r);
        },
        &reports);
    struct observerGuard
    {
        ~observerGuard() { audioEngineSetReportObserver(nullptr, nullptr); }
    } observerOff;
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);

    // baresip's tone on our speaker.
    EXPECT_TRUE(WAIT_UNTIL(sound.share(440.0) > 0.8)) << testFolder::readAll(dir / "baresip.log")
                                                      << testFolder::readAll(dir / "sipp_msgs.log");
    // Our digit, as an RFC 2833 event, reaches baresip.
    ASSERT_EQ(audioEngineSendDTMF('5'), AUDIO_ENGINE_OK);
    EXPECT_TRUE(WAIT_UNTIL(ctrl.received().find("CALL_DTMF_START") != std::string::npos))
        << testFolder::readAll(dir / "baresip.log");
    // baresip's RFC 2833 digit is played on our speaker.
    EXPECT_LT(sound.share(1477.0), 0.01);
    // The digit's tone is short: looked for in all played since it was sent.
    const size_t beforeDigit = sound.mark();
    ctrl.command("sndcode", "9");
    EXPECT_TRUE(WAIT_UNTIL(sound.bestShareSince(beforeDigit, 1477.0, 800) > 0.05))
        << testFolder::readAll(dir / "baresip.log");
    // Two seconds of our bursts into baresip's recording, then hang up.
    audioNetStatInfo stat{};
    ASSERT_TRUE(WAIT_UNTIL((audioEngineGetStatistics(&stat), stat.txBitRate > 0 && stat.rxBitRate > 0)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ASSERT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= until));
    // baresip reports on our sound every few seconds, over SRTP as in the
    // clear; two of them give the rate sent between.
    EXPECT_TRUE(WAIT_UNTIL(reports.count() >= 2)) << testFolder::readAll(dir / "baresip.log");
    audioEngineSetReportObserver(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(reports.lock);
        for (size_t i = 0; i < reports.list.size(); ++i)
        {
            const audioReceiverReport& r = reports.list[i];
            SCOPED_TRACE("report " + std::to_string(i));
            EXPECT_EQ(r.cumulativeLost, 0u) << "nothing is lost on loopback";
            EXPECT_EQ(r.fractionLost, 0u);
            EXPECT_LT(r.rttMs, 200u);
            EXPECT_LT(r.rxJitterMs, 40u) << "our own jitter of baresip's sound on loopback, in ms";
            if (i > 0)
            {
                EXPECT_GT(r.highestSeq, reports.list[i - 1].highestSeq);
                // G.711 in 20 ms packets with its headers: 83.2 kbit/s.
                EXPECT_NEAR(r.sendRate, 83200, 12000);
            }
        }
    }
    ctrl.command("hangup", "");
    pj_log_set_log_func(previousLog);
    pj_log_set_level(previousLevel);
    ASSERT_TRUE(WAIT_UNTIL(ctrl.received().find("CALL_CLOSED") != std::string::npos));
    audioEngineDeleteStream();
    tshark.stop();
    ctrl.command("quit", "");
    baresip.stop();
    sipp.stop();

    std::string decoded;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "snd"))
        if (entry.path().filename().string().find("-dec.wav") != std::string::npos)
            decoded = entry.path().string();
    ASSERT_FALSE(decoded.empty()) << "baresip wrote no recording";
    unsigned rate = 0;
    const std::vector<int16_t> heard = readWav(decoded, &rate);
    ASSERT_GT(rate, 0u);
    ASSERT_GT(heard.size(), rate) << "less than a second received";
    // The strongest 1 kHz share over 100 ms windows, and no trace of baresip's own tone.
    double best = 0.0, own = 0.0;
    const size_t window = rate / 10;
    for (size_t at = 0; at + window <= heard.size(); at += window / 2)
    {
        best = std::max(best, testSupport::toneShare(heard.data() + at, window, 1000.0, rate));
        own = std::max(own, testSupport::toneShare(heard.data() + at, window, 440.0, rate));
    }
    EXPECT_GT(best, 0.8);
    EXPECT_LT(own, 0.05);
    if (!srtp)
    {
        // tshark's RTP stream analysis: both directions there, nothing lost.
        const std::string command = "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(enginePort) +
                                    ",rtp -d udp.port==" + std::to_string(baresipRtp) +
                                    ",rtp -q -z rtp,streams > " + (dir / "streams.txt") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string streams = testFolder::readAll(dir / "streams.txt");
        // "... 127.0.0.1 46160  127.0.0.1 59218 0x5876380B  g711U, rtpevent   106     0 (0.0%) ..."
        const std::regex row("127\\.0\\.0\\.1 +([0-9]+) +127\\.0\\.0\\.1 +([0-9]+) +0x[0-9A-Fa-f]+ +.+? +([0-9]+) +(-?[0-9]+) \\(");
        int rows = 0;
        for (std::sregex_iterator it(streams.begin(), streams.end(), row), end; it != end; ++it)
        {
            const int from = std::stoi((*it)[1]), to = std::stoi((*it)[2]);
            if (!((from == enginePort && to == baresipRtp) || (from == baresipRtp && to == enginePort)))
                continue;
            ++rows;
            EXPECT_GT(std::stoi((*it)[3]), 50) << streams;
            EXPECT_EQ(std::stoi((*it)[4]), 0) << "packets lost: " << streams;
        }
        EXPECT_EQ(rows, 2) << streams;
    }
    // Secrets never reach the log: neither SRTP key (as Base64 or hex), nor the digit sent.
    std::lock_guard<std::mutex> lock(g_logMutex);
    EXPECT_NE(g_log.find("send dtmf"), std::string::npos) << "that a digit was sent is logged";
    EXPECT_EQ(g_log.find("dtmf:5"), std::string::npos);
    if (srtp)
    {
        EXPECT_NE(testFolder::readAll(dir / "baresip.log").find("SRTP is Enabled"), std::string::npos);
        char hex[17];
        for (int i = 0; i < 8; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", sendKey[i]);
        EXPECT_EQ(g_log.find(base64(sendKey, sizeof sendKey).substr(0, 12)), std::string::npos);
        EXPECT_EQ(g_log.find(base64(receiveKey.data(), 30).substr(0, 12)), std::string::npos);
        EXPECT_EQ(g_log.find(hex), std::string::npos);
    }
}

TEST(audioEngineBaresip, TwoWayAudioAndDigitsInTheClear)
{
    callBaresip(false);
}

TEST(audioEngineBaresip, TwoWayAudioAndDigitsOverSdesSrtp)
{
    callBaresip(true);
}
