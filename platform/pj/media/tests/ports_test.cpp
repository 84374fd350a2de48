// Small ports: tone generator digits and levels, WAV writer and player round
// trip with bad files refused and both on the bridge, null port, resampler;
// and the bridge following the stream port's receive-side codec switch.
#include <test_folder.h>
#include <wait_until.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
std::vector<pj_int16_t> readFrames(pjmedia_port* port, unsigned frames)
{
    const unsigned spf = PJMEDIA_PIA_SPF(&port->info);
    std::vector<pj_int16_t> out, buf(spf);
    for (unsigned i = 0; i < frames; ++i)
    {
        pjmedia_frame f{};
        f.buf = buf.data();
        f.size = spf * 2;
        if (pjmedia_port_get_frame(port, &f) != PJ_SUCCESS || f.type != PJMEDIA_FRAME_TYPE_AUDIO)
            std::fill(buf.begin(), buf.end(), 0);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

// A file of the program's private folder, removed with it at the end.
std::string tempPath(const char* name)
{
    static const testFolder s_folder;
    return s_folder.path().empty() ? std::string() : s_folder / name;
}
} // namespace

class PortsTest : public MediaFixture
{
};

TEST_F(PortsTest, ToneGeneratorPlaysDigitsThenFallsSilent)
{
    pjmedia_port* tg;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_create(m_pool, 16000, 1, 160, 16, 0, &tg));
    struct Row
    {
        char digit;
        short f1, f2;
    };
    const Row rows[] = {{'1', 697, 1209}, {'*', 941, 1209}, {'#', 941, 1477}, {'D', 941, 1633}, {'0', 941, 1336}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.digit);
        const pjmedia_tone_digit d{r.digit, 200, 50, 8192};
        ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_play_digits(tg, 1, &d, 0));
        EXPECT_TRUE(pjmedia_tonegen_is_busy(tg));
        const auto s = readFrames(tg, 25); // 250 ms: 200 on, 50 off
        const std::vector<pj_int16_t> on(s.begin() + 160, s.begin() + 3040);
        EXPECT_NEAR(4096, toneAmplitude(on, 16000, r.f1), 200);
        EXPECT_NEAR(4096, toneAmplitude(on, 16000, r.f2), 200);
        int peak = 0;
        for (auto v : s)
            peak = std::max(peak, std::abs((int)v));
        EXPECT_LE(peak, 8192) << "the pair peaks at the volume";
        const std::vector<pj_int16_t> off(s.begin() + 3300, s.end());
        EXPECT_LT(toneAmplitude(off, 16000, r.f1), 1);
        EXPECT_FALSE(pjmedia_tonegen_is_busy(tg));
    }
    const pjmedia_tone_digit bad{'x', 100, 0, 0};
    EXPECT_EQ(PJ_ENOTFOUND, pjmedia_tonegen_play_digits(tg, 1, &bad, 0));
    pjmedia_port_destroy(tg);
}

TEST_F(PortsTest, WavWriterAndPlayerRoundTrip)
{
    const std::string path = tempPath("rec.wav");
    pjmedia_port* w;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_writer_port_create(m_pool, path.c_str(), 16000, 1, 320, 16, 0, 0, &w));
    const auto tone = sine(16000, 600, 320 * 10, 7000);
    for (int i = 0; i < 10; ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, const_cast<pj_int16_t*>(&tone[i * 320]), 640, {}, 0};
        ASSERT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(w, &f));
    }
    ASSERT_EQ(PJ_SUCCESS, pjmedia_port_destroy(w));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(44 + 6400, st.st_size);

    pjmedia_port* p;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_player_port_create(m_pool, path.c_str(), 20, PJMEDIA_FILE_NO_LOOP, 0, &p));
    EXPECT_EQ(16000u, PJMEDIA_PIA_SRATE(&p->info));
    EXPECT_EQ(320u, PJMEDIA_PIA_SPF(&p->info));
    EXPECT_EQ(6400, pjmedia_wav_player_get_len(p));
    const auto back = readFrames(p, 10);
    EXPECT_EQ(tone, back);
    std::vector<pj_int16_t> buf(320);
    pjmedia_frame f{};
    f.buf = buf.data();
    EXPECT_EQ(PJ_EEOF, pjmedia_port_get_frame(p, &f));
    pjmedia_port_destroy(p);

    // Looping: a file shorter than what is read repeats.
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_player_port_create(m_pool, path.c_str(), 20, 0, 0, &p));
    const auto looped = readFrames(p, 25);
    EXPECT_EQ(std::vector<pj_int16_t>(looped.begin() + 3200, looped.begin() + 6400), tone);
    pjmedia_port_destroy(p);

    // Bad files: a clear error, nothing read past the data.
    struct Bad
    {
        const char* name;
        std::string bytes;
        pj_status_t expected;
    };
    std::string fmt8 = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0", 36) +
                       std::string("data\x04\0\0\0abcd", 12);
    const Bad bads[] = {{"empty", "", PJMEDIA_ENOTVALIDWAVE},
                        {"not riff", "RIFX0000WAVE", PJMEDIA_ENOTVALIDWAVE},
                        {"8 bit", fmt8, PJMEDIA_EWAVEUNSUPP},
                        {"no data", std::string("RIFF\x04\0\0\0WAVE", 12), PJMEDIA_ENOTVALIDWAVE}};
    for (const auto& b : bads)
    {
        SCOPED_TRACE(b.name);
        const std::string bp = tempPath("bad.wav");
        std::ofstream(bp, std::ios::binary) << b.bytes;
        pjmedia_port* bad = nullptr;
        EXPECT_EQ(b.expected, pjmedia_wav_player_port_create(m_pool, bp.c_str(), 20, 0, 0, &bad));
    }
    EXPECT_NE(PJ_SUCCESS, pjmedia_wav_player_port_create(m_pool, "/nonexistent/x.wav", 20, 0, 0, &p));
}

// The ring file's path: an 8 kHz file played to the speaker (slot 0) and
// recorded at the same time. Each cycle the bridge puts a frame to every
// member (of type NONE to one nobody talks to), so the player must take put
// frames and the writer must answer get frames.
TEST_F(PortsTest, WavFilesPlayAndRecordOnTheBridge)
{
    const std::string ring = tempPath("ring.wav");
    pjmedia_port* w;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_writer_port_create(m_pool, ring.c_str(), 8000, 1, 160, 16, 0, 0, &w));
    const auto tone = sine(8000, 700, 160 * 25, 6000);
    for (int i = 0; i < 25; ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, const_cast<pj_int16_t*>(&tone[i * 160]), 320, {}, 0};
        ASSERT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(w, &f));
    }
    std::vector<pj_int16_t> buf(160, 1);
    pjmedia_frame got{PJMEDIA_FRAME_TYPE_AUDIO, buf.data(), 320, {}, 0};
    EXPECT_EQ(PJ_SUCCESS, pjmedia_port_get_frame(w, &got)) << "a writer has nothing to give";
    EXPECT_EQ(PJMEDIA_FRAME_TYPE_NONE, got.type);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_port_destroy(w));

    pjmedia_conf* conf;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_NO_DEVICE, &conf));
    pjmedia_port *player, *recorder;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_player_port_create(m_pool, ring.c_str(), 20, 0, 0, &player));
    pjmedia_frame none{PJMEDIA_FRAME_TYPE_NONE, nullptr, 0, {}, 0};
    EXPECT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(player, &none)) << "a player drops what is put to it";
    const std::string rec = tempPath("rec.wav");
    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_writer_port_create(m_pool, rec.c_str(), 16000, 1, 320, 16, 0, 0, &recorder));
    unsigned playerSlot, recorderSlot;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(conf, m_pool, player, nullptr, &playerSlot));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(conf, m_pool, recorder, nullptr, &recorderSlot));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(conf, playerSlot, 0, 0));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(conf, playerSlot, recorderSlot, 0));
    // A second and a half: the half-second file loops three times.
    const auto speaker = readFrames(pjmedia_conf_get_master_port(conf), 150);
    const std::vector<pj_int16_t> heard(speaker.end() - 3200, speaker.end());
    EXPECT_NEAR(6000, toneAmplitude(heard, 16000, 700), 400);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_remove_port(conf, recorderSlot));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_remove_port(conf, playerSlot));
    pjmedia_port_destroy(recorder);
    pjmedia_port_destroy(player);
    pjmedia_conf_destroy(conf);

    ASSERT_EQ(PJ_SUCCESS, pjmedia_wav_player_port_create(m_pool, rec.c_str(), 20, PJMEDIA_FILE_NO_LOOP, 0, &player));
    EXPECT_EQ(150 * 160 * 2, pjmedia_wav_player_get_len(player)) << "every cycle recorded";
    const auto recorded = readFrames(player, 75);
    const std::vector<pj_int16_t> last(recorded.end() - 3200, recorded.end());
    EXPECT_NEAR(6000, toneAmplitude(last, 16000, 700), 400);
    pjmedia_port_destroy(player);
}

TEST_F(PortsTest, NullPortAndResampler)
{
    pjmedia_port* n;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_null_port_create(m_pool, 16000, 1, 160, 16, &n));
    const auto s = readFrames(n, 2);
    EXPECT_EQ(std::vector<pj_int16_t>(320, 0), s);

    struct Row
    {
        unsigned in, out;
    };
    const Row rows[] = {{8000, 16000}, {16000, 8000}, {44100, 16000}, {32000, 16000}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.in) + "->" + std::to_string(r.out));
        pjmedia_resample* rs;
        const unsigned inFrame = r.in / 100;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_resample_create(m_pool, PJ_TRUE, PJ_FALSE, 1, r.in, r.out, inFrame, &rs));
        EXPECT_EQ(inFrame, pjmedia_resample_get_input_size(rs));
        const auto in = sine(r.in, 1000, inFrame * 50, 8000);
        std::vector<pj_int16_t> out(r.out / 100 * 50);
        for (unsigned i = 0; i < 50; ++i)
            pjmedia_resample_run(rs, &in[i * inFrame], &out[i * (r.out / 100)]);
        const std::vector<pj_int16_t> tail(out.end() - r.out / 10, out.end());
        EXPECT_NEAR(8000, toneAmplitude(tail, r.out, 1000), 300);
        pjmedia_resample_destroy(rs);
    }
}

// Stream B, created for one codec and told the peer may send the other,
// receives what stream A sends in that other codec; the bridge (16 kHz, 10 ms)
// plays B's port to the speaker, two bridge cycles for each 20 ms packet, as
// the sound device drives it. What the speaker got is returned.
namespace
{
struct SwitchRow
{
    const char* created; // B's codec when the call started
    const char* sent;    // the codec the peer switches to
    double freq;
};

struct CodecOf
{
    const char* name;
    unsigned pt, rate;
    pjmedia_stream_codec_entry entry;
};

const CodecOf& codecNamed(const char* name)
{
    static const CodecOf kCodecs[] = {{"PCMU", 0, 8000, {"PCMU", 0, 0, 64000, 8000}},
                                      {"G722", 9, 16000, {"G722", 2, 9, 64000, 16000}}};
    for (const CodecOf& c : kCodecs)
        if (std::strcmp(c.name, name) == 0)
            return c;
    ADD_FAILURE() << "no codec " << name;
    return kCodecs[0];
}
} // namespace

class BridgeSwitchTest : public PortsTest
{
protected:
    std::vector<pj_int16_t> speakerAfterSwitch(const SwitchRow& row, unsigned packets)
    {
        pjmedia_conf* conf;
        EXPECT_EQ(PJ_SUCCESS,
                  pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_NO_DEVICE, &conf));
        pjmedia_transport *ta, *tb;
        const pj_str_t lo = pj_str("127.0.0.1");
        EXPECT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "a", &lo, 0, 0, &ta));
        EXPECT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "b", &lo, 0, 0, &tb));
        pjmedia_transport_info ia, ib;
        pjmedia_transport_get_info(ta, &ia);
        pjmedia_transport_get_info(tb, &ib);
        auto mk = [](const CodecOf& c, const pj_sockaddr& to) {
            return audioStreamTo(c.name, c.pt, c.rate, to);
        };
        const CodecOf& created = codecNamed(row.created);
        const CodecOf& sent = codecNamed(row.sent);
        pjmedia_stream_info sb = mk(created, ia.sock_info.rtp_addr_name);
        sb.rx_pt = created.pt + 1; // one above the send one, as the engine sets it
        sb.codec_list_cnt = 1;
        sb.codec_list[0] = sent.entry;
        pjmedia_stream_info sa = mk(sent, ib.sock_info.rtp_addr_name);
        pj_pool_t* pa = pj_pool_create(&m_cp.factory, "a", 4096, 4096, nullptr);
        pj_pool_t* pb = pj_pool_create(&m_cp.factory, "b", 4096, 4096, nullptr);
        pjmedia_stream *a, *b;
        EXPECT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, pa, &sa, ta, nullptr, &a));
        EXPECT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, pb, &sb, tb, nullptr, &b));
        pjmedia_stream_start(a);
        pjmedia_stream_start(b);
        pjmedia_port *portA, *portB;
        pjmedia_stream_get_port(a, &portA);
        pjmedia_stream_get_port(b, &portB);
        unsigned slot;
        const pj_str_t name = pj_str(const_cast<char*>("Audio_Stream_Port"));
        EXPECT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(conf, m_pool, portB, &name, &slot));
        pjmedia_conf_connect_port(conf, slot, 0, 0);

        std::vector<pj_int16_t> spk, buf(160);
        pjmedia_rtcp_stat st;
        const unsigned spf = sent.rate / 50;
        for (unsigned i = 0; i < packets; ++i)
        {
            auto tone = sine(sent.rate, row.freq, spf, 8000, i * spf);
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), spf * 2, {}, 0};
            pjmedia_port_put_frame(portA, &f);
            if (!WAIT_UNTIL((pjmedia_stream_get_stat(b, &st), st.rx.pkt + st.rx.discard >= i + 1)))
            {
                ADD_FAILURE() << "packet " << i << " never arrived";
                break;
            }
            for (int k = 0; k < 2; ++k)
            {
                pjmedia_frame g{};
                g.buf = buf.data();
                g.size = 320;
                pjmedia_port_get_frame(pjmedia_conf_get_master_port(conf), &g);
                spk.insert(spk.end(), buf.begin(), buf.end());
            }
        }
        pjmedia_conf_remove_port(conf, slot);
        pjmedia_conf_destroy(conf);
        pjmedia_stream_destroy(a);
        pjmedia_stream_destroy(b);
        pjmedia_transport_close(ta);
        pjmedia_transport_close(tb);
        pj_pool_release(pa);
        pj_pool_release(pb);
        return spk;
    }
};

TEST_F(BridgeSwitchTest, BridgeFollowsTheStreamPortsCodecSwitch)
{
    // A sends 40 frames of a 1 kHz tone in G.722 to a stream made for PCMU.
    const auto spk = speakerAfterSwitch({"PCMU", "G722", 1000}, 40);
    ASSERT_GE(spk.size(), 3200u);
    const std::vector<pj_int16_t> t(spk.end() - 3200, spk.end());
    EXPECT_GT(toneAmplitude(t, 16000, 1000), 5000) << "G.722 frames at 16 kHz reach the speaker unresampled";
    EXPECT_LT(toneAmplitude(t, 16000, 3000), 300);
}

// After the switch the far end's sound plays whole on every later cycle: the
// receive buffer and resampler the switch set up are kept, not made anew each
// 10 ms (which plays half of each packet and drains the stream at twice its
// rate). A tone of 1025 Hz is not a whole number of cycles in 10 ms, so a
// sound cut or repeated at each cycle boundary steps its phase by a quarter
// turn and its level over 200 ms falls far below the tone's, where a 1 kHz
// tone would hide it. Switched both ways: to G.722 (same rate as the bridge,
// larger frames) and to PCMU (resampled from 8 kHz).
TEST_F(BridgeSwitchTest, AfterACodecSwitchEveryCycleCarriesTheStreamOnWithoutABreak)
{
    const SwitchRow rows[] = {{"PCMU", "G722", 1025}, {"G722", "PCMU", 1025}};
    for (const SwitchRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.created) + " -> " + row.sent);
        const auto spk = speakerAfterSwitch(row, 40);
        ASSERT_GE(spk.size(), 3200u);
        const std::vector<pj_int16_t> t(spk.end() - 3200, spk.end());
        // The codecs and the resampler keep a steady tone within a few
        // percent of its 8000 (G.722's band edge and mu-law's steps).
        EXPECT_GT(toneAmplitude(t, 16000, row.freq), 6500) << "the tone reaches the speaker whole";
        // Samples a cycle apart follow the tone: no cycle starts over.
        int worstStep = 0;
        for (size_t i = 1; i < t.size(); ++i)
            worstStep = std::max(worstStep, std::abs(int(t[i]) - int(t[i - 1])));
        // A 1025 Hz tone of 8000 moves at most 2 * pi * 1025 / 16000 * 8000,
        // some 3220, from one sample to the next; a break jumps further.
        EXPECT_LT(worstStep, 4500) << "a step in the sound";
    }
}
