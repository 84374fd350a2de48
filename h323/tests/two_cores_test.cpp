// Two terminals, each the whole service in a process of its own, register with a
// routing gatekeeper (Erlang's aligned-PER codec) and call each other by alias on
// loopback: alerting, connect, hang-up and refusal with their end reasons, a call
// to an alias nobody registered, then stop and exit. tshark decodes the captured
// signalling and RAS without a malformed packet.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "core_process.h"
#include "erl_peer.h"
#include "loopback_socket.h"
#include "test_folder.h"
#include "wait_until.h"

namespace
{
using h323test::ChildProcess;


// tshark capturing on loopback until the test stops it (SIGINT, so that it
// finishes its file).
class Capture
{
public:
    Capture(const std::string& file, const std::string& filter)
    {
        pid_ = fork();
        if (pid_ == 0)
        {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execl("/usr/bin/tshark", "tshark", "-i", "lo", "-q", "-w", file.c_str(), "-f", filter.c_str(), nullptr);
            _exit(127);
        }
    }
    ~Capture() { stop(); }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGINT);
        int st = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &st, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > end)
            {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            poll(nullptr, 0, 20);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class CoreSettings : public ::testing::Test
{
protected:
    // Each terminal takes its RTP ports from [udpBase + 50, udpBase + 199].
    // The video codec settings (account_h323.Video.0.*) of H.264 Baseline.
    static std::vector<std::string> h264Video()
    {
        return {"account_h323.Video.0.enable=1", "account_h323.Video.0.priority=1",
                "account_h323.Video.0.payload_type=H264", "account_h323.Video.0.rtpmap=99",
                "account_h323.Video.0.para=profile-level-id=42801f"};
    }
    std::vector<std::string> account(const std::string& extension, const std::string& name, uint16_t port,
                                     const std::string& gkPort, int udpBase,
                                     const std::vector<std::string>& video = h264Video())
    {
        std::vector<std::string> settings = {"h323.min_udp_port=" + std::to_string(udpBase),
                "h323.max_udp_port=" + std::to_string(udpBase + 199),
                "account_h323.enable=1",
                "account_h323.gk_mode=2",
                "account_h323.extension=" + extension,
                "account_h323.name=" + name,
                "account_h323.gk_server.1.address=127.0.0.1",
                "account_h323.gk_server.1.port=" + gkPort,
                "account_h323.h323_port=" + std::to_string(port),
                // Tunnelled H.245, which tshark reads inside the signalling (the
                // default, 0, gives H.245 a channel of its own).
                "account_h323.tunneling.enable=1",
                "account_h323.Audio.0.enable=1",
                "account_h323.Audio.0.priority=1",
                "account_h323.Audio.0.payload_type=G722",
                "account_h323.Audio.0.rtpmap=9",
                "account_h323.Audio.1.enable=1",
                "account_h323.Audio.1.priority=2",
                "account_h323.Audio.1.payload_type=PCMU",
                "account_h323.Audio.1.rtpmap=0"};
        settings.insert(settings.end(), video.begin(), video.end());
        return settings;
    }
    // tshark's reading of the capture with args after the decoding rules: RAS on
    // the gatekeeper's port by decode-as; Q.931 over TPKT is found by tshark's
    // own heuristic on any TCP port.
    static std::string tshark(const std::string& pcap, const std::string& gkPort, const std::string& args)
    {
        std::ostringstream cmd;
        cmd << "/usr/bin/tshark -r " << pcap << " -d udp.port==" << gkPort << ",h225 --enable-heuristic rtp_udp "
            << args << " 2>/dev/null";
        FILE* p = popen(cmd.str().c_str(), "r");
        if (p == nullptr)
            return "popen failed";
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof(buf), p) != nullptr)
            out += buf;
        pclose(p);
        return out;
    }
    // The whole call decodes: RAS, Q.931 with H.225, the tunnelled H.245 and
    // RTP, without a malformed packet or undecoded signalling.
    static void expectCleanCapture(const std::string& pcap, const std::string& gkPort)
    {
        const std::string out = tshark(pcap, gkPort, "-T fields -e frame.protocols -e _ws.malformed");
        // One line per distinct protocol stack, for the failure messages.
        std::set<std::string> stacks;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);)
            stacks.insert(l);
        std::string summary;
        for (const std::string& l : stacks)
            summary += l + "\n";
        EXPECT_NE(out.find("udp:h225"), std::string::npos) << summary;
        EXPECT_NE(out.find("tcp:q931:q931:h225"), std::string::npos) << summary;
        // The call's H.245 travels tunnelled in the signalling; the camera's
        // H.224 frames in RTP.
        EXPECT_NE(out.find("h245"), std::string::npos) << summary;
        EXPECT_NE(out.find("udp:rtp"), std::string::npos) << summary;
        EXPECT_EQ(out.find("tcp:data"), std::string::npos) << "every signalling segment decodes\n" << summary;
        EXPECT_EQ(out.find("_ws.malformed"), std::string::npos) << summary;
        EXPECT_EQ(out.find("malformed"), std::string::npos) << summary;
    }
    // Reads the gatekeeper's lines up to one that starts with prefix.
    bool gkSaw(ChildProcess& gk, const std::string& prefix)
    {
        std::string line;
        while (gk.readLine(line, std::chrono::seconds(20)))
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};


// The routing gatekeeper, the capture (when tshark may capture here) and the
// two terminals alice (1001) and bob (1002), started and registered.
class TwoCores : public CoreSettings
{
protected:
    void bringUp(const std::vector<std::string>& video = h264Video())
    {
        // Listener ports and RTP ranges from below the ephemeral range, apart
        // from each other: the other two-terminal test may run at the same time.
        const int listeners = testSupport::freeListenPorts(2);
        ASSERT_NE(listeners, 0);
        portA = static_cast<uint16_t>(listeners);
        portB = static_cast<uint16_t>(listeners + 1);
        do
        {
            udpA = testSupport::freeListenPorts(200);
            udpB = testSupport::freeListenPorts(200);
        } while (udpA != 0 && udpB != 0 && std::abs(udpA - udpB) < 200);
        ASSERT_NE(udpA, 0);
        ASSERT_NE(udpB, 0);
        pcap = folder.path() + "/call.pcapng";
        gk = std::make_unique<ChildProcess>(std::vector<std::string>{h323test::ErlPath(), "-noshell", "-pa",
                                                                     h323test::ErlDir(), "-pa", ROUTE_GK_DIR, "-run",
                                                                     "route_gk", "main"},
                                            h323test::ErlDir());
        std::string line;
        ASSERT_TRUE(gk->readLine(line)) << "the gatekeeper did not start";
        ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
        gkPort = line.substr(10);

        if (access("/usr/bin/tshark", X_OK) == 0 && geteuid() == 0)
        {
            capture = std::make_unique<Capture>(pcap, "tcp port " + std::to_string(portA) + " or tcp port " +
                                                          std::to_string(portB) + " or udp port " + gkPort +
                                                          " or udp portrange " + std::to_string(udpA + 50) + "-" +
                                                          std::to_string(udpA + 199) + " or udp portrange " +
                                                          std::to_string(udpB + 50) + "-" +
                                                          std::to_string(udpB + 199));
            struct stat st{};
            // The file's header is written once the capture runs.
            ASSERT_TRUE(WAIT_UNTIL(stat(pcap.c_str(), &st) == 0 && st.st_size > 0));
        }

        a = std::make_unique<Core>("127.0.0.2", account("1001", "alice", portA, gkPort, udpA, video));
        b = std::make_unique<Core>("127.0.0.3", account("1002", "bob", portB, gkPort, udpB, video));
        for (Core* core : {a.get(), b.get()})
        {
            ASSERT_TRUE(core->expect("^ev 80002 0 0$"));
            core->send("start");
            ASSERT_TRUE(core->expect("^ev 80002 0 2$"));
            ASSERT_TRUE(core->expect("^ev 80001 0 2$"));
        }
        ASSERT_TRUE(gkSaw(*gk, "registered"));
        ASSERT_TRUE(gkSaw(*gk, "registered"));
    }
    // Alice calls bob by alias as call 100; bob rings and answers. Bob's call id.
    void connect(std::string& cidB)
    {
        a->send("invite2 100 1002");
        ASSERT_TRUE(gkSaw(*gk, "arq 1002 -> 127.0.0.3:" + std::to_string(portB)));
        std::smatch m;
        ASSERT_TRUE(b->expect("^ev 80101 0 (\\d+) user=(\\S*) digits=1002$", &m));
        cidB = m[1].str();
        EXPECT_GE(std::stol(cidB), 0x8000001);
        ASSERT_TRUE(b->expect("^ev 80127 0 " + cidB));
        b->send("ringing " + cidB);
        ASSERT_TRUE(a->expect("^ev 80103 0 100"));
        b->send("accept " + cidB);
        ASSERT_TRUE(a->expect("^ev 80105 0 100"));
        ASSERT_TRUE(b->expect("^ev 80105 0 " + cidB));
    }
    // Stops both terminals, which unregister, and lets them exit.
    void stopBoth()
    {
        for (Core* core : {a.get(), b.get()})
            core->send("stop");
        ASSERT_TRUE(gkSaw(*gk, "unregistered"));
        for (Core* core : {a.get(), b.get()})
        {
            ASSERT_TRUE(core->expect("^ev 80002 0 3$"));
            core->send("exit");
            ASSERT_TRUE(core->expect("^ev 80002 0 4$"));
            ASSERT_TRUE(core->expect("^exit 0$"));
        }
    }

    uint16_t portA = 0, portB = 0;
    int udpA = 0, udpB = 0; // the first of each terminal's 200 RTP ports
    testFolder folder;
    std::string pcap, gkPort;
    std::unique_ptr<ChildProcess> gk;
    std::unique_ptr<Capture> capture;
    std::unique_ptr<Core> a, b;
};

TEST_F(TwoCores, RegisterAndCallEachOtherByAlias)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    ASSERT_NO_FATAL_FAILURE(bringUp());
    Core& a = *this->a;
    Core& b = *this->b;

    // Alice calls bob by alias; bob rings, answers; alice hangs up.
    std::string cidB;
    ASSERT_NO_FATAL_FAILURE(connect(cidB));
    std::smatch m;

    // Both directions of audio and video run: each side reports each pair
    // once, with the codec both chose; the far half of one side's report is
    // where the other side receives.
    auto pair = [&](int type, const std::string& codec) {
        const std::string half = "(" + codec + ")/(\\d+) 127\\.0\\.0\\.\\d+:(\\d+)";
        std::smatch ma, mb;
        if (!a.expect("^ev 8010e 0 100 type " + std::to_string(type) + " " + half + " " + half + "$", &ma) ||
            !b.expect("^ev 8010e 0 " + cidB + " type " + std::to_string(type) + " " + half + " " + half + "$", &mb))
            return false;
        EXPECT_EQ(ma[1].str(), mb[4].str()) << "what alice sends, bob receives";
        EXPECT_EQ(ma[3].str(), mb[6].str()) << "alice receives where bob sends to";
        EXPECT_EQ(ma[6].str(), mb[3].str()) << "bob receives where alice sends to";
        EXPECT_NE(ma[3].str(), ma[6].str());
        EXPECT_GE(std::stoi(ma[3].str()), udpA + 50) << "alice's RTP ports come from her range";
        EXPECT_LE(std::stoi(ma[3].str()), udpA + 199);
        EXPECT_GE(std::stoi(mb[3].str()), udpB + 50);
        EXPECT_LE(std::stoi(mb[3].str()), udpB + 199);
        return true;
    };
    ASSERT_TRUE(pair(1, "G722|PCMU"));
    ASSERT_TRUE(pair(2, "H264"));
    // The far end's H.224 channel: camera control is offered.
    ASSERT_TRUE(a.expect("^ev 8010e 0 100 type 4$"));
    ASSERT_TRUE(b.expect("^ev 8010e 0 " + cidB + " type 4$"));
    // A camera command sent the moment the far end's channel is reported
    // goes out once our own channel is up (the far end sees it), or, when
    // ours does not come up in time, is reported as failed: never "done"
    // without going out.
    const struct
    {
        const char* command;
        std::string farEvent;
    } rightAfterTheChannel[] = {
        {"camera 100 5", "^ev 80122 0 " + cidB + " 5$"},
        {"camstop 100", "^ev 80123 0 " + cidB + "$"},
    };
    for (const auto& c : rightAfterTheChannel)
    {
        SCOPED_TRACE(c.command);
        a.send(c.command);
        std::smatch result;
        ASSERT_TRUE(a.expect("^result (0|-2)$", &result));
        if (result[1].str() == "0")
        {
            ASSERT_TRUE(b.expect(c.farEvent));
        }
    }

    // Hold and retrieval (H.450.4) reach the far end with its call.
    a.send("hold 100");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80109 0 " + cidB + "$"));
    a.send("resume 100");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 8010a 0 " + cidB + "$"));

    // Alice mutes: bob hears of it from her audio channel's indication.
    a.send("mute 100");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 8010b 0 " + cidB + "$"));

    // Keys alice presses reach bob as user input.
    a.send("dtmf 100 12#");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 8010d 0 " + cidB + " 12#$"));

    // Alice asks bob (H.450.2) to transfer himself: bob's terminal refuses a
    // call its core could not address, and the call goes on.
    a.send("transfer 100 127.0.0.9:1720");
    ASSERT_TRUE(a.expect("^result 0$"));

    // Far-end camera control (H.281 over H.224): a zoom in, its stop, presets.
    a.send("camera 100 5");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80122 0 " + cidB + " 5$"));
    a.send("camstop 100");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80123 0 " + cidB + "$"));
    a.send("store 100 3");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80124 0 " + cidB + " 3$"));
    a.send("preset 100 3");
    ASSERT_TRUE(a.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80125 0 " + cidB + " 3$"));

    // The content token: bob asks for it, is granted it and presents; alice
    // sees the far end's presentation; bob stops.
    b.send("content " + cidB);
    ASSERT_TRUE(b.expect("^result 0$"));
    ASSERT_TRUE(b.expect("^ev 80120 0 " + cidB + " 1$"));
    ASSERT_TRUE(a.expect("^ev 80120 0 100 2$"));
    // The content channel's report: bob sends it, alice receives it.
    ASSERT_TRUE(b.expect("^ev 8010e 0 " + cidB + " type 5 H264/\\d+ 127\\.0\\.0\\.\\d+:[1-9]\\d* /0 0\\.0\\.0\\.0:0$"));
    ASSERT_TRUE(a.expect("^ev 8010e 0 100 type 5 /0 0\\.0\\.0\\.0:0 H264/\\d+ \\S+$"));
    b.send("uncontent " + cidB);
    ASSERT_TRUE(b.expect("^result 0$"));
    ASSERT_TRUE(a.expect("^ev 80120 0 100 0$"));

    a.send("hangup 100");
    ASSERT_TRUE(a.expect("^ev 80107 0 100 0$")) << "ended by the local user";
    ASSERT_TRUE(b.expect("^ev 80107 0 " + cidB + " 3$")) << "ended by the remote user";

    // Bob calls alice, who refuses.
    b.send("invite 200 1001");
    ASSERT_TRUE(a.expect("^ev 80101 0 (\\d+) ", &m));
    const std::string cidA = m[1].str();
    a.send("reject " + cidA);
    ASSERT_TRUE(a.expect("^ev 80107 0 " + cidA + " 2$")) << "answer denied";
    // The refusal's Q.931 cause (call rejected) reads as answer denied on the caller's side too.
    ASSERT_TRUE(b.expect("^ev 80107 0 200 2$"));

    // Alice gives up while bob's terminal rings: a hang-up without a reason
    // ends a ringing call as a timer expiry on both sides.
    a.send("invite 400 1002");
    ASSERT_TRUE(b.expect("^ev 80101 0 (\\d+) ", &m));
    const std::string cidRinging = m[1].str();
    b.send("ringing " + cidRinging);
    ASSERT_TRUE(a.expect("^ev 80103 0 400"));
    a.send("hangup 400");
    ASSERT_TRUE(a.expect("^ev 80106 0 400 33$"));
    ASSERT_TRUE(b.expect("^ev 80106 0 " + cidRinging + " 33$"));

    // Nobody registered 1999: the gatekeeper refuses admission, no call is made.
    a.send("invite 300 1999");
    ASSERT_TRUE(a.expect("^ev 80106 0 300 35$"));

    ASSERT_NO_FATAL_FAILURE(stopBoth());

    if (capture)
    {
        capture->stop();
        expectCleanCapture(pcap, gkPort);
    }
}
} // namespace

namespace
{
// Both terminals offer only H.263: the call's video and content are H.263, and
// every report of them carries H.263's picture sizes (QCIF, CIF and 4CIF at
// every frame, as the definition offers them).
TEST_F(TwoCores, H263OnlyTerminalsCallWithH263VideoAndContent)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    ASSERT_NO_FATAL_FAILURE(bringUp({"account_h323.Video.0.enable=1", "account_h323.Video.0.priority=1",
                                     "account_h323.Video.0.payload_type=H263", "account_h323.Video.0.rtpmap=34"}));
    std::string cidB;
    ASSERT_NO_FATAL_FAILURE(connect(cidB));

    const std::string half = "H263/34 127\\.0\\.0\\.\\d+:[1-9]\\d*";
    const std::string sizes = "0,1,1,1";
    ASSERT_TRUE(a->expect("^ev 8010e 0 100 type 2 " + half + " " + half + " local-h263 " + sizes + " remote-h263 " +
                          sizes + "$"));
    ASSERT_TRUE(b->expect("^ev 8010e 0 " + cidB + " type 2 " + half + " " + half + " local-h263 " + sizes +
                          " remote-h263 " + sizes + "$"));

    // Bob presents: his content channel and alice's are H.263 as well.
    b->send("content " + cidB);
    ASSERT_TRUE(b->expect("^result 0$"));
    ASSERT_TRUE(b->expect("^ev 80120 0 " + cidB + " 1$"));
    ASSERT_TRUE(b->expect("^ev 8010e 0 " + cidB + " type 5 " + half + " /0 0\\.0\\.0\\.0:0 local-h263 " + sizes + "$"));
    ASSERT_TRUE(a->expect("^ev 8010e 0 100 type 5 /0 0\\.0\\.0\\.0:0 H263/34 \\S+ remote-h263 " + sizes + "$"));
    // A far-end camera step (H.224 in RTP) has crossed before the call ends,
    // so that the capture holds the call's media as well as its signalling:
    // sent once the far end's H.224 channel is there (before it, the
    // command is refused).
    ASSERT_TRUE(a->expect("^ev 8010e 0 100 type 4$"));
    a->send("camera 100 5");
    ASSERT_TRUE(a->expect("^result 0$"));
    ASSERT_TRUE(b->expect("^ev 80122 0 " + cidB + " 5$"));

    a->send("hangup 100");
    ASSERT_TRUE(a->expect("^ev 80107 0 100 0$"));
    ASSERT_TRUE(b->expect("^ev 80107 0 " + cidB + " 3$"));
    ASSERT_NO_FATAL_FAILURE(stopBoth());

    if (capture)
    {
        capture->stop();
        expectCleanCapture(pcap, gkPort);
        // The capability sets and open requests carry H.263 with its sizes.
        const std::string sizesSeen =
            tshark(pcap, gkPort, "-Y h245.h263VideoCapability_element -T fields -e h245.qcifMPI -e h245.cif4MPI");
        EXPECT_NE(sizesSeen.find("1\t1"), std::string::npos) << sizesSeen;
    }
}
} // namespace
