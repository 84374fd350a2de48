#include "h323_log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
const char* const kModuleNames[5] = {"ANY ", "MEM ", "H323", "APP ", "CONS"};
const char* const kLevelLabels[10] = {"<0+emerg >", "<1+alert >", "<2+crit  >", "<3+error >", "<4+warnin>",
                                      "<5+notice>", "<6+info  >", "<7+debug >", "<8+debug >", "<9+debug >"};
const char kVersion[] = "8.0.1.50";
const char kBuild[] = CONFCLIENT_BUILD_DATE;

struct LogState
{
    std::mutex lock; // guards target, descriptor and path while they change
    int target = H323_LOG_SYSLOG;
    int fd = -1;
    int timeFlag = 0;
    char tag[5] = "????";
    char path[512] = {};
    std::atomic<uint8_t> levels[5] = {4, 4, 4, 4, 4};
    int stdoutFd = 1;
};

LogState& state()
{
    static LogState s;
    return s;
}

void closeFd(LogState& s)
{
    if (s.fd > 2)
        ::close(s.fd);
    s.fd = -1;
}

// Opens the current target (lock held). A file target needs a path; the file
// is the user's own (0600) and never followed through a link.
void dbg_log_open(LogState& s, const char* path)
{
    closeFd(s);
    if (path != nullptr)
        snprintf(s.path, sizeof(s.path), "%s", path);
    switch (s.target)
    {
    case H323_LOG_FILE:
        if (s.path[0] != 0)
            s.fd = ::open(s.path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        break;
    case H323_LOG_STDOUT:
        s.fd = s.stdoutFd;
        break;
    case H323_LOG_SYSLOG: {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", "/dev/log");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            ::close(fd);
        else
            s.fd = fd;
        break;
    }
    default:
        break;
    }
}

void dbg_log_reset(LogState& s)
{
    closeFd(s);
    s.target = H323_LOG_SYSLOG;
    s.timeFlag = 0;
    s.path[0] = 0;
    for (auto& l : s.levels)
        l = 4;
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void usage()
{
    char text[1024];
    const int n = snprintf(text, sizeof(text),
                           "Usage: %s version:%s-%s build:%s.\n\n"
                           "  -h, --help       display this help and exit\n"
                           "  -v, --version    output version information and exit\n"
                           "  -m, --logmethod  set log method (such as:-m syslog,stdout,file=/tmp/tmp.txt)\n"
                           "  -M, --logmode    set log mode   (such as:-M time)\n"
                           "  -l, --loglevel   set log level  (such as:-l any=3,mem=6,xxx0=3,xxx1=6)\n"
                           "                   module:%s\n"
                           "  -d               debug console\n",
                           "h323", kVersion, "Release", kBuild, "ANY MEM H323APP CONS");
    writeAll(1, text, static_cast<size_t>(n));
}

bool containsNoCase(const char* text, const char* word)
{
    const size_t n = strlen(word);
    for (const char* p = text; *p != 0; ++p)
        if (strncasecmp(p, word, n) == 0)
            return true;
    return false;
}

// Applies "name=level,name=level"; false on a pair without a number.
bool applyLevels(const char* list)
{
    char copy[256];
    snprintf(copy, sizeof(copy), "%s", list);
    char* save = nullptr;
    for (char* pair = strtok_r(copy, ",", &save); pair != nullptr; pair = strtok_r(nullptr, ",", &save))
    {
        char* eq = strchr(pair, '=');
        if (eq == nullptr || eq[1] == 0)
            return false;
        *eq = 0;
        char* end = nullptr;
        const long level = strtol(eq + 1, &end, 10);
        if (*end != 0)
            return false;
        h323_log_set2(pair, static_cast<int>(level));
    }
    return true;
}
} // namespace

void h323_log_set_stdout_fd(int fd)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.stdoutFd = fd;
    if (s.target == H323_LOG_STDOUT)
        s.fd = fd;
}

int h323_vlog(int module, int level, const char* format, va_list args)
{
    if (module < 0 || module > 4 || level < 0)
        return 0;
    LogState& s = state();
    if (level > s.levels[module].load())
        return 0;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fd < 0)
    {
        dbg_log_open(s, nullptr);
        return 0;
    }
    char line[30848];
    size_t n = 0;
    auto add = [&](int written) {
        if (written > 0)
            n = std::min(sizeof(line) - 1, n + static_cast<size_t>(written));
    };
    if (s.target == H323_LOG_SYSLOG)
        add(snprintf(line, sizeof(line), "<%d>", level + 128));
    const time_t now = time(nullptr);
    char stamp[32];
    tm local{};
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &local);
    add(snprintf(line + n, sizeof(line) - n, "%s %s", stamp, s.tag));
    const size_t pidAt = n;
    add(snprintf(line + n, sizeof(line) - n, "[%d]: %s%s ", static_cast<int>(getpid()), kModuleNames[module],
                 kLevelLabels[level > 9 ? 9 : level]));
    add(vsnprintf(line + n, sizeof(line) - n, format, args));
    if (s.target == H323_LOG_STDOUT)
    {
        std::string out;
        if (level <= 3)
            out = "\33[1;31m";
        else if (level == 4)
            out = "\33[1;33m";
        out.append(line + pidAt, n - pidAt);
        out += "\33[0m";
        writeAll(s.fd, out.data(), out.size());
    }
    else if (!writeAll(s.fd, line, n))
        dbg_log_open(s, nullptr);
    return 0;
}

int h323_log(int module, h323_log_level level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = h323_vlog(module, static_cast<int>(level), format, args);
    va_end(args);
    return r;
}

int h323_log_init(const char* tag, int target, int mode, const char* path)
{
    LogState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        dbg_log_reset(s);
        s.target = target;
        s.timeFlag = mode & 1;
        for (int i = 0; i < 4; ++i)
            s.tag[i] = tag == nullptr ? '?' : ' ';
        if (tag != nullptr)
            for (int i = 0; i < 4 && tag[i] != 0; ++i)
                s.tag[i] = tag[i];
        dbg_log_open(s, path);
    }
    h323_log(H323_LOG_ANY, h323_log_level::emerg, "%s log :type=%d,time=%d,E=%d,W=%d,N=%d,I=%d,D=%d\n", s.tag,
             target, s.timeFlag, int(h323_log_level::error), int(h323_log_level::warning),
             int(h323_log_level::notice), int(h323_log_level::info), int(h323_log_level::debug));
    return 0;
}

int h323_log_exit()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    dbg_log_reset(s);
    return 0;
}

int h323_log_open(int target, const char* path)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (target < 1 || target > 3 || target == s.target)
        return 0;
    s.target = target;
    dbg_log_open(s, path);
    return 0;
}

int h323_log_set(int module, int level)
{
    if (module < 0 || module > 4)
        return -1;
    LogState& s = state();
    const uint8_t value = static_cast<uint8_t>(level);
    int previous = 0;
    if (module == 0)
        for (auto& l : s.levels)
            l = value;
    else
        previous = s.levels[module].exchange(value);
    h323_log(H323_LOG_ANY, h323_log_level::emerg, "%s=%d\n", kModuleNames[module], level);
    return previous;
}

int h323_log_set2(const char* name, int level)
{
    if (name == nullptr)
        return -1;
    auto fold = [](const char* text, char out[6]) {
        int i = 0;
        for (; i < 5 && text[i] != 0 && text[i] != ' '; ++i)
            out[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
        out[i] = 0;
    };
    char wanted[6];
    fold(name, wanted);
    for (int m = 0; m < 5; ++m)
    {
        char have[6];
        fold(kModuleNames[m], have);
        if (strcmp(have, wanted) == 0)
            return h323_log_set(m, level);
    }
    return -1;
}

int h323_log_get(int module)
{
    return module < 0 || module > 4 ? -1 : state().levels[module].load();
}

const char* h323_log_name(int module)
{
    return module < 0 || module > 4 ? nullptr : kModuleNames[module];
}

int h323_run_cmd_parse(h323_run_options* options, int argc, char** argv)
{
    if (options == nullptr)
        return -1;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
    {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto is = [a](const char* s, const char* l) { return strcmp(a, s) == 0 || strcmp(a, l) == 0; };
        if (is("-h", "--help"))
        {
            usage();
            return 1;
        }
        if (is("-v", "--version"))
        {
            char text[128];
            const int n = snprintf(text, sizeof(text), "[%s] Build:[ %s ] %s-Version:[ %s ] \n", "h323", kBuild,
                                   "Release", kVersion);
            writeAll(1, text, static_cast<size_t>(n));
            return 1;
        }
        if ((is("-m", "--logmethod") || is("-M", "--logmode") || is("-l", "--loglevel")) && value != nullptr)
        {
            if (is("-m", "--logmethod"))
            {
                if (containsNoCase(value, "syslog"))
                    options->target = H323_LOG_SYSLOG;
                else if (containsNoCase(value, "stdout"))
                    options->target = H323_LOG_STDOUT;
                else if (containsNoCase(value, "file"))
                {
                    options->target = H323_LOG_FILE;
                    const char* f = strstr(value, "file=");
                    if (f != nullptr)
                        options->path = f + 5;
                }
            }
            else if (is("-M", "--logmode"))
            {
                if (containsNoCase(value, "time"))
                    options->mode |= 1;
            }
            else
                options->levels = value;
            ++i;
            continue;
        }
        usage();
        return -1;
    }
    return 0;
}

int h323_run_cmd_log_apply(h323_run_options* options)
{
    if (options == nullptr)
        return -1;
    // The service always logs to standard output, every module at level 7.
    options->target = H323_LOG_STDOUT;
    options->levels = "any=7";
    h323_log_init("h323", options->target, options->mode, options->path);
    if (options->levels != nullptr)
    {
        if (!applyLevels(options->levels))
        {
            usage();
            return -1;
        }
        options->level_applied = 1;
    }
    else
        h323_log_set(H323_LOG_ANY, h323_log_level::notice);
    return 0;
}
