// Each case runs in a child process of its own, with the limits and the
// rights an ordinary user or a privileged one has, since a thread's
// scheduling cannot be taken back once raised.
#include "thread_priority.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace
{
int threadNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Runs `body` in a child; its exit status is the number of failed checks
// (gtest's own assertions do not cross the fork).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// An ordinary user: no capability, real time refused, nice down to
// 20 - niceLimit. False when this machine's hard limit is below niceLimit
// (raising it needs a capability a container may not grant).
bool becomeOrdinary(rlim_t niceLimit, rlim_t rtLimit = 0)
{
    // No system bus either: the real-time service is not asked.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    const rlimit nice{niceLimit, niceLimit};
    const rlimit rt{rtLimit, rtLimit};
    if (::setrlimit(RLIMIT_NICE, &nice) != 0 || ::setrlimit(RLIMIT_RTPRIO, &rt) != 0)
        return false;
    return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
}

bool limitAllowed(int resource, rlim_t limit)
{
    rlimit now{};
    return ::getrlimit(resource, &now) == 0 && (now.rlim_max == RLIM_INFINITY || now.rlim_max >= limit);
}

// A desktop's real-time service as an unprivileged client meets it: a bus
// of its own (dbus-daemon) with a RealtimeKit stand-in on it, run by this
// privileged test process, that makes a thread real-time the way the real
// service does: only for a process that limits its real-time CPU time.
class RealtimeService
{
public:
    ~RealtimeService() { stop(); }
    // False when the bus or the service cannot be started here.
    bool start(bool withService)
    {
        char dir[] = "/tmp/rtkit_test_XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            return false;
        m_dir = dir;
        ::chmod(dir, 0755); // the ordinary user's client reaches the socket
        address = "unix:path=" + m_dir + "/bus";
        std::ofstream(m_dir + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << address
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
               "</busconfig>\n";
        m_daemon = ::fork();
        if (m_daemon == 0)
        {
            const std::string config = "--config-file=" + m_dir + "/bus.conf";
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr);
            ::_exit(127);
        }
        if (m_daemon < 0)
            return false;
        // The service in a process of its own (no bus library state in the
        // test process that its children would inherit mid-use): one byte
        // on the pipe once it serves, one for each request it answers.
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        m_service = ::fork();
        if (m_service == 0)
        {
            ::close(pipeFds[0]);
            ::_exit(serve(address, withService, pipeFds[1]));
        }
        ::close(pipeFds[1]);
        m_pipe = pipeFds[0];
        char ready = 0;
        return m_service > 0 && ::read(m_pipe, &ready, 1) == 1 && ready == 'R';
    }
    // Requests answered so far.
    int asked()
    {
        pollfd p{m_pipe, POLLIN, 0};
        char b = 0;
        while (::poll(&p, 1, 0) > 0 && ::read(m_pipe, &b, 1) == 1)
            ++m_asked;
        return m_asked;
    }
    void stop()
    {
        for (pid_t* pid : {&m_service, &m_daemon})
            if (*pid > 0)
            {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        if (m_pipe >= 0)
            ::close(m_pipe);
        m_pipe = -1;
        if (!m_dir.empty())
        {
            std::remove((m_dir + "/bus.conf").c_str());
            std::remove((m_dir + "/bus").c_str());
            ::rmdir(m_dir.c_str());
            m_dir.clear();
        }
    }
    std::string address;

private:
    // Whether the thread's process has a hard limit on its real-time CPU
    // time (read from /proc: asking the kernel for another user's limits
    // takes a capability a container may not grant).
    static bool limited(pid_t tid)
    {
        std::ifstream limits("/proc/" + std::to_string(tid) + "/limits");
        for (std::string line; std::getline(limits, line);)
            if (line.rfind("Max realtime timeout", 0) == 0)
            {
                char soft[32] = {}, hard[32] = {};
                return std::sscanf(line.c_str() + 20, "%31s %31s", soft, hard) == 2 &&
                       std::string(hard) != "unlimited";
            }
        return false;
    }
    static int serve(const std::string& address, bool withService, int out)
    {
        DBusError err;
        dbus_error_init(&err);
        DBusConnection* bus = nullptr;
        for (int i = 0; i < 200 && bus == nullptr; ++i)
        {
            bus = dbus_connection_open_private(address.c_str(), &err);
            if (bus == nullptr)
            {
                dbus_error_free(&err);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        if (bus == nullptr || !dbus_bus_register(bus, &err))
            return 1;
        if (withService &&
            dbus_bus_request_name(bus, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return 2;
        if (::write(out, "R", 1) != 1)
            return 3;
        while (dbus_connection_read_write(bus, -1))
        {
            DBusMessage* m = nullptr;
            while ((m = dbus_connection_pop_message(bus)) != nullptr)
            {
                if (dbus_message_is_method_call(m, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime"))
                {
                    dbus_uint64_t tid = 0;
                    dbus_uint32_t priority = 0;
                    dbus_error_free(&err);
                    sched_param param{};
                    bool done = dbus_message_get_args(m, &err, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32,
                                                      &priority, DBUS_TYPE_INVALID) &&
                                limited(static_cast<pid_t>(tid));
                    param.sched_priority = static_cast<int>(priority);
                    done = done && ::sched_setscheduler(static_cast<pid_t>(tid),
                                                        SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
                    // Counted before the answer leaves: the test reads the
                    // count as soon as the answered thread has ended.
                    if (::write(out, "A", 1) != 1)
                        return 4;
                    DBusMessage* reply =
                        done
                            ? dbus_message_new_method_return(m)
                            : dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "refused");
                    dbus_connection_send(bus, reply, nullptr);
                    dbus_connection_flush(bus);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(m);
            }
        }
        return 0;
    }
    std::string m_dir;
    pid_t m_daemon = -1;
    pid_t m_service = -1;
    int m_pipe = -1;
    int m_asked = 0;
};
} // namespace

TEST(ThreadPriority, TheSoundPathTakesTheBestLevelItsRightsAllow)
{
    struct Case
    {
        const char* what;
        bool privileged;
        rlim_t niceLimit;
        threadPriority::level expected;
        int expectedNice;
        rlim_t rtLimit = 0;
        int expectedRtPriority = 0;
    };
    const Case cases[] = {
        {"a user whose limits allow the sound server's nice value", false, 31, threadPriority::level::raised,
         -11},
        {"a user whose limits allow only part of it", false, 25, threadPriority::level::raised, -5},
        {"a user without any right to raise", false, 0, threadPriority::level::unchanged, 0},
        {"a process allowed real time", true, 0, threadPriority::level::realtime, 0, 0,
         threadPriority::kAudioRealtimePriority},
        {"a user whose RLIMIT_RTPRIO allows the priority asked", false, 0, threadPriority::level::realtime, 0,
         10, threadPriority::kAudioRealtimePriority},
        {"a user whose RLIMIT_RTPRIO allows only a lower one", false, 31, threadPriority::level::realtime, 0,
         2, 2},
    };
    // The test may itself run at a nice value (the cases' "0" is that one).
    const int base = threadNice();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.privileged && ::geteuid() != 0)
            continue; // only root (or CAP_SYS_NICE) is allowed real time here
        if (!c.privileged &&
            (!limitAllowed(RLIMIT_NICE, c.niceLimit) || !limitAllowed(RLIMIT_RTPRIO, c.rtLimit)))
        {
            // The limit itself cannot be given here (raising a hard limit
            // takes a capability a container may not grant): the case
            // cannot be set up.
            std::printf("skipped (a hard limit is below nice %lu, real-time priority %lu): %s\n",
                        static_cast<unsigned long>(c.niceLimit), static_cast<unsigned long>(c.rtLimit),
                        c.what);
            continue;
        }
        const int failed = inChild([&] {
            if (!c.privileged && !becomeOrdinary(c.niceLimit, c.rtLimit))
                return 100;
            int bad = 0;
            // Another thread than the process's first, as the sound
            // server's loop is.
            std::thread t([&] {
                bad += threadPriority::raiseForAudio() != c.expected;
                bad += threadPriority::current() != c.expected;
                if (c.expected == threadPriority::level::raised)
                    bad += threadNice() != c.expectedNice;
                else if (c.expected == threadPriority::level::unchanged)
                    bad += threadNice() != base;
                // Repeated, it changes nothing.
                bad += threadPriority::raiseForAudio() != c.expected;
                if (c.expected == threadPriority::level::realtime)
                {
                    sched_param param{};
                    bad += ::sched_getparam(0, &param) != 0 || param.sched_priority != c.expectedRtPriority;
                    // A child started from the raised thread is no real-time
                    // process.
                    const pid_t pid = ::fork();
                    if (pid == 0)
                        ::_exit(::sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
                    int status = 1;
                    ::waitpid(pid, &status, 0);
                    bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                }
            });
            t.join();
            // The process's other threads keep their scheduling.
            bad += threadNice() != base;
            bad += (::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
            return bad;
        });
        EXPECT_EQ(failed, 0);
    }
}

// The sound's network side is raised by its nice value only, never to real
// time, even where real time is allowed: a flood of packets must not hold
// the cores.
TEST(ThreadPriority, TheSoundsNetworkSideIsRaisedButNeverRealTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "lowering a nice value below the current one takes root or a nice limit";
    const int failed = inChild([] {
        int bad = 0;
        std::thread t([&] {
            bad += threadPriority::raiseForAudioInput() != threadPriority::level::raised;
            bad += (::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
            bad += threadNice() != threadPriority::kAudioNice;
        });
        t.join();
        return bad;
    });
    EXPECT_EQ(failed, 0);
}

// An ordinary user without any right to raise: the desktop's real-time
// service makes the sound thread real-time; a bus without the service
// answers at once and the thread runs as it was.
TEST(ThreadPriority, WithoutRightsTheDesktopsRealTimeServiceIsAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the stand-in service needs the right to raise another process's thread";
    for (const bool withService : {true, false})
    {
        SCOPED_TRACE(withService ? "the service is there" : "a bus without the service");
        RealtimeService service;
        ASSERT_TRUE(service.start(withService)) << "dbus-daemon with the stand-in service";
        const std::string address = service.address;
        const int failed = inChild([&] {
            if (!becomeOrdinary(0))
                return 100;
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
            int bad = 0;
            std::thread t([&] {
                const threadPriority::level expected =
                    withService ? threadPriority::level::realtime : threadPriority::level::unchanged;
                bad += threadPriority::raiseForAudio() != expected;
                bad += threadPriority::current() != expected;
                sched_param param{};
                if (withService)
                    bad += ::sched_getparam(0, &param) != 0 ||
                           param.sched_priority != threadPriority::kAudioRealtimePriority;
            });
            t.join();
            // The process limits its real-time CPU time, as the service asks.
            rlimit limit{};
            bad += ::getrlimit(RLIMIT_RTTIME, &limit) != 0 ||
                   limit.rlim_max > static_cast<rlim_t>(threadPriority::kRealtimeCpuLimitUs);
            bad += (::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
            return bad;
        });
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(service.asked(), withService ? 1 : 0);
    }
}
