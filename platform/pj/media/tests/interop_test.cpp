// Independent peers: ffmpeg sends PCMU, PCMA, G.722 and Speex RTP into our
// stream and our decoded audio matches ffmpeg's own decode of the same coded
// file; ffmpeg decodes what our stream sends (also over SRTP); tshark reads
// our RTP, RFC 2833 events and RTCP without a malformed packet.
#include <pj/util.h>
#include <udp_pcap.h>
#include <wait_until.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p))
        out += buf;
    pclose(p);
    return out;
}

std::vector<pj_int16_t> readRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<pj_int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Whether a UDP port is bound on this host (/proc/net/udp, hex ports).
bool udpBound(unsigned port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof(hex), ":%04X", port);
    while (std::getline(f, line))
        if (line.find(hex) != std::string::npos && line.find(hex) < 30)
            return true;
    return false;
}

// A free even port pair on loopback, taken by binding and releasing.
unsigned freePort()
{
    for (int i = 0; i < 50; ++i)
    {
        int a = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(a, (sockaddr*)&in, sizeof(in));
        socklen_t len = sizeof(in);
        getsockname(a, (sockaddr*)&in, &len);
        close(a);
        const unsigned p = ntohs(in.sin_port) & ~1u;
        if (p > 1024 && !udpBound(p) && !udpBound(p + 1))
            return p;
    }
    return 0;
}
} // namespace

class InteropTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        char dir[] = "/tmp/pjmedia_interop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
    }
    void TearDown() override
    {
        if (m_stream)
            pjmedia_stream_destroy(m_stream);
        if (m_tp)
            pjmedia_transport_close(m_tp);
        if (m_spool)
            pj_pool_release(m_spool);
        run("rm -rf '" + m_dir + "'");
        MediaFixture::TearDown();
    }
    void openStream(const char* name, unsigned pt, unsigned rate, unsigned remotePort, bool srtp = false,
                    const std::string& key = "")
    {
        const pj_str_t lo = pj_str("127.0.0.1");
        pjmedia_transport* udp;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "udp", &lo, 0, 0, &udp));
        m_tp = udp;
        if (srtp)
        {
            ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_srtp_create(m_endpt, udp, nullptr, &m_tp));
            pjmedia_srtp_crypto c{};
            c.key.ptr = const_cast<char*>(key.data());
            c.key.slen = (pj_ssize_t)key.size();
            c.name = pj_str("AES_CM_128_HMAC_SHA1_80");
            ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_srtp_start(m_tp, &c, &c));
        }
        pjmedia_transport_info info;
        pjmedia_transport_get_info(m_tp, &info);
        m_port = pj_sockaddr_get_port(&info.sock_info.rtp_addr_name);
        pjmedia_stream_info si{};
        si.type = PJMEDIA_TYPE_AUDIO;
        si.dir = PJMEDIA_DIR_ENCODING_DECODING;
        pj_sockaddr_init(pj_AF_INET(), &si.rem_addr, &lo, (pj_uint16_t)remotePort);
        pj_sockaddr_init(pj_AF_INET(), &si.rem_rtcp, &lo, (pj_uint16_t)(remotePort + 1));
        si.fmt = pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, pt, pj_str(name), rate, 1};
        si.tx_pt = si.rx_pt = pt;
        si.tx_event_pt = si.rx_event_pt = 101;
        si.ssrc = 0x1234567;
        si.jb_init = si.jb_min_pre = si.jb_max_pre = si.jb_max = -1;
        m_spool = pj_pool_create(&m_cp.factory, "strm", 4096, 4096, nullptr);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, m_spool, &si, m_tp, nullptr, &m_stream));
        pjmedia_stream_start(m_stream);
        pjmedia_stream_get_port(m_stream, &m_sport);
    }
    unsigned received()
    {
        pjmedia_rtcp_stat st;
        pjmedia_stream_get_stat(m_stream, &st);
        return st.rx.pkt + st.rx.discard;
    }
    void closeStream()
    {
        pjmedia_stream_destroy(m_stream);
        m_stream = nullptr;
        pjmedia_transport_close(m_tp);
        m_tp = nullptr;
        pj_pool_release(m_spool);
        m_spool = nullptr;
    }
    std::string m_dir;
    pjmedia_transport* m_tp = nullptr;
    pjmedia_stream* m_stream = nullptr;
    pjmedia_port* m_sport = nullptr;
    pj_pool_t* m_spool = nullptr;
    unsigned m_port = 0;
};

TEST_F(InteropTest, FfmpegSendsAndOurDecodeMatchesItsOwn)
{
    struct Row
    {
        const char* name;
        unsigned pt;
        unsigned rate;
        const char* encoder;
        unsigned frame;
        double snrFloor; // ours against ffmpeg's decode of the same bits
    };
    // G.711 decodes exactly alike; G.722 and Speex are different decoder
    // implementations of the same bit stream (spandsp and libspeex with its
    // perceptual enhancer, against ffmpeg's own decoders).
    const Row rows[] = {{"PCMU", 0, 8000, "pcm_mulaw", 160, 90},
                        {"PCMA", 8, 8000, "pcm_alaw", 160, 90},
                        {"G722", 9, 16000, "g722", 320, 30},
                        {"speex", 97, 16000, "libspeex", 320, 8}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string rate = std::to_string(r.rate);
        const std::string enc = m_dir + "/enc_" + r.encoder + ".mka", ref = m_dir + "/ref.raw";
        run("ffmpeg -nostdin -y -loglevel error -f lavfi -i "
            "\"aevalsrc=0.3*sin(2*PI*300*t)+0.2*sin(2*PI*700*t)+0.1*sin(2*PI*1100*t):s=" +
            rate + ":d=1\" -af asetnsamples=n=" + std::to_string(r.frame) + " -c:a " + r.encoder + " '" + enc + "'");
        run("ffmpeg -nostdin -y -loglevel error -i '" + enc + "' -f s16le -ac 1 -ar " + rate + " '" + ref + "'");
        const auto want = readRaw(ref);
        ASSERT_GT(want.size(), r.rate * 9 / 10);

        // ffmpeg sends from the address our stream was given for it.
        const unsigned peer = freePort();
        openStream(r.name, r.pt, r.rate, peer);
        FILE* sender =
            popen(("timeout 30 ffmpeg -nostdin -loglevel error -re -i '" + enc +
                   "' -c copy -f rtp -payload_type " + std::to_string(r.pt) +
                   " 'rtp://127.0.0.1:" + std::to_string(m_port) + "?localrtpport=" + std::to_string(peer) +
                   "&localrtcpport=" + std::to_string(peer + 1) + "' 2>&1")
                      .c_str(),
                  "r");
        ASSERT_NE(nullptr, sender);
        std::vector<pj_int16_t> ours, buf(1024);
        const unsigned packets = (unsigned)(want.size() / r.frame);
        auto take = [&] {
            pjmedia_frame f{};
            f.buf = buf.data();
            f.size = buf.size() * 2;
            pjmedia_port_get_frame(m_sport, &f);
            if (f.type == PJMEDIA_FRAME_TYPE_AUDIO)
                ours.insert(ours.end(), buf.begin(), buf.begin() + f.size / 2);
        };
        // One frame out per packet in, as a player keeping pace would; on a
        // loaded machine several packets may be waiting at once.
        unsigned gets = 0;
        for (unsigned i = 0; i < packets; ++i)
        {
            ASSERT_TRUE(WAIT_UNTIL(received() >= i + 1)) << "packet " << i;
            for (; gets < received(); ++gets)
                take();
        }
        for (int i = 0; i < 3; ++i)
            take();
        pclose(sender);
        unsigned lag = 0;
        const double snr = alignedSnr(want, ours, 2 * r.frame, 0, &lag);
        EXPECT_GT(snr, r.snrFloor) << "lag " << lag << ", " << ours.size() << " samples";
        RecordProperty(std::string("snr_") + r.name, std::to_string(snr));
        std::printf("%s: our decode against ffmpeg's: %.1f dB at lag %u\n", r.name, snr, lag);
        closeStream();
    }
}

TEST_F(InteropTest, FfmpegDecodesWhatWeSend)
{
    struct Row
    {
        const char* name;
        unsigned pt;
        unsigned rate;
        const char* rtpmap;
        bool srtp;
    };
    const Row rows[] = {{"PCMU", 0, 8000, "PCMU/8000", false},
                        {"PCMA", 8, 8000, "PCMA/8000", false},
                        {"G722", 9, 16000, "G722/8000", false},
                        {"speex", 103, 16000, "speex/16000", false},
                        {"PCMU", 0, 8000, "PCMU/8000", true}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.name) + (r.srtp ? " over SRTP" : ""));
        const unsigned port = freePort();
        ASSERT_NE(0u, port);
        std::string key(30, 0);
        for (int i = 0; i < 30; ++i)
            key[i] = (char)(i * 7 + 3);
        std::ostringstream sdp;
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " << port
            << (r.srtp ? " RTP/SAVP " : " RTP/AVP ") << r.pt << "\r\na=rtpmap:" << r.pt << " " << r.rtpmap << "\r\n";
        if (r.srtp)
        {
            char b64[64];
            int len = sizeof(b64);
            pj_base64_encode(reinterpret_cast<const pj_uint8_t*>(key.data()), 30, b64, &len);
            sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << std::string(b64, (std::size_t)len) << "\r\n";
        }
        const std::string sdpPath = m_dir + "/in.sdp", out = m_dir + "/out.raw";
        std::ofstream(sdpPath) << sdp.str();
        FILE* rx = popen(("timeout 30 ffmpeg -nostdin -y -loglevel error -protocol_whitelist file,udp,rtp,srtp -i '" +
                          sdpPath + "' -t 0.8 -f s16le -ac 1 -ar " + std::to_string(r.rate) + " '" + out + "' 2>&1")
                             .c_str(),
                         "r");
        ASSERT_NE(nullptr, rx);
        ASSERT_TRUE(WAIT_UNTIL(udpBound(port)));
        openStream(r.name, r.pt, r.rate, port, r.srtp, key);
        const unsigned spf = PJMEDIA_PIA_SPF(&m_sport->info);
        for (unsigned i = 0; i < 60; ++i)
        {
            auto tone = sine(r.rate, 1000, spf, 8000, i * spf);
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), spf * 2, {}, 0};
            ASSERT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(m_sport, &f));
        }
        char line[256];
        std::string log;
        while (std::fgets(line, sizeof(line), rx))
            log += line;
        EXPECT_EQ(0, pclose(rx)) << log;
        const auto got = readRaw(out);
        ASSERT_GE(got.size(), r.rate / 2) << log;
        const std::vector<pj_int16_t> tail(got.end() - r.rate / 4, got.end());
        EXPECT_NEAR(8000, toneAmplitude(tail, r.rate, 1000), 1200);
        EXPECT_LT(toneAmplitude(tail, r.rate, 2500), 400);
        closeStream();
    }
}

TEST_F(InteropTest, TsharkReadsOurRtpEventsAndRtcp)
{
    // A plain socket pair stands for the peer and keeps every datagram.
    int rtp = socket(AF_INET, SOCK_DGRAM, 0), rtcp = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned peer = 0;
    for (int i = 0; i < 50 && !peer; ++i)
    {
        const unsigned p = freePort();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)p);
        if (bind(rtp, (sockaddr*)&a, sizeof(a)) != 0)
            continue;
        a.sin_port = htons((uint16_t)(p + 1));
        if (bind(rtcp, (sockaddr*)&a, sizeof(a)) == 0)
            peer = p;
    }
    ASSERT_NE(0u, peer);
    openStream("PCMU", 0, 8000, peer);
    const pj_str_t digit = pj_str("1");
    std::vector<pj_int16_t> tone = sine(8000, 1000, 160, 8000);
    for (int i = 0; i < 10; ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 320, {}, 0};
        pjmedia_port_put_frame(m_sport, &f);
        if (i == 4)
            pjmedia_stream_dial_dtmf(m_stream, &digit);
    }
    for (int i = 0; i < 20; ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 320, {}, 0};
        pjmedia_port_put_frame(m_sport, &f);
    }
    const unsigned ours = m_port;
    closeStream(); // sends the final report with SDES and BYE
    std::vector<testSupport::UdpDatagram> dgrams;
    auto drain = [&](int fd, unsigned to, unsigned from) {
        pj_uint8_t buf[2048];
        for (;;)
        {
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            dgrams.push_back({(uint16_t)from, (uint16_t)to, std::vector<uint8_t>(buf, buf + n)});
        }
    };
    ASSERT_TRUE(WAIT_UNTIL((drain(rtp, peer, ours), drain(rtcp, peer + 1, ours + 1), dgrams.size() >= 31)));
    close(rtp);
    close(rtcp);
    const std::string pcap = m_dir + "/ours.pcap";
    ASSERT_TRUE(testSupport::writeUdpPcap(pcap, dgrams));
    const std::string fields =
        run("tshark -n -r '" + pcap + "' -d udp.port==" + std::to_string(peer) + ",rtp -d udp.port==" +
            std::to_string(peer + 1) + ",rtcp -T fields -E separator=';' -e _ws.malformed -e rtp.p_type -e "
                                       "rtpevent.event_id -e rtpevent.end_of_event -e rtcp.pt 2>/dev/null");
    EXPECT_EQ(std::string::npos, fields.find("alformed")) << fields;
    std::istringstream in(fields);
    std::string line;
    unsigned audio = 0, events = 0, ends = 0;
    bool sr = false, sdes = false, bye = false;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ';'))
            f.push_back(cell);
        f.resize(5);
        EXPECT_TRUE(f[0].empty()) << line;
        if (f[1] == "0")
            audio++;
        if (f[1] == "101")
        {
            events++;
            EXPECT_EQ("1", f[2]) << "event 1 is the digit 1";
            if (f[3] == "1")
                ends++;
        }
        sr |= f[4].find("200") != std::string::npos;
        sdes |= f[4].find("202") != std::string::npos;
        bye |= f[4].find("203") != std::string::npos;
    }
    EXPECT_GE(audio, 10u);
    EXPECT_GE(events, 10u) << "200 ms of event packets";
    EXPECT_EQ(3u, ends) << "the end of the event is sent three times";
    EXPECT_TRUE(sr && sdes && bye) << fields;
}
