// Crash reports: the handlers, the pending mark and the upload.
#include "LogicCrashReport.h"

#include "curllib/curl_library.h"
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <typeinfo>

#include "LogicCapture.h"
#include "LogicDiagnose.h"
#include "ZIZRegistryApi.h"
#include "_chAdapter.h"

const crashSignalName g_aCrashSignals[6] = {
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGSEGV, "SIGSEGV"}, {SIGTRAP, "SIGTRAP"},
};

namespace
{
constexpr off_t kCrashFileLimit = 0x40000; // 262,144 bytes
constexpr int kStackDepth = 32;
constexpr int kCaptureWaitMs = 2000;
constexpr long kUploadTimeoutSeconds = 30;
const char kBoundary[] = "_YJAYgDL082HLBJkC1laRbpjU5PlLgeJh_";

// Fixed before any crash: a handler must not allocate.
char s_szCrashPath[PATH_MAX];
char s_szPendingPath[PATH_MAX];
std::atomic<long> s_nGmtOffset{0};
// The thread that writes the report (0: none yet).
std::atomic<long> s_idCrashThread{0};
volatile sig_atomic_t bHaseProcessUncaughtException = 0;

// Text built without allocation, for the handlers.
class fixedText
{
public:
    fixedText& add(const char* lpsz)
    {
        while (lpsz != nullptr && *lpsz != 0 && m_n + 1 < sizeof(m_sz))
            m_sz[m_n++] = *lpsz++;
        m_sz[m_n] = 0;
        return *this;
    }
    fixedText& addNumber(long n, int nMinDigits = 1)
    {
        char szDigits[24];
        int i = 0;
        const bool bNegative = n < 0;
        unsigned long u = bNegative ? 0UL - (unsigned long)n : (unsigned long)n;
        do
        {
            szDigits[i++] = (char)('0' + u % 10);
            u /= 10;
        } while (u != 0 && i < (int)sizeof(szDigits));
        while (i < nMinDigits && i < (int)sizeof(szDigits))
            szDigits[i++] = '0';
        if (bNegative)
            add("-");
        while (i > 0)
        {
            const char sz[2] = {szDigits[--i], 0};
            add(sz);
        }
        return *this;
    }
    const char* c_str() const { return m_sz; }
    size_t length() const { return m_n; }

private:
    char m_sz[512] = {};
    size_t m_n = 0;
};

void writeAll(int fd, const char* pData, size_t nLength)
{
    while (nLength > 0)
    {
        const ssize_t n = write(fd, pData, nLength);
        if (n <= 0)
            return;
        pData += n;
        nLength -= (size_t)n;
    }
}

// A report line to the crash file and to standard output.
void reportLine(int fd, const char* lpszLine)
{
    writeAll(fd, lpszLine, strlen(lpszLine));
    writeAll(fd, "\n", 1);
    writeAll(STDOUT_FILENO, lpszLine, strlen(lpszLine));
    writeAll(STDOUT_FILENO, "\n", 1);
}

// "yyyy-MM-dd HH:mm:ss" of a local time from the offset fixed at start
// (days to civil date after H. Hinnant), with no locale or time-zone call.
void formatLocalTime(fixedText& text, time_t tNow, const char* lpszDateTimeGap, const char* lpszTimeSeparator)
{
    long long nLocal = (long long)tNow + s_nGmtOffset.load();
    long long nDays = nLocal >= 0 ? nLocal / 86400 : (nLocal - 86399) / 86400;
    long nSeconds = (long)(nLocal - nDays * 86400);
    nDays += 719468;
    const long long nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const long nDayOfEra = (long)(nDays - nEra * 146097);
    const long nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const long nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const long nMonthIndex = (5 * nDayOfYear + 2) / 153;
    const long nDay = nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1;
    const long nMonth = nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9;
    const long nYear = (long)(nYearOfEra + nEra * 400) + (nMonth <= 2 ? 1 : 0);
    text.addNumber(nYear, 4).add("-").addNumber(nMonth, 2).add("-").addNumber(nDay, 2).add(lpszDateTimeGap);
    text.addNumber(nSeconds / 3600, 2).add(lpszTimeSeparator).addNumber(nSeconds / 60 % 60, 2);
    text.add(lpszTimeSeparator).addNumber(nSeconds % 60, 2);
}

void writeTimeStamp(int fd)
{
    fixedText text;
    formatLocalTime(text, time(nullptr), " ", ":");
    reportLine(fd, text.c_str());
}

void writeStack(int fd)
{
    void* aFrames[kStackDepth];
    const int nFrames = backtrace(aFrames, kStackDepth);
    backtrace_symbols_fd(aFrames, nFrames, fd);
    backtrace_symbols_fd(aFrames, nFrames, STDOUT_FILENO);
}

void markPending()
{
    const int fd = open(s_szPendingPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

// Hands the captured output back and lets the capture thread write what is
// left, for a bounded time.
void releaseCapture()
{
    notifyPipeThreadToExit();
    restoreStdOut();
    waitCaptureFinished(kCaptureWaitMs);
}

// Ends the process by the signal's default action.
[[noreturn]] void dieBy(int nSignal)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(nSignal);
    // A signal that cannot end the process (it was ignored before): abort.
    action.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &action, nullptr);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    abort();
}

// True when this thread is to write the report. A second crash on the same
// thread, or any crash after the report, ends the process at once; a crash
// on another thread waits for the first report to end the process.
bool claimReport(int nSignal)
{
    const long idSelf = (long)syscall(SYS_gettid);
    long idExpected = 0;
    if (s_idCrashThread.compare_exchange_strong(idExpected, idSelf))
        return true;
    if (idExpected == idSelf || bHaseProcessUncaughtException)
        dieBy(nSignal);
    for (int i = 0; i < 10 * kCaptureWaitMs && !bHaseProcessUncaughtException; ++i)
    {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    dieBy(nSignal);
}

const char* signalName(int nSignal)
{
    for (const auto& entry : g_aCrashSignals)
    {
        if (entry.nSignal == nSignal)
            return entry.lpszName;
    }
    return "UNKNOWN";
}

std::string registryText(const char* lpszKey)
{
    char szValue[2048];
    zizGetRegistryString(kDiagnoseDocument, kSyslogSection, lpszKey, szValue, sizeof(szValue), "");
    return szValue;
}

bool isHttpsUrl(const std::string& strUrl)
{
    return strUrl.size() > 8 && strncasecmp(strUrl.c_str(), "https://", 8) == 0;
}

// The multipart body, streamed: preamble, the file, the closing boundary.
struct uploadBody
{
    std::string strPreamble;
    FILE* pFile = nullptr;         // the archive, streamed...
    const char* pBytes = nullptr;  // ...or bytes in memory
    size_t nBytes = 0;
    std::string strEpilogue;
    int nStage = 0;
    size_t nOffset = 0;
};

size_t readUploadBody(char* pBuffer, size_t nSize, size_t nCount, void* pUser)
{
    uploadBody* pBody = static_cast<uploadBody*>(pUser);
    const size_t nRoom = nSize * nCount;
    while (pBody->nStage < 3)
    {
        if (pBody->nStage == 1 && pBody->pFile == nullptr)
        {
            const size_t n = std::min(nRoom, pBody->nBytes - pBody->nOffset);
            memcpy(pBuffer, pBody->pBytes + pBody->nOffset, n);
            pBody->nOffset += n;
            if (n > 0)
                return n;
            pBody->nStage = 2;
            pBody->nOffset = 0;
            continue;
        }
        if (pBody->nStage == 1)
        {
            const size_t n = fread(pBuffer, 1, nRoom, pBody->pFile);
            if (n > 0)
                return n;
            if (ferror(pBody->pFile))
                return CURL_READFUNC_ABORT;
            pBody->nStage = 2;
            pBody->nOffset = 0;
            continue;
        }
        const std::string& strText = pBody->nStage == 0 ? pBody->strPreamble : pBody->strEpilogue;
        if (pBody->nOffset < strText.size())
        {
            const size_t n = std::min(nRoom, strText.size() - pBody->nOffset);
            memcpy(pBuffer, strText.data() + pBody->nOffset, n);
            pBody->nOffset += n;
            return n;
        }
        ++pBody->nStage;
        pBody->nOffset = 0;
    }
    return 0;
}

// A write to a peer that has gone raises SIGPIPE on the writing thread, and
// curl leaves it alone when told to use no signals: blocked here for the
// transfer, and one that came meanwhile is taken before unblocking.
class sigpipeBlock
{
public:
    sigpipeBlock()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~sigpipeBlock()
    {
        const timespec zero{0, 0};
        while (sigtimedwait(&m_set, nullptr, &zero) > 0)
        {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_set;
    sigset_t m_old;
};

size_t dropResponse(char*, size_t nSize, size_t nCount, void*)
{
    return nSize * nCount;
}
} // namespace

int createCrashFile()
{
    if (s_szCrashPath[0] == 0)
        return -1;
    struct stat st;
    const bool bTooLarge = stat(s_szCrashPath, &st) == 0 && st.st_size > kCrashFileLimit;
    return open(s_szCrashPath, O_WRONLY | O_CREAT | O_CLOEXEC | (bTooLarge ? O_TRUNC : O_APPEND), 0600);
}

std::string getTimeStamp()
{
    time_t tNow = time(nullptr);
    struct tm tmLocal;
    localtime_r(&tNow, &tmLocal);
    char szText[32];
    strftime(szText, sizeof(szText), "%Y-%m-%d %H:%M:%S", &tmLocal);
    return szText;
}

std::string getServerAddress()
{
    return registryText("strServerName");
}

bool InitCrashReport()
{
    const std::string strFolder = getDiagnoseInfoPath();
    if (strFolder.empty() || strFolder.size() + 20 >= sizeof(s_szCrashPath))
        return false;
    snprintf(s_szCrashPath, sizeof(s_szCrashPath), "%s/crash.log", strFolder.c_str());
    snprintf(s_szPendingPath, sizeof(s_szPendingPath), "%s/crash.pending", strFolder.c_str());
    time_t tNow = time(nullptr);
    struct tm tmLocal;
    localtime_r(&tNow, &tmLocal);
    s_nGmtOffset.store(tmLocal.tm_gmtoff);
    // The first backtrace loads the unwinder, which allocates: not in a handler.
    void* aFrames[2];
    backtrace(aFrames, 2);

    std::set_terminate(&myUncaughtExceptionHandler);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = &signalHandler;
    sigemptyset(&action.sa_mask);
    for (const auto& entry : g_aCrashSignals)
        sigaction(entry.nSignal, &action, nullptr);
    return true;
}

void signalHandler(int nSignal)
{
    claimReport(nSignal);
    const long idThread = (long)syscall(SYS_gettid);
    fixedText head;
    head.add("\nCrash report: thread:").addNumber(idThread).add("\n");
    writeAll(STDOUT_FILENO, head.c_str(), head.length());
    const int fd = createCrashFile();
    if (fd >= 0)
    {
        markPending();
        writeTimeStamp(fd);
        fixedText line;
        line.add("sig:").addNumber(nSignal).add(" ").add(signalName(nSignal)).add(" thread:").addNumber(idThread);
        reportLine(fd, line.c_str());
        writeStack(fd);
        close(fd);
    }
    releaseCapture();
    bHaseProcessUncaughtException = 1;
    dieBy(nSignal);
}

void myUncaughtExceptionHandler()
{
    claimReport(SIGABRT);
    std::string strReason = "unknown";
    std::string strName = "unknown";
    if (std::exception_ptr pException = std::current_exception())
    {
        try
        {
            std::rethrow_exception(pException);
        }
        catch (const std::exception& e)
        {
            strReason = e.what();
            int nStatus = 0;
            char* pName = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &nStatus);
            strName = nStatus == 0 && pName != nullptr ? pName : typeid(e).name();
            free(pName);
        }
        catch (...)
        {
        }
    }
    else
    {
        strReason = "terminate without an exception";
    }
    fflush(stdout);
    writeAll(STDOUT_FILENO, "\nCrash report:\n", 15);
    const int fd = createCrashFile();
    if (fd >= 0)
    {
        markPending();
        writeTimeStamp(fd);
        const std::string strText = "Exception reason\xEF\xBC\x9A" + strReason + "\nException name\xEF\xBC\x9A" +
                                    strName + "\nException stack\xEF\xBC\x9A";
        reportLine(fd, strText.c_str());
        writeStack(fd);
        close(fd);
    }
    releaseCapture();
    bHaseProcessUncaughtException = 1;
    dieBy(SIGABRT);
}

bool takePendingCrashReport()
{
    const std::string strFolder = getDiagnoseInfoPath();
    if (strFolder.empty())
        return false;
    const std::string strPending = strFolder + "/crash.pending";
    if (unlink(strPending.c_str()) != 0)
        return false;
    zizSetRegistryInt(kDiagnoseDocument, kSyslogSection, "existCrashForReport", 1);
    return true;
}

crashUploadResult uploadTakenCrashReport(const std::string& strCaFile)
{
    if (zizGetRegistryInt(kDiagnoseDocument, kSyslogSection, "bCrashUploadConsent", 0) != 1)
        return crashUploadResult::notUploaded;
    return postCrashReport(getServerAddress(), strCaFile);
}

crashUploadResult processPendingCrashReport(const std::string& strCaFile)
{
    if (!takePendingCrashReport())
        return crashUploadResult::noPendingReport;
    return uploadTakenCrashReport(strCaFile);
}

crashUploadResult postCrashReport(const std::string& strServer, const std::string& strCaFile)
{
    if (!isHttpsUrl(strServer))
        return crashUploadResult::notUploaded;
    time_t tNow = time(nullptr);
    struct tm tmLocal;
    localtime_r(&tNow, &tmLocal);
    char szTime[32];
    strftime(szTime, sizeof(szTime), "%Y-%m-%d_%H-%M-%S", &tmLocal);
    const std::string strFileName =
        std::string(sockGetLocalIPAddress(chConstStringT<char>("")).c_str()) + "_" + szTime + "_log.zip";
    const std::string strArchive = generateReports();
    if (strArchive.empty())
        return crashUploadResult::notUploaded;
    return postfile(strArchive, strFileName, strServer, strCaFile);
}

namespace
{
// The multipart POST of one file part; the caller has checked the server.
crashUploadResult postUpload(uploadBody& body, size_t nPartBytes, const std::string& strFileName,
                             const std::string& strServer, const std::string& strCaFile)
{
    body.strPreamble = std::string("--") + kBoundary +
                       "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + strFileName +
                       "\"\r\n\r\n";
    body.strEpilogue = std::string("\r\n--") + kBoundary + "--\r\n";
    const curl_off_t nTotal = (curl_off_t)(body.strPreamble.size() + nPartBytes + body.strEpilogue.size());
    // libcurl is opened with the first upload.
    const curllib::CurlLibrary* curl = curllib::Curl();
    if (curl == nullptr)
    {
        printf("crash report not uploaded: %s\n", curllib::CurlLibraryError().c_str());
        return crashUploadResult::uploadFailed;
    }
    CURL* pCurl = curl->easy_init();
    if (pCurl == nullptr)
        return crashUploadResult::uploadFailed;
    curl_slist* pHeaders = nullptr;
    pHeaders = curl->slist_append(
        pHeaders, (std::string("Content-Type: multipart/form-data; boundary=") + kBoundary).c_str());
    pHeaders = curl->slist_append(pHeaders, "Expect:");
    curl->easy_setopt(pCurl, CURLOPT_URL, strServer.c_str());
    curl->easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "https");
    curl->easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl->easy_setopt(pCurl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
    if (!strCaFile.empty())
        curl->easy_setopt(pCurl, CURLOPT_CAINFO, strCaFile.c_str());
    curl->easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(pCurl, CURLOPT_TIMEOUT, kUploadTimeoutSeconds);
    curl->easy_setopt(pCurl, CURLOPT_POST, 1L);
    curl->easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    curl->easy_setopt(pCurl, CURLOPT_READFUNCTION, &readUploadBody);
    curl->easy_setopt(pCurl, CURLOPT_READDATA, &body);
    curl->easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, nTotal);
    curl->easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &dropResponse);
    crashUploadResult result = crashUploadResult::uploadFailed;
    {
        sigpipeBlock noSigpipe;
        long nStatus = 0;
        if (curl->easy_perform(pCurl) == CURLE_OK &&
            curl->easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &nStatus) == CURLE_OK && nStatus >= 200 &&
            nStatus < 300)
            result = crashUploadResult::uploaded;
    }
    curl->slist_free_all(pHeaders);
    curl->easy_cleanup(pCurl);
    return result;
}

bool isSafeFileName(const std::string& strFileName)
{
    return strFileName.find_first_of("\"\r\n") == std::string::npos;
}
} // namespace

crashUploadResult postfile(const std::string& strArchivePath, const std::string& strFileName,
                           const std::string& strServer, const std::string& strCaFile)
{
    if (!isHttpsUrl(strServer) || !isSafeFileName(strFileName))
        return crashUploadResult::notUploaded;
    uploadBody body;
    body.pFile = fopen(strArchivePath.c_str(), "rb");
    if (body.pFile == nullptr)
        return crashUploadResult::notUploaded;
    struct stat st;
    crashUploadResult result = crashUploadResult::notUploaded;
    if (fstat(fileno(body.pFile), &st) == 0)
        result = postUpload(body, (size_t)st.st_size, strFileName, strServer, strCaFile);
    fclose(body.pFile);
    return result;
}

crashUploadResult postData(const char* pBytes, unsigned long nLength, const std::string& strFileName,
                           const std::string& strServer, const std::string& strCaFile)
{
    if ((pBytes == nullptr && nLength != 0) || !isHttpsUrl(strServer) || !isSafeFileName(strFileName))
        return crashUploadResult::notUploaded;
    uploadBody body;
    body.pBytes = pBytes;
    body.nBytes = nLength;
    return postUpload(body, nLength, strFileName, strServer, strCaFile);
}

bool isExistCrashForReport()
{
    return zizGetRegistryInt(kDiagnoseDocument, kSyslogSection, "existCrashForReport", 0) != 0;
}

bool disposeCrashReports()
{
    zizSetRegistryInt(kDiagnoseDocument, kSyslogSection, "existCrashForReport", 0);
    return zizGetRegistryInt(kDiagnoseDocument, kSyslogSection, "existCrashForReport", 1) == 0;
}
