// The output capture into rotating logs.
#include "LogicCapture.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "LogicDiagnose.h"

namespace
{
const char kClosingLine[] = "\npipe closed, exit.\n";

FILE* openLog(const std::string& strPath, bool bEmpty)
{
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (bEmpty ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, bEmpty ? "w+" : "ab+");
    if (f == nullptr)
        ::close(fd);
    return f;
}

long fileSize(const std::string& strPath, bool* pbExists)
{
    struct stat st;
    *pbExists = stat(strPath.c_str(), &st) == 0;
    return *pbExists ? (long)st.st_size : 0;
}
} // namespace

diagLogRotation::diagLogRotation(const std::string& strFolder, long nMaxFileBytes, int errFd)
    : m_strFolder(strFolder), m_nMaxFileBytes(nMaxFileBytes), m_errFd(errFd)
{
    // The first log that is missing or still has room for a chunk; the last
    // one when all are full.
    for (m_nIndex = 1; m_nIndex <= kMaxFiles; ++m_nIndex)
    {
        bool bExists = false;
        const long nSize = fileSize(logPath(m_nIndex), &bExists);
        if (!bExists || nSize + (long)kChunkBytes <= m_nMaxFileBytes)
        {
            m_nRunningSize = nSize;
            return;
        }
    }
    m_nIndex = kMaxFiles;
    bool bExists = false;
    m_nRunningSize = fileSize(logPath(m_nIndex), &bExists);
}

diagLogRotation::~diagLogRotation()
{
    close();
}

std::string diagLogRotation::logPath(int nIndex) const
{
    return m_strFolder + "/app_" + std::to_string(nIndex) + ".log";
}

void diagLogRotation::close()
{
    if (m_pFile != nullptr)
    {
        fflush(m_pFile);
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool diagLogRotation::prepare()
{
    if (m_nRunningSize + (long)kChunkBytes > m_nMaxFileBytes)
    {
        close();
        // The next log is appended to: what it holds already counts, and one
        // without room for a chunk is passed over (past the last, all rotate).
        do
        {
            ++m_nIndex;
            bool bExists = false;
            m_nRunningSize = m_nIndex <= kMaxFiles ? fileSize(logPath(m_nIndex), &bExists) : 0;
        } while (m_nIndex <= kMaxFiles && m_nRunningSize + (long)kChunkBytes > m_nMaxFileBytes);
        if (m_nIndex > kMaxFiles)
            m_nRunningSize = 0;
    }
    const std::string strPath = logPath(m_nIndex <= kMaxFiles ? m_nIndex : kMaxFiles);
    if (m_nIndex > kMaxFiles)
    {
        // The oldest log's text goes; the others move down by one and the
        // last one starts empty.
        const std::string strTemp = m_strFolder + "/app_temp.log";
        rename(logPath(1).c_str(), strTemp.c_str());
        for (int k = 1; k < kMaxFiles; ++k)
        {
            writeToStdError(m_errFd, "%s -> %s\n", logPath(k + 1).c_str(), logPath(k).c_str());
            rename(logPath(k + 1).c_str(), logPath(k).c_str());
        }
        m_nIndex = kMaxFiles;
        rename(strTemp.c_str(), strPath.c_str());
        close();
        m_pFile = openLog(strPath, true);
    }
    if (m_pFile == nullptr)
    {
        writeToStdError(m_errFd, "open file:%s\n", strPath.c_str());
        m_pFile = openLog(strPath, false);
        if (m_pFile == nullptr)
        {
            writeToStdError(m_errFd, "open file failed! %s\n", strerror(errno));
            return false;
        }
    }
    return true;
}

bool diagLogRotation::write(const char* pData, size_t nLength)
{
    if (!prepare())
        return false;
    fwrite(pData, 1, nLength, m_pFile);
    fflush(m_pFile);
    m_nRunningSize += (long)nLength;
    return true;
}

bool diagLogRotation::writeClosingLine()
{
    if (!prepare())
        return false;
    fwrite(kClosingLine, 1, sizeof(kClosingLine) - 1, m_pFile);
    return true;
}

void writeToStdError(int fd, const char* format, ...)
{
    if (fd < 0)
        return;
    char szBuffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(szBuffer, sizeof(szBuffer), format, args);
    va_end(args);
    if (n < 0)
        return;
    if (n >= (int)sizeof(szBuffer))
        n = (int)sizeof(szBuffer) - 1;
    ssize_t nIgnored = ::write(fd, szBuffer, (size_t)n);
    (void)nIgnored;
}

// --- the capture ------------------------------------------------------------

namespace
{
// Descriptors: -1 means closed or not saved. The crash path reads and
// changes them from a signal handler, hence atomics.
std::atomic<int> g_pipeFds[2] = {-1, -1};
std::atomic<int> g_orgStdout{-1};
std::atomic<int> g_orgStderror{-1};
std::atomic<bool> g_bCaptureRunning{false};
std::atomic<bool> g_bCaptureFinished{true};
pthread_t g_pipeThreadTid;
std::mutex s_controlLock; // start and stop
// Standard output is line-buffered into the pipe while captured; glibc
// takes a new mode for a stream in use only with a buffer of its own.
char s_aStdoutBuffer[BUFSIZ];

struct captureArgs
{
    std::string strFolder;
    long nMaxFileBytes;
    int readFd;
    int echoFd; // the thread's own copy of the former standard error
};

void* clientThread(void* pArg)
{
    captureArgs* pArgs = static_cast<captureArgs*>(pArg);
    std::vector<char> buffer(diagLogRotation::kChunkBytes);
    {
        diagLogRotation logs(pArgs->strFolder, pArgs->nMaxFileBytes, pArgs->echoFd);
        for (;;)
        {
            ssize_t n = read(pArgs->readFd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            chAutoLock<chCriticalSection> lock(&g_csLogs);
            if (n < 1)
            {
                writeToStdError(pArgs->echoFd, "read pipe error!\n");
                logs.writeClosingLine();
                break;
            }
            if (!logs.write(buffer.data(), (size_t)n))
                break;
            ssize_t nIgnored = ::write(pArgs->echoFd, buffer.data(), (size_t)n);
            (void)nIgnored;
        }
        chAutoLock<chCriticalSection> lock(&g_csLogs);
        logs.close();
    }
    // A log that cannot be opened ends the capture: the output goes back to
    // where it went before.
    restoreStdOut();
    notifyPipeThreadToExit();
    ::close(pArgs->readFd);
    ::close(pArgs->echoFd);
    delete pArgs;
    g_bCaptureFinished.store(true);
    return nullptr;
}

void closeAndForget(std::atomic<int>& fd)
{
    const int old = fd.exchange(-1);
    if (old >= 0)
        ::close(old);
}
} // namespace

void notifyPipeThreadToExit()
{
    closeAndForget(g_pipeFds[1]);
}

void restoreStdOut()
{
    const int out = g_orgStdout.exchange(-1);
    if (out >= 0)
    {
        dup2(out, STDOUT_FILENO);
        ::close(out);
    }
    const int err = g_orgStderror.exchange(-1);
    if (err >= 0)
    {
        dup2(err, STDERR_FILENO);
        ::close(err);
    }
}

void waitCaptureFinished(int nWaitMs)
{
    for (int i = 0; i < nWaitMs && !g_bCaptureFinished.load(); ++i)
    {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

bool startOutputCapture(const std::string& strFolder, long nMaxFileBytes)
{
    std::lock_guard<std::mutex> guard(s_controlLock);
    if (g_bCaptureRunning.load() || strFolder.empty())
        return false;
    int aFds[2];
    if (pipe2(aFds, O_CLOEXEC) != 0)
        return false;
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int echo = err >= 0 ? fcntl(err, F_DUPFD_CLOEXEC, 3) : -1;
    if (out < 0 || err < 0 || echo < 0)
    {
        for (int fd : {aFds[0], aFds[1], out, err, echo})
        {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    g_orgStdout.store(out);
    g_orgStderror.store(err);
    g_pipeFds[0].store(aFds[0]);
    g_pipeFds[1].store(aFds[1]);
    dup2(aFds[1], STDOUT_FILENO);
    dup2(aFds[1], STDERR_FILENO);
    setvbuf(stdout, s_aStdoutBuffer, _IOLBF, sizeof(s_aStdoutBuffer));
    g_bCaptureFinished.store(false);
    captureArgs* pArgs = new captureArgs{strFolder, nMaxFileBytes, aFds[0], echo};
    if (pthread_create(&g_pipeThreadTid, nullptr, &clientThread, pArgs) != 0)
    {
        delete pArgs;
        restoreStdOut();
        notifyPipeThreadToExit();
        ::close(aFds[0]);
        ::close(echo);
        g_pipeFds[0].store(-1);
        g_bCaptureFinished.store(true);
        return false;
    }
    g_bCaptureRunning.store(true);
    return true;
}

void stopOutputCapture()
{
    std::lock_guard<std::mutex> guard(s_controlLock);
    if (!g_bCaptureRunning.load())
        return;
    fflush(stdout);
    fflush(stderr);
    notifyPipeThreadToExit();
    restoreStdOut();
    pthread_join(g_pipeThreadTid, nullptr);
    g_pipeFds[0].store(-1);
    g_bCaptureRunning.store(false);
}

bool isOutputCaptureRunning()
{
    return g_bCaptureRunning.load();
}
