#include "_chMisc.h"
#include "_chAlloc.h"
#include "zizReport.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/select.h>
#include <unistd.h>

namespace
{
std::atomic<chTick (*)()> s_pfnTickSource(nullptr);
}

void chTimer::SetTickSourceForTest(chTick (*pfnTickSource)())
{
    s_pfnTickSource.store(pfnTickSource);
}

chTick chTimer::GetTickFromBoot()
{
    chTick (*pfn)() = s_pfnTickSource.load(std::memory_order_relaxed);
    return pfn ? pfn() : iTimer::GetTickFromBoot();
}

uint64_t chTimer::GetTimeFromBoot_ms()
{
    chTick (*pfn)() = s_pfnTickSource.load(std::memory_order_relaxed);
    if (!pfn)
        return iTimer::GetTimeFromBoot_ms();
    chTick tick = pfn();
    return (uint64_t)tick.m_nSeconds * 1000ULL + (uint64_t)(tick.m_nMicroseconds / 1000);
}

uint64_t zizGetTickCount()
{
    return chTimer::GetTimeFromBoot_ms();
}

int64_t zizGetCPUTickCount()
{
    return 0;
}

chTimeout::chTimeout(int nMilliseconds) : m_tickDeadline(0, 0)
{
    setTimeout(nMilliseconds);
}

void chTimeout::setTimeout(int nMilliseconds)
{
    if (nMilliseconds == -1)
    {
        m_tickDeadline.m_nSeconds = -1;
        m_tickDeadline.m_nMicroseconds = -1;
        return;
    }
    // Split into seconds first, so that every int of milliseconds fits.
    m_tickDeadline = chTimer::GetTickFromBoot() + chTick(nMilliseconds / 1000, nMilliseconds % 1000 * 1000);
}

int chTimeout::GetLeftMillisecond() const
{
    if (isInfinite())
        return -1;
    chTick left = m_tickDeadline - chTimer::GetTickFromBoot();
    if (left.m_nSeconds < 0)
        return 0;
    return left.m_nSeconds * 1000 + left.m_nMicroseconds / 1000;
}

bool chTimeout::IsTimeout() const
{
    if (isInfinite())
        return false;
    return !(m_tickDeadline > chTimer::GetTickFromBoot());
}

chTickTimer::chTickTimer() : m_tickStart(chTimer::GetTickFromBoot()) {}

unsigned int chTickTimer::GetMicrosecond() const
{
    chTick elapsed = chTimer::GetTickFromBoot() - m_tickStart;
    return (unsigned int)elapsed.m_nSeconds * 1000000U + (unsigned int)elapsed.m_nMicroseconds;
}

unsigned int chTickTimer::ResetTickTimer()
{
    unsigned int nElapsed = GetMicrosecond();
    m_tickStart = chTimer::GetTickFromBoot();
    return nElapsed;
}

void zizSleep(int nMilliseconds)
{
    if (nMilliseconds <= 0)
        return;
    timespec ts{nMilliseconds / 1000, (long)(nMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

int zizDelay(int nMilliseconds)
{
    timeval tv{nMilliseconds / 1000, (suseconds_t)(nMilliseconds % 1000) * 1000};
    return select(1024, nullptr, nullptr, nullptr, &tv);
}

void zizSwitchToThread()
{
    usleep(10);
}

// --- application root ---------------------------------------------------------

namespace
{
struct RootPath
{
    RootPath();
    chReferenceStringT<char> m_strRoot;
};

RootPath::RootPath()
{
    const char* lpszRoot = getenv("APP_ROOT");
    if (lpszRoot && lpszRoot[0] == '/')
    {
        m_strRoot = lpszRoot;
        return;
    }
    // Every file name is built on the root and must be absolute; a relative
    // setting would make each later file operation fail.
    if (lpszRoot && lpszRoot[0])
        zizOutputWarningString("APP_ROOT [%s] is not an absolute path; the documents folder is used.",
                               lpszRoot);
    m_strRoot = getAppDocumentsPath();
}
} // namespace

const chReferenceStringT<char>& appRootPath()
{
    static std::atomic<RootPath*> s_pObj_RootPath(nullptr);
    static int s_eSta_RootPath = 0;
    return chSingletonInstance(s_pObj_RootPath, s_eSta_RootPath, "RootPath s_RootPath",
                               []
                               {
                                   static RootPath s_RootPath;
                                   return &s_RootPath;
                               })
        ->m_strRoot;
}

chReferenceStringT<char> zizGetAppRootPath()
{
    return appRootPath();
}

namespace
{
// Where an exhausted pool writes its cell map: "<app root>/log".
const char* appLogFolder()
{
    static const std::string s_strFolder = std::string(appRootPath().c_str()) + "/log";
    return s_strFolder.c_str();
}

// The root is known here, not in the allocator below: install the hook once,
// before main runs.
[[maybe_unused]] const bool s_bPoolDumpFolderInstalled = (chSetPoolDumpFolder(&appLogFolder), true);
} // namespace

namespace
{
// A folder that only this user can use: a directory, owned by the user,
// with no rights for group or others.
bool isPrivateFolder(const char* lpszPath)
{
    struct stat st;
    return lpszPath != NULL && lpszPath[0] == '/' && stat(lpszPath, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
}
} // namespace

chReferenceStringT<char> getAppDocumentsPath()
{
    const char* lpszHome = getenv("HOME");
    if (!lpszHome || lpszHome[0] != '/')
    {
        passwd* pUser = getpwuid(getuid());
        lpszHome = pUser && pUser->pw_dir && pUser->pw_dir[0] == '/' ? pUser->pw_dir : NULL;
    }
    if (lpszHome == NULL)
    {
        // No home folder: the user's runtime folder, never a shared one such
        // as /tmp, where another user could plant the application's files.
        const char* lpszRuntime = getenv("XDG_RUNTIME_DIR");
        if (isPrivateFolder(lpszRuntime))
            lpszHome = lpszRuntime;
        else
            zizErrorMessage("_chMisc.cpp", __LINE__, "%s",
                            "no home folder and no private runtime folder for the application root");
    }
    chReferenceStringT<char> strPath(lpszHome);
    if (strPath.length() > 1 && strPath[strPath.length() - 1] == '/')
        strPath.ReverseDeleteLetters(1);
    strPath << chConstStringT<char>("/Documents");
    iLog("App Doc Path:%s", strPath.c_str());
    return strPath;
}
