// The whole program in a call with baresip through kamailio, for the
// benchmarks that measure it beside baresip: one PulseAudio with a pair of
// null sinks per end ("mic"/"nullsink" for the program, "bsmic"/"bsspk" and
// "bs2mic"/"bs2spk" for the baresips), the registrar, the program on Qt's
// offscreen platform with a profile written here (an account with PCMU at
// the registrar, auto-answer), and baresips, all in the private network
// namespace of the first-call tests (privateNetwork::enter() in main).
#pragma once

#include "loopback_socket.h"
#include "peer_process_core.h"
#include "private_network.h"
#include "pulse_server.h"
#include "sip_peers.h"
#include "test_folder.h"
#include "wait_until.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace programCall
{
// The PulseAudio server's rate and the null sinks'.
inline constexpr unsigned kCallRate = 16000;

// A bounded wait that yields between polls (the tests' helper).
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    return static_cast<bool>(testSupport::waitUntil("", cond, testSupport::yieldStep, limit));
}

inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline const std::string kHost = privateNetwork::kHost;
inline constexpr int kRegistrar = 5070;

// The registrar, the program and the baresips of one set-up, on one
// PulseAudio with a pair of null sinks per end.
class callSetup
{
public:
    // With the program when asked, its environment extended by `programEnv`
    // ("NAME=value" each) and its account's lines by `account`.
    bool start(std::string& why, bool withProgram, const std::vector<std::string>& programEnv = {},
               const std::string& account = "")
    {
        if (!privateNetwork::failure().empty())
            return fail(why, privateNetwork::failure());
        if (m_dir.path().empty() || !m_pulse.start())
            return fail(why, "pulseaudio did not start: " + m_pulse.log());
        for (const char* sink : {"mic", "bsmic", "bsspk", "bs2mic", "bs2spk"})
            if (m_pulse.loadModule(std::string("module-null-sink sink_name=") + sink +
                                   " rate=16000 channels=1") < 0)
                return fail(why, std::string("no sink ") + sink);
        m_pulse.pactl("set-default-source mic.monitor");
        m_pulse.pactl("set-default-sink nullsink");
        std::ofstream(m_dir / "kamailio.cfg")
            << sipPeers::kamailioConfig(QString::fromStdString(kHost), kRegistrar, {{"carol", "carolpw"}})
                   .toStdString();
        std::filesystem::create_directories(m_dir / "kamrun");
        if (!m_kam.start({"kamailio", "-f", m_dir / "kamailio.cfg", "-DD", "-E", "-P", m_dir / "kamrun/pid",
                          "-Y", m_dir / "kamrun", "-m", "32", "-M", "4"},
                         m_dir / "kamailio.log") ||
            !waitFor([&] { return testSupport::udpPortBound(kRegistrar); }, std::chrono::seconds(10)))
            return fail(why, "kamailio did not start: " + m_kam.log());
        if (withProgram && !startProgram(why, programEnv, account))
            return false;
        return true;
    }
    ~callSetup()
    {
        for (auto* p : {&m_bs2, &m_bs, &m_app, &m_kam})
            p->stop();
    }

    // A baresip with the microphone and speaker sinks given, calling `dial`
    // at its start when not empty, answering by itself otherwise; `config`
    // and `account` are added to its configuration and its account's line.
    // On `far` when given: there, across its link.
    bool startBaresip(std::string& why, testSupport::peerProcessCore& p, const std::string& name, int port,
                      int rtp, const std::string& mic, const std::string& spk, const std::string& dial,
                      const std::string& config = "", const std::string& account = "",
                      const privateNetwork::FarHost* far = nullptr)
    {
        const std::string dir = m_dir / name;
        const std::string host = far != nullptr ? privateNetwork::FarHost::kAddress : kHost;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/config")
            << "poll_method epoll\nsip_listen " << host << ":" << port
            << "\nnet_interface eth0\naudio_source pulse," << mic << ".monitor\n"
            << "audio_player pulse," << spk << "\naudio_alert pulse," << spk << "\n"
            << "rtp_ports " << rtp << "-" << rtp + 9 << "\n"
            << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule pulse.so\n"
            << "module_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n"
            << config;
        std::ofstream(dir + "/accounts") << "<sip:" << name << "@" << host << ":" << port
                                         << ">;regint=0;answermode=auto;audio_codecs=pcmu" << account << "\n";
        std::ofstream(dir + "/contacts") << "";
        std::vector<std::string> args = {"baresip", "-f", dir};
        if (!dial.empty())
            args.insert(args.end(), {"-e", "/dial " + dial});
        if (far != nullptr)
            args = far->inside(args);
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
    pid_t programPid() const { return m_app.pid(); }
    std::string programLog() const { return m_app.log(); }
    std::string dir() const { return m_dir.path(); }
    testSupport::peerProcessCore m_bs, m_bs2;

private:
    static bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    bool startProgram(std::string& why, const std::vector<std::string>& extraEnv, const std::string& account)
    {
        const std::string data = m_dir / "home/data/confclient/config";
        std::filesystem::create_directories(data);
        std::ofstream(data + "/account.ini")
            << "[1]\nenable = 1\nuser_name = carol\nauth_name = carol\npassword = carolpw\ndisplay_name = "
               "Carol\n"
            << "sip_server.1.address = " << kHost << "\nsip_server.1.port = " << kRegistrar
            << "\nsip_server.1.expires = 300\ncodec.1.enable = 1\ncodec.1.payload_type = "
               "PCMU\ncodec.1.rtpmap = 0\n"
            << "codec.1.priority = 1\n"
            << account;
        std::ofstream(data + "/user.ini") << "[CallControl]\nbAutoAnswer = 1\n";
        const std::string home = m_dir / "home";
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> env = {
            "PULSE_SERVER=" + m_pulse.server(), "QT_QPA_PLATFORM=offscreen", "HOME=" + home,
            "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + std::string(m_dir / "run"),
            // Its diagnostic output where the log above reads it.
            "CONFCLIENT_VERBOSE=1"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        m_app.setEnvironment(environmentWith(env));
        // Another build of the program (an older tree's, for a before and
        // after) when CONFCLIENT_BENCH_PROGRAM names one.
        const char* other = std::getenv("CONFCLIENT_BENCH_PROGRAM");
        if (!m_app.start({other != nullptr && *other != '\0' ? other : CONFCLIENT_PROGRAM},
                         m_dir / "program.log"))
            return fail(why, "the program did not start");
        // Registered with its settled configuration (the first start stores
        // the camera's capability, which registers the line again).
        if (!waitFor(
                [&] {
                    return sipPeers::registeredWithSettledConfiguration(
                        QByteArray::fromStdString(m_app.log()), QString::fromStdString(data));
                },
                std::chrono::seconds(60)))
            return fail(why,
                        "the program did not register:\n" +
                            m_app.log().substr(m_app.log().size() > 3000 ? m_app.log().size() - 3000 : 0));
        return true;
    }
    testFolder m_dir;
    pulseServer m_pulse{kCallRate};
    testSupport::peerProcessCore m_kam, m_app;
};

// A benchmark program's main: the private network first (the whole program
// binds to its address), then the registered benchmarks.
inline int runBenchmarks(int argc, char** argv)
{
    privateNetwork::enter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace programCall
