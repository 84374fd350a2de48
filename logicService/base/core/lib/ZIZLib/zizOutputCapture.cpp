#include "zizOutputCapture.h"

#include "zizTlsObject.h"
#include "zizTrace.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<bool>& hookFlag()
{
    static std::atomic<bool> s_bHookPrintf(
        []
        {
            const char* lpszPreload = getenv("LD_PRELOAD");
            return lpszPreload != nullptr && lpszPreload[0] != 0;
        }());
    return s_bHookPrintf;
}

std::atomic<FdBitmap*> s_pObj_objBitMap(nullptr);
int s_eSta_objBitMap = 0;

// A thread's unfinished captured line.
struct captureLine
{
    chReferenceStringT<char> strText;
};

// Hands captured text on only while the trace writes somewhere.
void captureText(const char* lpszText, int nLength, bool bFlushAtEnd)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (trace.GetOutputMethod() != TRACE_METHOD_NULL)
        bufferPrintfString(chConstStringT<char>(lpszText, lpszText + nLength), trace, bFlushAtEnd);
}

bool isStdout(FILE* pStream)
{
    return pStream == stdout;
}
} // namespace

bool zizIsHookPrintf()
{
    return hookFlag().load(std::memory_order_relaxed);
}

void zizEnableHookPrintf()
{
    hookFlag().store(true, std::memory_order_relaxed);
}

// ------------------------------------------------------------------ bitmap

FdBitmap::FdBitmap() : m_pBits(nullptr), m_nBytes(0)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        zizOutputWarningString("getrlimit fail : %s", strerror(errno));
        zizAbort();
    }
    const rlim_t nFiles =
        limit.rlim_cur == RLIM_INFINITY ? (rlim_t)1 << 20 : std::min<rlim_t>(limit.rlim_cur, 1 << 24);
    m_nBytes = (int)(nFiles / 8 + 1);
    m_pBits = new unsigned char[(size_t)m_nBytes]();
}

FdBitmap::~FdBitmap()
{
    delete[] m_pBits;
}

bool FdBitmap::setBit(int fd, bool bOn)
{
    if (fd < 0 || fd / 8 >= m_nBytes)
        return false;
    std::atomic_ref<unsigned char> byte(m_pBits[fd / 8]);
    if (bOn)
        byte.fetch_or((unsigned char)(1u << (fd % 8)), std::memory_order_relaxed);
    else
        byte.fetch_and((unsigned char)~(1u << (fd % 8)), std::memory_order_relaxed);
    return true;
}

bool FdBitmap::testBit(int fd) const
{
    if (fd < 0 || fd / 8 >= m_nBytes)
        return false;
    return (std::atomic_ref<unsigned char>(m_pBits[fd / 8]).load(std::memory_order_relaxed) >> (fd % 8)) & 1;
}

FdBitmap& getFdBitmap()
{
    return *chSingletonInstance(s_pObj_objBitMap, s_eSta_objBitMap, "FdBitmap objBitMap",
                                []
                                {
                                    static FdBitmap s_objBitMap;
                                    return &s_objBitMap;
                                });
}

bool setFdHook(int fd, bool bOn)
{
    if (!zizIsHookPrintf())
        return false;
    if (!bOn && s_pObj_objBitMap.load(std::memory_order_acquire) == nullptr)
        return false;
    return getFdBitmap().setBit(fd, bOn);
}

bool isHookedFd(int fd)
{
    FdBitmap* pBitmap = s_pObj_objBitMap.load(std::memory_order_acquire);
    return pBitmap != nullptr && pBitmap->testBit(fd);
}

// ---------------------------------------------------------- line assembly

void bufferPrintfString(const chConstStringT<char>& strText, uCTraceHelper&, bool bFlushAtEnd)
{
    chReferenceStringT<char>& strLine = getTlsObject<captureLine>().strText;
    const char* p = strText.c_ptr();
    const char* const pEnd = p + strText.length();
    const char* pRun = p; // start of the characters not yet appended
    auto appendRun = [&](const char* pStop)
    {
        if (pStop > pRun)
            strLine.append(pRun, (int)(pStop - pRun));
    };
    while (p < pEnd)
    {
        const char c = *p;
        if (c == '\r')
        {
            appendRun(p);
            pRun = ++p;
        }
        else if (c == 27 && p + 1 < pEnd && p[1] == '[')
        {
            appendRun(p);
            const char* pM = (const char*)memchr(p + 2, 'm', (size_t)(pEnd - p - 2));
            p = pM ? pM + 1 : p + 2;
            pRun = p;
        }
        else if (c == '\n')
        {
            appendRun(p);
            if (!strLine.empty())
            {
                flushTraceString(strLine);
                strLine.Clear();
            }
            pRun = ++p;
        }
        else
        {
            ++p;
        }
    }
    appendRun(pEnd);
    if (bFlushAtEnd && !strLine.empty())
    {
        flushTraceString(strLine);
        strLine.Clear();
    }
}

// ----------------------------------------------------- descriptor capture

namespace
{
class outputCapture
{
public:
    bool start(bool bStderr);
    void stop();

private:
    void run();

    std::mutex m_mtx;
    std::thread m_thread;
    int m_fdRead = -1;
    int m_fdWake = -1;
    int m_fdSavedOut = -1;
    int m_fdSavedErr = -1;
    int m_fdOldLog = -1;
};

outputCapture& theCapture()
{
    static outputCapture s_capture;
    return s_capture;
}

bool outputCapture::start(bool bStderr)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_fdRead >= 0)
        return false;
    int aPipe[2];
    if (pipe2(aPipe, O_CLOEXEC) != 0)
        return false;
    m_fdWake = eventfd(0, EFD_CLOEXEC);
    if (m_fdWake < 0)
    {
        close(aPipe[0]);
        close(aPipe[1]);
        return false;
    }
    fflush(stdout);
    m_fdSavedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(aPipe[1], STDOUT_FILENO);
    if (bStderr)
    {
        fflush(stderr);
        // The trace's own echo keeps going to the real standard error.
        m_fdSavedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        m_fdOldLog = traceSetSystemLogFd(m_fdSavedErr);
        if (m_fdOldLog != STDERR_FILENO)
        {
            // The system log was sent elsewhere already: leave it there.
            traceSetSystemLogFd(m_fdOldLog);
            m_fdOldLog = -1;
        }
        dup2(aPipe[1], STDERR_FILENO);
    }
    close(aPipe[1]);
    m_fdRead = aPipe[0];
    m_thread = std::thread([this] { run(); });
    return true;
}

void outputCapture::stop()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_fdRead < 0)
        return;
    fflush(stdout);
    if (m_fdSavedOut >= 0)
        dup2(m_fdSavedOut, STDOUT_FILENO);
    if (m_fdSavedErr >= 0)
    {
        fflush(stderr);
        dup2(m_fdSavedErr, STDERR_FILENO);
        if (m_fdOldLog >= 0)
            traceSetSystemLogFd(m_fdOldLog);
    }
    const uint64_t nOne = 1;
    ssize_t nIgnored = write(m_fdWake, &nOne, sizeof(nOne));
    (void)nIgnored;
    m_thread.join();
    for (int* pFd : {&m_fdRead, &m_fdWake, &m_fdSavedOut, &m_fdSavedErr})
    {
        if (*pFd >= 0)
            close(*pFd);
        *pFd = -1;
    }
}

void outputCapture::run()
{
    char aBuffer[4096];
    bool bStopping = false;
    for (;;)
    {
        pollfd aPoll[2] = {{m_fdRead, POLLIN, 0}, {m_fdWake, POLLIN, 0}};
        // Once stopping, only what is already in the pipe is read.
        const int nReady = poll(aPoll, bStopping ? 1 : 2, bStopping ? 0 : -1);
        if (nReady < 0 && errno == EINTR)
            continue;
        if (!bStopping && (aPoll[1].revents & POLLIN))
            bStopping = true;
        if (aPoll[0].revents & (POLLIN | POLLHUP))
        {
            const ssize_t n = read(m_fdRead, aBuffer, sizeof(aBuffer));
            if (n > 0)
            {
                captureText(aBuffer, (int)n, false);
                continue;
            }
            if (n == 0 || errno != EINTR)
                break;
            continue;
        }
        if (bStopping || nReady < 0)
            break;
    }
    // A last line without newline is traced as it is.
    captureText("", 0, true);
}
} // namespace

bool zizStartOutputCapture(bool bStderr)
{
    return theCapture().start(bStderr);
}

void zizStopOutputCapture()
{
    theCapture().stop();
}

// ------------------------------------------------------------------- hooks

int hook_connect(int fd, const struct sockaddr* pAddress, socklen_t nLength)
{
    if (nLength == 10 && pAddress && memcmp((const char*)pAddress + 2, "/dev/log", 8) == 0 &&
        setFdHook(fd, true))
        return 0;
    return connect(fd, pAddress, nLength);
}

int hook_close(int fd)
{
    setFdHook(fd, false);
    return close(fd);
}

ssize_t hook_write(int fd, const void* pData, size_t nCount)
{
    if (!isHookedFd(fd))
        return write(fd, pData, nCount);
    captureText((const char*)pData, (int)std::min<size_t>(nCount, INT32_MAX), true);
    return (ssize_t)nCount;
}

int hook_putchar(int c)
{
    if (!zizIsHookPrintf())
        return putchar(c);
    const char ch = (char)c;
    captureText(&ch, 1, false);
    return 0;
}

namespace
{
int captureFormatted(const char* lpszFormat, va_list args)
{
    chReferenceStringT<char> strText;
    strText.FormatV(lpszFormat, args);
    captureText(strText.c_str(), strText.length(), false);
    return 0;
}
} // namespace

int hook_printf(const char* lpszFormat, ...)
{
    if (!lpszFormat || !lpszFormat[0])
        return 0;
    va_list args;
    va_start(args, lpszFormat);
    const int nResult = zizIsHookPrintf() ? captureFormatted(lpszFormat, args) : vprintf(lpszFormat, args);
    va_end(args);
    return nResult;
}

int hook_fprintf(FILE* pStream, const char* lpszFormat, ...)
{
    if (!lpszFormat || !lpszFormat[0])
        return 0;
    va_list args;
    va_start(args, lpszFormat);
    const int nResult = isStdout(pStream) && zizIsHookPrintf() ? captureFormatted(lpszFormat, args)
                                                               : vfprintf(pStream, lpszFormat, args);
    va_end(args);
    return nResult;
}

size_t hook_fwrite(const void* pData, size_t nSize, size_t nCount, FILE* pStream)
{
    if (!(isStdout(pStream) && zizIsHookPrintf()))
        return fwrite(pData, nSize, nCount, pStream);
    captureText((const char*)pData, (int)std::min<size_t>(nSize * nCount, INT32_MAX), true);
    return nCount;
}

int hook_fputs(const char* lpszText, FILE* pStream)
{
    if (!(isStdout(pStream) && zizIsHookPrintf()))
        return fputs(lpszText, pStream);
    captureText(lpszText, (int)strlen(lpszText), true);
    return 0;
}

int hook_fflush(FILE* pStream)
{
    if (isStdout(pStream) && zizIsHookPrintf())
        return 0;
    return fflush(pStream);
}

int hook_puts(const char* lpszText)
{
    if (!lpszText || !lpszText[0])
        return 0;
    if (!zizIsHookPrintf())
        return puts(lpszText);
    captureText(lpszText, (int)strlen(lpszText), true);
    return 0;
}
