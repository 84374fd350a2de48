#pragma once
// A network of the test program's own: a network namespace with loopback and
// one veth interface "eth0" at 10.77.0.1 (its peer end up, so that the link
// has a carrier), the default route on it. The program under test, its
// registrar and its peers all run inside: each may take its usual ports
// (the program listens on 5060 from an empty profile) while other test
// programs run at the same time, and the program still finds an interface
// that is not loopback to register from. Entered by main() before the first
// thread starts; every thread and process started later inherits it.
//
// A far host beside it (FarHost): a second namespace at 10.77.1.2 joined to
// the first over an impaired link that delays, jitters, caps and loses
// packets both ways, for the peers a test puts across it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace privateNetwork
{
inline constexpr const char* kHost = "10.77.0.1";

// Empty once the namespace is set up, else why not (tests fail with it).
inline std::string& failure()
{
    static std::string why = "the private network was never entered";
    return why;
}

// Runs a command to its end; false (and why) unless it exits with 0. A
// quiet one's output goes nowhere.
inline bool runCommand(std::vector<std::string> args, std::string& why, bool quiet = false)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        for (int fd : {1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        why = "cannot start " + args[0];
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        why.clear();
        for (size_t i = 0; i + 1 < argv.size(); ++i)
            why += (i == 0 ? "" : " ") + std::string(argv[i]);
        why += " failed";
        return false;
    }
    return true;
}

inline bool runIp(std::vector<std::string> args, std::string& why)
{
    args.insert(args.begin(), "ip");
    return runCommand(std::move(args), why);
}

// The X servers a test starts in its network take their display numbers
// from their own abstract sockets, which are the network's own: beside an X
// server of the same number outside, each would unlink and replace the
// other's socket file in /tmp/.X11-unix (and remove it at its end). The
// folder is therefore the test's own too, an empty one mounted over it in a
// mount namespace of the test's.
inline bool privateXSockets(std::string& why)
{
    const char* dir = "/tmp/.X11-unix";
    if (unshare(CLONE_NEWNS) != 0)
        return why = std::string("unshare(CLONE_NEWNS): ") + strerror(errno), false;
    // What is mounted here from now on stays here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return why = std::string("making the mounts private: ") + strerror(errno), false;
    if (mkdir(dir, 01777) != 0 && errno != EEXIST)
        return why = std::string("mkdir ") + dir + ": " + strerror(errno), false;
    if (mount("confclient-x11", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64k") != 0)
        return why = std::string("mounting a folder over ") + dir + ": " + strerror(errno), false;
    return true;
}

inline void enter()
{
    std::string& why = failure();
    if (unshare(CLONE_NEWNET) != 0)
    {
        why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno) +
              " (the tests need the right to make a network namespace: root or CAP_SYS_ADMIN)";
        return;
    }
    if (!privateXSockets(why))
        return;
    const std::string host = std::string(kHost) + "/24";
    if (runIp({"link", "set", "lo", "up"}, why) &&
        runIp({"link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}, why) &&
        runIp({"addr", "add", host, "dev", "eth0"}, why) && runIp({"link", "set", "eth1", "up"}, why) &&
        runIp({"link", "set", "eth0", "up"}, why) && runIp({"route", "add", "default", "dev", "eth0"}, why))
        why.clear();
}

// What the link to the far host does to each packet, each way.
struct LinkShape
{
    int delayMs = 0;
    int jitterMs = 0; // the delay spread evenly over delayMs ± jitterMs
    // The delay and its jitter only on the way into the test's host (what
    // the far host sends), as a busy downlink has.
    bool delayInOnly = false;
    int capKbps = 0;   // 0: no cap
    int queueMs = 600; // under a cap, what waits beyond this is dropped
    // The cap only on the way out of the test's host (towards the far host).
    // One wirefilter holds both ways' packets in one queue: a far peer that
    // floods the way back delays what goes out as long as its own queue.
    bool capOutOnly = false;
    // With capOutOnly, a cap of its own on the way back (0: none), as an
    // asymmetric line has.
    int capInKbps = 0;
    double lossPercent = 0; // at random
    // Loss in bursts: lossPercent then is the share lost, each loss event
    // lasting burstPackets packets on average (wirefilter's two-state model).
    double burstPackets = 0;
    // The loss only on the way into the test's host (what the far host sends).
    bool lossInOnly = false;
    // Packets may pass one another (each takes its own delay in the jitter).
    bool reorder = false;
    // With capOutOnly, the cap's queue counts packets, not bytes: a token
    // bucket over a packet fifo on the near device (as many packets as
    // queueMs of full ones), where wirefilter's queue keeps a short packet
    // that fits where a full one does not.
    bool packetQueue = false;
};

// A process the far host runs for its life, its standard input a pipe held
// open (vde_switch and wirefilter read commands there and stop at its end),
// its output in a log file.
class HeldProcess
{
public:
    bool start(std::vector<std::string> args, const std::string& log, std::string& why)
    {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return fail(why, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        m_input = in[1];
        if (spawned != 0)
        {
            m_pid = 0;
            return fail(why, "cannot start " + args[0]);
        }
        return true;
    }
    bool running()
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = 0; // ended, and reaped here
        return m_pid > 0;
    }
    pid_t pid() const { return m_pid; }
    void stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }
    ~HeldProcess() { stop(); }

private:
    static bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    pid_t m_pid = 0;
    int m_input = -1;
};

// A second host for a test's peers: a network namespace of its own whose
// "eth0" (a tap device) is 10.77.1.2, joined to the test's namespace
// ("imp0" there, 10.77.1.1) through a vde hub and a wirefilter that shapes
// both ways as a LinkShape says (this kernel has no netem). Its default route
// leads over that link, so what a peer there sends to the test's host
// (10.77.0.1) and back crosses it. A second, clean link (a veth pair,
// 10.77.2.1 here, 10.77.2.2 there) carries what the test says to the peers
// there (their control channels). The test's namespace is entered first.
class FarHost
{
public:
    static constexpr const char* kAddress = "10.77.1.2";
    static constexpr const char* kNearAddress = "10.77.1.1";
    static constexpr const char* kControlAddress = "10.77.2.2";
    // The test's end of the link, where nftables can cut it.
    static constexpr const char* kNearDevice = "imp0";

    bool start(const LinkShape& shape, std::string& why)
    {
        char dir[] = "/tmp/farhost-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return fail(why, "mkdtemp");
        m_dir = dir;
        if (!m_holder.start({"unshare", "--net", "sleep", "infinity"}, m_dir + "/holder.log", why))
            return false;
        m_ns = std::to_string(m_holder.pid());
        // The holder has its namespace once its link differs from ours.
        const auto netOf = [](const std::string& pid) {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
        };
        const std::string own = netOf("self");
        for (int i = 0; i < 500 && netOf(m_ns) == own; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (netOf(m_ns) == own || !m_holder.running())
            return fail(why, "unshare --net made no namespace (util-linux)");
        const std::vector<std::vector<std::string>> near = {
            {"ip", "tuntap", "add", "dev", kNearDevice, "mode", "tap"},
            {"ip", "link", "set", kNearDevice, "address", kNearMac},
            {"ip", "addr", "add", std::string(kNearAddress) + "/24", "dev", kNearDevice},
            {"ip", "link", "set", kNearDevice, "up"},
            {"ip", "neigh", "replace", kAddress, "lladdr", kFarMac, "dev", kNearDevice},
            {"ip", "link", "add", "ctl0", "type", "veth", "peer", "name", "ctl1"},
            {"ip", "link", "set", "ctl1", "netns", m_ns},
            {"ip", "addr", "add", "10.77.2.1/24", "dev", "ctl0"},
            {"ip", "link", "set", "ctl0", "up"}};
        const std::vector<std::vector<std::string>> far = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "tuntap", "add", "dev", "eth0", "mode", "tap"},
            {"ip", "link", "set", "eth0", "address", kFarMac},
            {"ip", "addr", "add", std::string(kAddress) + "/24", "dev", "eth0"},
            {"ip", "link", "set", "eth0", "up"},
            {"ip", "route", "add", "default", "via", kNearAddress, "dev", "eth0"},
            {"ip", "neigh", "replace", kNearAddress, "lladdr", kNearMac, "dev", "eth0"},
            {"ip", "addr", "add", std::string(kControlAddress) + "/24", "dev", "ctl1"},
            {"ip", "link", "set", "ctl1", "up"}};
        for (const auto& c : near)
            if (!runCommand(c, why))
                return false;
        for (const auto& c : far)
            if (!runCommand(inside(c), why))
                return false;
        if (!m_switch.start(inside({"vde_switch", "--hub", "--tap", "eth0", "--sock", m_dir + "/switch"}),
                            m_dir + "/switch.log", why))
            return false;
        // The switch is up once its control socket is there.
        for (int i = 0; i < 500 && !std::filesystem::exists(m_dir + "/switch/ctl"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(m_dir + "/switch/ctl"))
            return fail(why, "vde_switch did not start (vde2): " + log("switch.log"));
        return reshape(shape, why);
    }
    // The link shaped anew (what waits in its queue is lost).
    bool reshape(const LinkShape& shape, std::string& why)
    {
        m_filter.stop();
        runCommand({"tc", "qdisc", "del", "dev", kNearDevice, "root"}, why, true);
        const bool packetQueue = shape.packetQueue && shape.capOutOnly && shape.capKbps > 0;
        if (packetQueue)
        {
            constexpr long kFullPacketBytes = 1250;
            const long queued = shape.capKbps * 1000L / 8 * shape.queueMs / 1000;
            const std::string rate = std::to_string(shape.capKbps) + "kbit";
            if (!runCommand({"tc", "qdisc", "add", "dev", kNearDevice, "root", "handle", "1:", "tbf", "rate",
                             rate, "burst", "3000", "limit", std::to_string(queued)},
                            why) ||
                !runCommand({"tc", "qdisc", "add", "dev", kNearDevice, "parent", "1:1", "handle", "10:",
                             "pfifo", "limit", std::to_string(std::max(2L, queued / kFullPacketBytes))},
                            why))
                return false;
        }
        std::vector<std::string> args = {"wirefilter", "-v", m_dir + "/switch:tap://" + kNearDevice};
        if (shape.delayMs > 0)
            args.insert(args.end(),
                        {"-d", (shape.delayInOnly ? "LR" : "") + std::to_string(shape.delayMs) +
                                   (shape.jitterMs > 0 ? "+" + std::to_string(shape.jitterMs) : "")});
        if (shape.capKbps > 0 && packetQueue && shape.capInKbps > 0)
        {
            const long back = shape.capInKbps * 1000L / 8;
            args.insert(args.end(), {"-b", "LR" + std::to_string(back), "-c",
                                     "LR" + std::to_string(back * shape.queueMs / 1000)});
        }
        else if (shape.capKbps > 0 && !packetQueue)
        {
            const long bytesPerSecond = shape.capKbps * 1000L / 8;
            // Its left is the far host's hub, its right the tap: "RL" is out.
            args.insert(args.end(), {"-b", (shape.capOutOnly ? "RL" : "") + std::to_string(bytesPerSecond)});
            if (shape.capOutOnly && shape.capInKbps > 0)
            {
                // Each way its own rate and its own queue.
                const long back = shape.capInKbps * 1000L / 8;
                args.insert(args.end(), {"-c", "RL" + std::to_string(bytesPerSecond * shape.queueMs / 1000),
                                         "-b", "LR" + std::to_string(back), "-c",
                                         "LR" + std::to_string(back * shape.queueMs / 1000)});
            }
            else
                args.insert(args.end(), {"-c", std::to_string(bytesPerSecond * shape.queueMs / 1000)});
        }
        if (shape.burstPackets > 0)
        {
            char burst[32];
            std::snprintf(burst, sizeof burst, "%g", shape.burstPackets);
            args.insert(args.end(), {"-L", burst});
        }
        if (shape.reorder)
            args.push_back("-N");
        if (shape.lossPercent > 0)
        {
            char loss[32];
            std::snprintf(loss, sizeof loss, "%s%g", shape.lossInOnly ? "LR" : "", shape.lossPercent);
            args.insert(args.end(), {"-l", loss});
        }
        if (!m_filter.start(args, m_dir + "/wirefilter.log", why))
            return false;
        // Passing packets once it says so (it opens the tap and the hub's
        // port before that).
        for (int i = 0; i < 500 && log("wirefilter.log").find("starting") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!m_filter.running())
            return fail(why, "wirefilter did not start (vde2): " + log("wirefilter.log"));
        return true;
    }
    // The far host's namespace, as the process that holds it ("/proc/<it>/ns/net").
    const std::string& holder() const { return m_ns; }
    // One more address on the far host's "eth0", reached from here as the
    // first one is.
    bool addAddress(const std::string& address, std::string& why)
    {
        return runCommand(inside({"ip", "addr", "add", address + "/24", "dev", "eth0"}), why) &&
               runCommand({"ip", "neigh", "replace", address, "lladdr", kFarMac, "dev", kNearDevice}, why);
    }
    // A command line that runs `args` in the far host's namespace.
    std::vector<std::string> inside(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"nsenter", "-t", m_ns, "-n"});
        return args;
    }
    std::string log(const std::string& name) const
    {
        std::string text;
        if (FILE* f = std::fopen((m_dir + "/" + name).c_str(), "r"))
        {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }
    ~FarHost()
    {
        m_filter.stop();
        m_switch.stop();
        m_holder.stop();
        std::string why;
        // The veth pair went with the far namespace; the tap stays.
        runCommand({"ip", "link", "del", kNearDevice}, why, true);
        runCommand({"ip", "link", "del", "ctl0"}, why, true);
        if (!m_dir.empty())
        {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

private:
    static constexpr const char* kNearMac = "02:77:01:00:00:01";
    static constexpr const char* kFarMac = "02:77:01:00:00:02";
    static bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    std::string m_dir;
    std::string m_ns;
    HeldProcess m_holder, m_switch, m_filter;
};
} // namespace privateNetwork
