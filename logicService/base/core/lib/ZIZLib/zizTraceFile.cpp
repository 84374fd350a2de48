#include "zizTraceFile.h"

#include "ZIZFile.h"
#include "_chMisc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
bool fileExists(const chReferenceStringT<char>& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

// Log files are private to the user: the folder that holds them is created
// 0700 when it is missing.
void makeParentFolder(const chReferenceStringT<char>& strPath)
{
    const char* lpszPath = strPath.c_str();
    const char* pSlash = strrchr(lpszPath, '/');
    if (!pSlash || pSlash == lpszPath)
        return;
    chReferenceStringT<char> strFolder(lpszPath, (int)(pSlash - lpszPath));
    mkdir(strFolder.c_str(), 0700);
}
} // namespace

chFileTrace::chFileTrace()
    : m_nMaxBytes(kDefaultMaxBytes), m_nFiles(kDefaultFileCount), m_iIndex(0), m_nCurrentBytes(0),
      m_fdFile(-1)
{
    m_strBasePath = appRootPath();
    m_strBasePath += chConstStringT<char>("/log/");
    const chReferenceStringT<char> strExe = zizGetExeFileName();
    m_strBasePath += pathGetLastPart(strExe);
}

chFileTrace::~chFileTrace()
{
    closeLocked();
}

chReferenceStringT<char> chFileTrace::fileNameLocked(int iIndex) const
{
    chReferenceStringT<char> strName;
    strName.Format("%s-%d.log", m_strBasePath.c_str(), iIndex);
    return strName;
}

chReferenceStringT<char> chFileTrace::GetFileName(int iIndex)
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    return fileNameLocked(iIndex);
}

int chFileTrace::getFileIndex()
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    return m_iIndex;
}

int chFileTrace::getMaxBytes()
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    return m_nMaxBytes;
}

int chFileTrace::getFileCount()
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    return m_nFiles;
}

void chFileTrace::closeLocked()
{
    if (m_fdFile >= 0)
    {
        close(m_fdFile);
        m_fdFile = -1;
    }
}

bool chFileTrace::openLocked(bool bTruncate)
{
    const chReferenceStringT<char> strName = fileNameLocked(m_iIndex);
    const int nFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bTruncate ? O_TRUNC : O_APPEND);
    m_fdFile = open(strName.c_str(), nFlags, 0600);
    if (m_fdFile < 0 && errno == ENOENT)
    {
        makeParentFolder(strName);
        m_fdFile = open(strName.c_str(), nFlags, 0600);
    }
    return m_fdFile >= 0;
}

bool chFileTrace::OpenFileTrace(const chConstStringT<char>& strPath, int nSizeKiB, int nFiles)
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    closeLocked();
    if (!strPath.empty())
        m_strBasePath = strPath;
    if (nSizeKiB > 0 && nSizeKiB <= INT32_MAX / 1024)
        m_nMaxBytes = nSizeKiB * 1024;
    if (nFiles > 0)
        m_nFiles = nFiles;

    int i = 0;
    while (fileExists(fileNameLocked(i)))
    {
        if (i >= m_nFiles)
            unlink(fileNameLocked(i - m_nFiles).c_str());
        ++i;
    }
    if (i == 0)
    {
        m_iIndex = 0;
        m_nCurrentBytes = 0;
    }
    else if (i > m_nFiles)
    {
        for (int j = 0; j < m_nFiles; ++j)
            rename(fileNameLocked(i - m_nFiles + j).c_str(), fileNameLocked(j).c_str());
        m_iIndex = m_nFiles - 1;
    }
    else
    {
        m_iIndex = i - 1;
    }
    return true;
}

bool chFileTrace::WriteLogLine(const chConstStringT<char>& strText)
{
    std::lock_guard<std::mutex> lock(m_mtxFile);
    if (m_fdFile < 0)
    {
        if (!openLocked(false))
        {
            m_nCurrentBytes = 0;
            return false;
        }
        struct stat st;
        m_nCurrentBytes = fstat(m_fdFile, &st) == 0 ? (int)std::min<off_t>(st.st_size, INT32_MAX) : 0;
    }
    if (m_nCurrentBytes >= m_nMaxBytes)
    {
        closeLocked();
        if (m_iIndex + 1 < m_nFiles)
        {
            ++m_iIndex;
        }
        else
        {
            unlink(fileNameLocked(0).c_str());
            for (int i = 1; i < m_nFiles; ++i)
                rename(fileNameLocked(i).c_str(), fileNameLocked(i - 1).c_str());
        }
        openLocked(true);
        m_nCurrentBytes = 0;
    }
    if (m_fdFile >= 0)
    {
        iovec aParts[2] = {{const_cast<char*>(strText.c_ptr()), (size_t)strText.length()},
                           {const_cast<char*>("\n"), 1}};
        if (writev(m_fdFile, aParts, 2) > 0)
            m_nCurrentBytes += strText.length();
    }
    return true;
}
