// The SIP stack's log. Levels are plain process-wide atomics; the target
// (method, descriptor, tag) changes only under the target lock, which a
// logging thread holds shared while it writes, so that a descriptor is never
// closed or replaced under a write. Each line is built in the caller's own
// buffer and leaves in one write.
#include "sip_log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "text_out.h"
#include "zizTrace.h"

namespace
{
const char* const kModuleNames[SIP_LOG_MODULES] = {"ANY ", "MEM ", "DNS ", "NET ", "FSM ", "DLG ",
                                                   "SIP ", "SUA ", "CAL ", "REG ", "SUB ", "APP ",
                                                   "SVC ", "TLG ", "GUI ", "BFC ", "FEC ", "ICE "};
const char* const kLevelNames[] = {"<0+emerg >", "<1+alert >", "<2+crit  >", "<3+error >", "<4+warnin>",
                                   "<5+notice>", "<6+info  >", "<7+debug >", "<8+vazuro>"};
const char kUnknownLevel[] = "<?+------>";
constexpr int kDefaultLevel = 4;
// The descriptor value of the core's trace target (no descriptor of its own).
constexpr int kTraceTarget = -2;
constexpr int kClosed = -1;
// What a line written without a fault reports (any value no descriptor takes).
constexpr int kKeep = -3;

struct LogState
{
    std::atomic<int> method{SIP_LOG_METHOD_TRACE};
    std::atomic<int> fd{kClosed};
    std::atomic<int> time_flag{0};
    std::atomic<int> levels[SIP_LOG_MODULES];
    // Written with the target lock held exclusively, read with it held shared.
    char tag[5] = "????";
    std::shared_mutex target;
    LogState()
    {
        for (auto& level : levels)
            level.store(kDefaultLevel, std::memory_order_relaxed);
    }
};

LogState& state()
{
    static LogState s;
    return s;
}

// A line that comes again right after itself (a flood's reads, one after
// another) is counted instead of written; its count is written as one line
// before the next other line, once it has been quiet for kQuietMs, or once
// kIntervalMs have passed since its first repeat. Only a line written just
// before is compared: the lines of a printed message that recur in the next
// one, or an event logged again after others, are all written.
constexpr int64_t kQuietMs = 1000;
constexpr int64_t kIntervalMs = 10000;
struct RecentLine
{
    int module = -1;
    int level = 0;
    std::string body; // the text after the module and level (and time)
    long long repeats = 0;
    int64_t firstRepeatMs = 0;
    int64_t lastMs = 0;
};
struct Repeats
{
    std::mutex lock;
    RecentLine last;
    long long (*clock)(void) = nullptr;
};

Repeats& repeats()
{
    static Repeats r;
    return r;
}

int64_t nowMs()
{
    if (repeats().clock != nullptr)
        return repeats().clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int summarise(RecentLine& r, int fd, int method);

void closeTarget()
{
    const int fd = state().fd.exchange(kClosed);
    if (fd > STDERR_FILENO)
        ::close(fd);
}

// Opens the target of the current method; a file target needs its path.
// The caller holds the target lock exclusively.
void openTarget(const char* path)
{
    closeTarget();
    switch (state().method.load())
    {
    case SIP_LOG_METHOD_FILE:
        if (path != nullptr && path[0] != 0)
        {
            const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                state().fd.store(fd);
        }
        break;
    case SIP_LOG_METHOD_STDOUT:
        state().fd.store(STDOUT_FILENO);
        break;
    default:
        state().fd.store(kTraceTarget);
        break;
    }
}

// The caller holds the target lock exclusively.
void reset()
{
    {
        // What was counted goes to the target it was counted for.
        std::lock_guard<std::mutex> guard(repeats().lock);
        if (repeats().last.repeats > 0)
            summarise(repeats().last, state().fd.load(), state().method.load());
        repeats().last = RecentLine{};
    }
    closeTarget();
    LogState& s = state();
    s.method.store(SIP_LOG_METHOD_TRACE);
    s.time_flag.store(0);
    for (auto& level : s.levels)
        level.store(kDefaultLevel);
}

int writeLine(int module, int level, const char* format, va_list args);

bool writeAll(int fd, const char* data, size_t length)
{
    const ssize_t n = ::write(fd, data, length);
    return n == static_cast<ssize_t>(length);
}

// The word of a module name or option: up to the first blank or end, at most five characters.
size_t wordLength(const char* text)
{
    size_t n = 0;
    while (n < 5 && text[n] != 0 && text[n] != ' ')
        ++n;
    return n;
}
} // namespace

const char* sip_log_name(int module)
{
    return module >= 0 && module < SIP_LOG_MODULES ? kModuleNames[module] : nullptr;
}

const char* sip_log_level_name(int level)
{
    return level >= 0 && level <= 8 ? kLevelNames[level] : kUnknownLevel;
}

void sip_log_set_clock(long long (*now_ms)(void))
{
    std::lock_guard<std::mutex> guard(repeats().lock);
    repeats().clock = now_ms;
}

int sip_log_method(void)
{
    return state().method.load();
}

int sip_log_get(int module)
{
    return module >= 0 && module < SIP_LOG_MODULES ? state().levels[module].load() : -1;
}

int sip_log_set(int module, int level)
{
    int result;
    if (module == 0)
    {
        for (auto& l : state().levels)
            l.store(level);
        result = 0;
    }
    else if (module > 0 && module < SIP_LOG_MODULES)
        result = state().levels[module].exchange(level);
    else
        return -1;
    sip_log(SIP_LOG_ANY, SIP_LOG_EMERG, "%s=%d\n", kModuleNames[module], level);
    return result;
}

int sip_log_set2(const char* name, int level)
{
    if (name == nullptr)
        return -1;
    const size_t n = wordLength(name);
    for (int module = 0; module < SIP_LOG_MODULES; ++module)
    {
        const char* candidate = kModuleNames[module];
        if (wordLength(candidate) == n && strncasecmp(candidate, name, n) == 0)
            return sip_log_set(module, level);
    }
    return -1;
}

int sip_log_init(const char* tag, int method, int mode, const char* path)
{
    LogState& s = state();
    if (tag == nullptr)
        tag = "????";
    char padded[5];
    bool ended = false;
    for (int i = 0; i < 4; ++i)
    {
        ended = ended || tag[i] == 0;
        padded[i] = ended ? ' ' : tag[i];
    }
    padded[4] = 0;
    {
        std::unique_lock<std::shared_mutex> lock(s.target);
        reset();
        s.method.store(method);
        s.time_flag.store(mode & 1);
        memcpy(s.tag, padded, sizeof padded);
        openTarget(path);
    }
    sip_log(SIP_LOG_ANY, SIP_LOG_EMERG, "%s log :type=%d,time=%d,E=%d,W=%d,N=%d,I=%d,D=%d\n", padded, method,
            mode & 1, SIP_LOG_ERROR, SIP_LOG_WARNING, SIP_LOG_NOTICE, SIP_LOG_INFO, SIP_LOG_DEBUG);
    return 0;
}

int sip_log_open(int method, const char* path)
{
    if (method < SIP_LOG_METHOD_TRACE || method > SIP_LOG_METHOD_FILE)
        return 0;
    std::unique_lock<std::shared_mutex> lock(state().target);
    if (method == state().method.load())
        return 0;
    state().method.store(method);
    openTarget(path);
    return 0;
}

int sip_log_exit(void)
{
    std::unique_lock<std::shared_mutex> lock(state().target);
    reset();
    return 0;
}

void sip_log(int module, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sip_vlog(module, level, format, args);
    va_end(args);
}

void sip_vlog(int module, int level, const char* format, va_list args)
{
    LogState& s = state();
    if (module < 0 || module >= SIP_LOG_MODULES || format == nullptr)
        return;
    if (level > s.levels[module].load(std::memory_order_relaxed))
        return;
    const int failedFd = writeLine(module, level, format, args);
    if (failedFd == kKeep)
        return;
    // A closed or failed target is opened again for the next line (a file stays closed), unless
    // another thread replaced it meanwhile.
    std::unique_lock<std::shared_mutex> lock(s.target);
    if (s.fd.load() == failedFd)
        openTarget(nullptr);
}

namespace
{
constexpr char kRed[] = "\x1b[1;31m";
constexpr char kYellow[] = "\x1b[1;33m";
constexpr char kReset[] = "\x1b[0m";
// Room for the colour reset is kept back so that a cut line still ends in it.
constexpr size_t kTextRoom = SIP_LOG_LINE_MAX - sizeof(kReset);

// The start of a line: colour or tag, process, module, level and time.
void addPrefix(textOut& out, int method, int module, int level)
{
    LogState& s = state();
    if (method == SIP_LOG_METHOD_STDOUT)
    {
        if (level <= SIP_LOG_ERROR)
            out.add("%s", kRed);
        else if (level == SIP_LOG_WARNING)
            out.add("%s", kYellow);
    }
    else
        out.add("%s", s.tag);
    out.add("[%d]: %s%s ", static_cast<int>(getpid()), kModuleNames[module], sip_log_level_name(level));
    if (s.time_flag.load(std::memory_order_relaxed))
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        out.add("%03d.%03d.%03d:", static_cast<int>(tv.tv_sec % 1000), static_cast<int>(tv.tv_usec / 1000),
                static_cast<int>(tv.tv_usec % 1000));
    }
}

// Writes a built line (of kTextRoom at most, in a buffer of SIP_LOG_LINE_MAX);
// kKeep, or the descriptor that failed.
int emit(int fd, int method, char* line, size_t used)
{
    if (fd == kClosed)
        return kKeep;
    if (method == SIP_LOG_METHOD_STDOUT)
    {
        memcpy(line + used, kReset, sizeof(kReset) - 1);
        used += sizeof(kReset) - 1;
        return writeAll(fd, line, used) ? kKeep : fd;
    }
    if (method == SIP_LOG_METHOD_TRACE || fd == kTraceTarget)
    {
        uCTraceHelper::getInstance().TraceConstString(chConstStringT<char>(line, static_cast<int>(used)));
        return kKeep;
    }
    return writeAll(fd, line, used) ? kKeep : fd;
}

// Writes the count of a line's repeats and starts it again.
int summarise(RecentLine& r, int fd, int method)
{
    char line[SIP_LOG_LINE_MAX];
    line[0] = 0;
    textOut out(line, static_cast<int>(kTextRoom));
    addPrefix(out, method, r.module, r.level);
    size_t length = r.body.size();
    while (length > 0 && (r.body[length - 1] == '\n' || r.body[length - 1] == '\r'))
        --length;
    out.add("%.*s \u2026 repeated %lld times\n", static_cast<int>(length), r.body.c_str(), r.repeats);
    r.repeats = 0;
    return emit(fd, method, line, out.length());
}

// Whether a line may be counted: one with nothing but a line number in
// brackets (the blank lines around a printed message) is always written.
bool countable(const char* body, size_t length)
{
    size_t i = 0;
    if (i < length && body[i] == '[')
    {
        while (i < length && body[i] != ']')
            ++i;
        ++i;
    }
    for (; i < length; ++i)
        if (!isspace(static_cast<unsigned char>(body[i])))
            return true;
    return false;
}

// Whether the line repeats the one before and is only counted; the caller
// holds the repeats' lock. Another line first has the count of the one
// before written.
bool counted(int module, int level, const char* body, size_t length, int64_t now, int fd, int method,
             int& failed)
{
    RecentLine& r = repeats().last;
    if (r.module == module && r.level == level && r.body.size() == length &&
        memcmp(r.body.data(), body, length) == 0 && countable(body, length))
    {
        r.lastMs = now;
        if (r.repeats++ == 0)
            r.firstRepeatMs = now;
        if (now - r.firstRepeatMs >= kIntervalMs)
            if (const int rc = summarise(r, fd, method); rc != kKeep)
                failed = rc;
        return true;
    }
    if (r.repeats > 0)
        if (const int rc = summarise(r, fd, method); rc != kKeep)
            failed = rc;
    r.module = module;
    r.level = level;
    r.body.assign(body, length);
    r.repeats = 0;
    r.lastMs = now;
    return false;
}

int writeLine(int module, int level, const char* format, va_list args)
{
    LogState& s = state();
    std::shared_lock<std::shared_mutex> lock(s.target);
    const int fd = s.fd.load();
    if (fd == kClosed)
        return s.method.load() == SIP_LOG_METHOD_FILE ? kKeep : kClosed;
    const int method = s.method.load();
    char line[SIP_LOG_LINE_MAX];
    line[0] = 0;
    textOut out(line, static_cast<int>(kTextRoom));
    addPrefix(out, method, module, level);
    const size_t bodyStart = out.length();
    out.addV(format, args);
    const size_t used = out.length();
    std::lock_guard<std::mutex> guard(repeats().lock);
    const int64_t now = nowMs();
    RecentLine& last = repeats().last;
    int failed = last.repeats > 0 && now - last.lastMs >= kQuietMs ? summarise(last, fd, method) : kKeep;
    if (counted(module, level, line + bodyStart, used - bodyStart, now, fd, method, failed))
        return failed;
    const int rc = emit(fd, method, line, used);
    return rc != kKeep ? rc : failed;
}
} // namespace
