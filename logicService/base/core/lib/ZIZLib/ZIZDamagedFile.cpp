// Damaged data files: the kept copy, the notice queue and UTF-16 text.
#include "ZIZDamagedFile.h"

#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZDamagedFile";

struct noticeQueue
{
    std::mutex lock;
    std::vector<zizDamagedFileNotice> listNotice;
    std::function<void()> fnListener;
    // Files found damaged and left in place: each load finds them again,
    // but the user is told once.
    std::vector<std::string> listInPlace;
};

noticeQueue& queue()
{
    // Never destroyed: a notice may come from a thread that ends after main.
    static noticeQueue* const s_pQueue = new noticeQueue;
    return *s_pQueue;
}

// Copies all bytes into a new file that must not exist yet; a partial copy
// is removed.
bool copyToNewFile(int fdFrom, const char* lpszTo)
{
    const int fdTo = open(lpszTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fdTo < 0)
        return false;
    bool bOk = lseek(fdFrom, 0, SEEK_SET) == 0;
    char szBuffer[8192];
    while (bOk)
    {
        const ssize_t nRead = read(fdFrom, szBuffer, sizeof szBuffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
        {
            bOk = nRead == 0;
            break;
        }
        for (ssize_t nDone = 0; bOk && nDone < nRead;)
        {
            const ssize_t n = write(fdTo, szBuffer + nDone, (size_t)(nRead - nDone));
            if (n < 0 && errno == EINTR)
                continue;
            bOk = n > 0;
            nDone += n > 0 ? n : 0;
        }
    }
    if (fsync(fdTo) != 0)
        bOk = false;
    if (close(fdTo) != 0)
        bOk = false;
    if (!bOk)
        unlink(lpszTo);
    return bOk;
}
// "<path>.<stamp>[-n].bad" for attempt n.
std::string keptName(const std::string& strPath, const char* lpszStamp, int nTry)
{
    char szName[64];
    if (nTry == 1)
        snprintf(szName, sizeof szName, ".%s.bad", lpszStamp);
    else
        snprintf(szName, sizeof szName, ".%s-%d.bad", lpszStamp, nTry);
    return strPath + szName;
}

// The local time as "yyyymmdd-hhmmss".
void stampNow(char (&szStamp)[32])
{
    const time_t tNow = time(nullptr);
    struct tm tmNow;
    localtime_r(&tNow, &tmNow);
    strftime(szStamp, sizeof szStamp, "%Y%m%d-%H%M%S", &tmNow);
}
} // namespace

chReferenceStringT<char> zizKeepDamagedFileCopy(const chConstStringT<char>& strPath)
{
    const chReferenceStringT<char> strFrom(strPath);
    const int fdFrom = open(strFrom.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fdFrom < 0)
        return chReferenceStringT<char>();
    char szStamp[32];
    stampNow(szStamp);
    chReferenceStringT<char> strCopy;
    bool bKept = false;
    for (int nTry = 1; nTry <= 100 && !bKept; ++nTry)
    {
        strCopy = chConstStringT<char>(keptName(strFrom.c_str(), szStamp, nTry).c_str());
        bKept = copyToNewFile(fdFrom, strCopy.c_str());
        if (!bKept && errno != EEXIST)
            break;
    }
    close(fdFrom);
    if (!bKept)
    {
        zizWarningMessage(kSource, __LINE__, "damaged file %s: no copy could be kept", strFrom.c_str());
        return chReferenceStringT<char>();
    }
    return strCopy;
}

namespace
{
// The size of the regular file at the path (links not followed); -1 when none.
long long regularFileSize(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
}
} // namespace

bool zizFileLargerThan(const chConstStringT<char>& strPath, long long nMaxBytes)
{
    return regularFileSize(chReferenceStringT<char>(strPath).c_str()) > nMaxBytes;
}

bool zizSetOversizedFileAside(const chConstStringT<char>& strPathIn, long long nMaxBytes, bool* pbInPlace)
{
    if (pbInPlace != nullptr)
        *pbInPlace = false;
    const std::string strPath(chReferenceStringT<char>(strPathIn).c_str());
    const long long nSize = regularFileSize(strPath);
    if (nSize <= nMaxBytes)
        return false;
    char szStamp[32];
    stampNow(szStamp);
    zizDamagedFileNotice notice;
    notice.strPath = strPath;
    notice.nTooLargeBytes = nSize;
    // Moved, not copied: a copy would double what is already too much. The rename
    // never replaces an earlier copy.
    for (int nTry = 1; nTry <= 100; ++nTry)
    {
        const std::string strKept = keptName(strPath, szStamp, nTry);
        if (renameat2(AT_FDCWD, strPath.c_str(), AT_FDCWD, strKept.c_str(), RENAME_NOREPLACE) == 0)
        {
            notice.strKeptAs = strKept;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (notice.strKeptAs.empty() && pbInPlace != nullptr)
        *pbInPlace = true;
    zizReportDamagedFile(notice);
    return true;
}

void zizReportDamagedFile(const zizDamagedFileNotice& notice)
{
    if (notice.nTooLargeBytes > 0)
        zizWarningMessage(kSource, __LINE__, "file %s of %lld bytes is too large to be read: moved to %s",
                          notice.strPath.c_str(), notice.nTooLargeBytes,
                          notice.strKeptAs.empty() ? "(nowhere, left in place)" : notice.strKeptAs.c_str());
    else
        zizWarningMessage(kSource, __LINE__, "damaged file %s: %d records recovered, copy kept as %s",
                          notice.strPath.c_str(), notice.nRecovered,
                          notice.strKeptAs.empty() ? "(none)" : notice.strKeptAs.c_str());
    std::function<void()> fnListener;
    {
        std::lock_guard<std::mutex> guard(queue().lock);
        if (notice.strKeptAs.empty())
        {
            std::vector<std::string>& listInPlace = queue().listInPlace;
            if (std::find(listInPlace.begin(), listInPlace.end(), notice.strPath) != listInPlace.end())
                return;
            listInPlace.push_back(notice.strPath);
        }
        queue().listNotice.push_back(notice);
        fnListener = queue().fnListener;
    }
    if (fnListener)
        fnListener();
}

std::vector<zizDamagedFileNotice> zizTakeDamagedFileNotices()
{
    std::lock_guard<std::mutex> guard(queue().lock);
    std::vector<zizDamagedFileNotice> listNotice;
    listNotice.swap(queue().listNotice);
    return listNotice;
}

void zizSetDamagedFileListener(std::function<void()> fnListener)
{
    std::lock_guard<std::mutex> guard(queue().lock);
    queue().fnListener = std::move(fnListener);
}

bool zizUtf16FileTextToUtf8(std::string_view strText, std::string& strOut)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
    const size_t n = strText.size();
    if (n < 2 || n % 2 != 0)
        return false;
    const char* lpszFrom = nullptr;
    if (p[0] == 0xff && p[1] == 0xfe)
        lpszFrom = "UTF-16LE";
    else if (p[0] == 0xfe && p[1] == 0xff)
        lpszFrom = "UTF-16BE";
    else if (p[0] == '<' && p[1] == 0)
        lpszFrom = "UTF-16LE";
    else if (p[0] == 0 && p[1] == '<')
        lpszFrom = "UTF-16BE";
    else if (p[1] == 0 && p[0] != 0)
        lpszFrom = "UTF-16LE";
    else if (p[0] == 0 && p[1] != 0)
        lpszFrom = "UTF-16BE";
    if (lpszFrom == nullptr)
        return false;
    const bool bMark = (p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff);
    iconv_t cd = iconv_open("UTF-8", lpszFrom);
    if (cd == (iconv_t)-1)
        return false;
    char* pIn = const_cast<char*>(strText.data()) + (bMark ? 2 : 0);
    size_t nIn = n - (bMark ? 2 : 0);
    // A UTF-16 unit becomes at most three UTF-8 bytes.
    std::string strBuffer(nIn / 2 * 3 + 4, '\0');
    char* pOut = strBuffer.data();
    size_t nOut = strBuffer.size();
    const size_t nDone = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    iconv_close(cd);
    if (nDone == (size_t)-1 || nIn != 0)
        return false;
    strBuffer.resize(strBuffer.size() - nOut);
    strOut = std::move(strBuffer);
    return true;
}
