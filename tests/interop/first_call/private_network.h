#pragma once
// A network of the test program's own: a network namespace with loopback and
// one veth interface "eth0" at 10.77.0.1 (its peer end up, so that the link
// has a carrier), the default route on it. The program under test, its
// registrar and its peers all run inside: each may take its usual ports
// (the program listens on 5060 from an empty profile) while other test
// programs run at the same time, and the program still finds an interface
// that is not loopback to register from. Entered by main() before the first
// thread starts; every thread and process started later inherits it.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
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

inline bool runIp(std::vector<std::string> args, std::string& why)
{
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
    {
        why = "cannot start ip (iproute2)";
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        why = "ip";
        for (size_t i = 1; i + 1 < argv.size(); ++i)
            why += std::string(" ") + argv[i];
        why += " failed";
        return false;
    }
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
    const std::string host = std::string(kHost) + "/24";
    if (runIp({"link", "set", "lo", "up"}, why) &&
        runIp({"link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}, why) &&
        runIp({"addr", "add", host, "dev", "eth0"}, why) && runIp({"link", "set", "eth1", "up"}, why) &&
        runIp({"link", "set", "eth0", "up"}, why) && runIp({"route", "add", "default", "dev", "eth0"}, why))
        why.clear();
}
} // namespace privateNetwork
