// Path texts, special folders, file-system operations, the folder lister and
// the file key (interface in ZIZFile.h).
#include "ZIZFile.h"

#include "_chPathText.h"
#include "zizReport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZFile";

inline bool isSep(char c)
{
    return c == '/';
}

chConstStringT<char> viewOf(const char* pBegin, const char* pEnd)
{
    if (pBegin == pEnd)
    {
        return chConstStringT<char>();
    }
    return chConstStringT<char>(pBegin, pEnd);
}

// Index of the last separator in [0, nEnd), or -1.
int lastSep(const char* p, int nEnd)
{
    for (int i = nEnd - 1; i >= 0; --i)
    {
        if (isSep(p[i]))
        {
            return i;
        }
    }
    return -1;
}
} // namespace

bool pathIsAbsolute(const chConstStringT<char>& strPath)
{
    return strPath.length() > 0 && isSep(strPath.c_ptr()[0]);
}

chReferenceStringT<char> pathTidy(const chConstStringT<char>& strPath)
{
    const char* p = strPath.c_ptr();
    const int nLength = strPath.length();
    chASSERT_SAYS(kSource, nLength > 0 && *p == '/', "*lpszPathName == '/'");
    chReferenceStringT<char> strResult;
    char* pOut = strResult.GetBuffer(nLength + 1);
    int nOut = 0;
    int i = 1;
    while (i <= nLength)
    {
        int j = i;
        while (j < nLength && !isSep(p[j]))
        {
            ++j;
        }
        const int nPart = j - i;
        if (nPart == 0 || (nPart == 1 && p[i] == '.'))
        {
            // skipped
        }
        else if (nPart == 2 && p[i] == '.' && p[i + 1] == '.')
        {
            while (nOut > 0 && pOut[nOut - 1] != '/')
            {
                --nOut;
            }
            if (nOut > 0)
            {
                --nOut; // the separator in front of the dropped part
            }
        }
        else
        {
            pOut[nOut++] = '/';
            memcpy(pOut + nOut, p + i, nPart);
            nOut += nPart;
        }
        i = j + 1;
    }
    if (nOut == 0)
    {
        pOut[nOut++] = '/';
    }
    pOut[nOut] = '\0';
    return strResult;
}

chReferenceStringT<char> pathAppend(const chConstStringT<char>& strBase, const chConstStringT<char>& strName)
{
    const char* pBase = strBase.c_ptr();
    int nBase = strBase.length();
    while (nBase > 0 && isSep(pBase[nBase - 1]))
    {
        --nBase;
    }
    const char* pName = strName.c_ptr();
    int nName = strName.length();
    while (nName > 0 && isSep(*pName))
    {
        ++pName;
        --nName;
    }
    chReferenceStringT<char> strResult;
    if (nBase > 0)
    {
        strResult.append(pBase, nBase);
    }
    strResult += '/';
    if (nName > 0)
    {
        strResult.append(pName, nName);
    }
    return strResult;
}

chConstStringT<char> pathGetFirstPart(const chConstStringT<char>& strPath)
{
    const char* p = strPath.c_ptr();
    const char* pEnd = strPath.ending();
    while (p < pEnd && isSep(*p))
    {
        ++p;
    }
    const char* q = p;
    while (q < pEnd && !isSep(*q))
    {
        ++q;
    }
    return viewOf(p, q);
}

chConstStringT<char> pathGetLastPart(const chConstStringT<char>& strPath)
{
    const char* pBegin = strPath.c_ptr();
    const char* q = strPath.ending();
    while (q > pBegin && isSep(q[-1]))
    {
        --q;
    }
    const char* p = q;
    while (p > pBegin && !isSep(p[-1]))
    {
        --p;
    }
    return viewOf(p, q);
}

chConstStringT<char> pathRemoveLastPart(const chConstStringT<char>& strPath)
{
    const char* pBegin = strPath.c_ptr();
    const chConstStringT<char> strLast = pathGetLastPart(strPath);
    const char* pLast = strLast.empty() ? pBegin : strLast.c_ptr();
    if (strLast.empty())
    {
        // No last part ("/", "//" or an empty text): nothing stands in front.
        return chConstStringT<char>();
    }
    if (pLast == pBegin)
    {
        // A bare name: no separator in front of it.
        return chConstStringT<char>();
    }
    return viewOf(pBegin, pLast - 1);
}

chConstStringT<char> pathGetFileName(const chConstStringT<char>& strPath)
{
    const char* p = strPath.c_ptr();
    const int nSep = lastSep(p, strPath.length());
    return viewOf(p + nSep + 1, strPath.ending());
}

chConstStringT<char> pathGetFileExtension(const chConstStringT<char>& strPath)
{
    const chConstStringT<char> strName = pathGetFileName(strPath);
    const char* p = strName.c_ptr();
    for (int i = strName.length() - 1; i >= 0; --i)
    {
        if (p[i] == '.')
        {
            return viewOf(p + i, strName.ending());
        }
    }
    return nullString;
}

chReferenceStringT<char> pathReplaceFileName(const chConstStringT<char>& strPath,
                                             const chConstStringT<char>& strName)
{
    chReferenceStringT<char> strResult;
    const int nSep = lastSep(strPath.c_ptr(), strPath.length());
    if (nSep >= 0)
    {
        strResult.append(strPath.c_ptr(), nSep + 1);
    }
    strResult.append(strName);
    return strResult;
}

chReferenceStringT<char> pathReplaceExtern(const chConstStringT<char>& strPath,
                                           const chConstStringT<char>& strExt)
{
    // The cut is made in front of the last dot of the file name; a file name
    // without a dot keeps its whole text and gets the extension appended.
    const chConstStringT<char> strDotExt = pathGetFileExtension(strPath);
    const int nKeep = strPath.length() - strDotExt.length();
    chReferenceStringT<char> strResult;
    if (nKeep > 0)
    {
        strResult.append(strPath.c_ptr(), nKeep);
    }
    strResult.append(strExt);
    return strResult;
}

chReferenceStringT<char> pathGetAbsolutePath(const chConstStringT<char>& strPath,
                                             const chConstStringT<char>& strBasePath)
{
    chReferenceStringT<char> strText;
    if (strPath[0] == '/' || (strPath.length() >= 2 && strPath[1] == ':'))
    {
        strText = strPath;
    }
    else
    {
        chReferenceStringT<char> strBase;
        if (!strBasePath.empty())
        {
            chASSERT_SAYS(kSource,
                          strBasePath[0] == '/' || (strBasePath.length() >= 2 && strBasePath[1] == ':'),
                          "strBasePath[0] == '/' || strBasePath[1] == ':'");
            strBase = strBasePath;
        }
        else
        {
            const chReferenceStringT<char> strExe = zizGetExeFileName();
            strBase = pathRemoveLastPart(strExe);
            if (strBase.empty())
            {
                strBase = zizGetCurrentDirectory();
            }
        }
        strText = strBase;
        strText += '/';
        strText.append(strPath);
    }
    // The drive-letter form has no meaning here and the tidy step takes only
    // absolute paths: such a text yields an empty result.
    if (!pathIsAbsolute(strText))
    {
        return chReferenceStringT<char>();
    }
    return pathTidy(strText);
}

chReferenceStringT<char> pathGetRelativePath(const char* lpszPath, const char* lpszBase)
{
    pathGetAbsolutePath(chConstStringT<char>(lpszPath), chConstStringT<char>());
    pathGetAbsolutePath(chConstStringT<char>(lpszBase), chConstStringT<char>());
    return chReferenceStringT<char>();
}

// ---------------------------------------------------------- special folders

chReferenceStringT<char> zizGetHomeDirectory()
{
    const char* lpszHome = getenv("HOME");
    return chReferenceStringT<char>(lpszHome != NULL ? lpszHome : "", -1);
}

chReferenceStringT<char> zizGetTempDirectory()
{
    return chReferenceStringT<char>("/tmp", -1);
}

chReferenceStringT<char> zizGetCurrentDirectory()
{
    char szBuffer[256];
    if (getcwd(szBuffer, sizeof(szBuffer)) == NULL)
    {
        return chReferenceStringT<char>();
    }
    return chReferenceStringT<char>(szBuffer, -1);
}

chReferenceStringT<char> zizGetExeFileName()
{
    char szBuffer[256];
    const ssize_t n = readlink("/proc/self/exe", szBuffer, sizeof(szBuffer));
    if (n <= 0 || n >= (ssize_t)sizeof(szBuffer))
    {
        return chReferenceStringT<char>();
    }
    return chReferenceStringT<char>(szBuffer, (int)n);
}

// -------------------------------------------------------------- file system

bool pathFileExist(const chConstStringT<char>& strPath)
{
    return pathStat(strPath) != 0;
}

int pathStat(const chConstStringT<char>& strPath)
{
    chPathText path(strPath);
    struct stat st;
    if (path.get() == NULL || stat(path.get(), &st) != 0)
    {
        return 0;
    }
    return (int)st.st_mode;
}

int pathFileSize(const chConstStringT<char>& strPath)
{
    chPathText path(strPath);
    struct stat st;
    if (path.get() == NULL || stat(path.get(), &st) != 0)
    {
        return -1;
    }
    // Sizes from 2 GiB up do not fit the result: they read as the largest int.
    return st.st_size > INT_MAX ? INT_MAX : (int)st.st_size;
}

bool pathMkdir(const chConstStringT<char>& strPath)
{
    chPathText path(strPath);
    // The system's folders hold the user's data: private to the user.
    return path.get() != NULL && mkdir(path.get(), 0700) == 0;
}

bool pathCreateDirectory(const chConstStringT<char>& strPath)
{
    if ((pathStat(strPath) & S_IFMT) == S_IFDIR)
    {
        return true;
    }
    const chConstStringT<char> strParent = pathRemoveLastPart(strPath);
    if (!strParent.empty() && !pathCreateDirectory(strParent))
    {
        return false;
    }
    return pathMkdir(strPath);
}

bool pathRemoveFile(const chConstStringT<char>& strPath)
{
    chPathText path(strPath);
    return path.get() != NULL && unlink(path.get()) == 0;
}

bool pathRemoveEmptyDirectory(const chConstStringT<char>& strPath)
{
    chPathText path(strPath);
    return path.get() != NULL && remove(path.get()) == 0;
}

bool pathRemoveDirectory(const chConstStringT<char>& strPath)
{
    {
        // A link to a folder is removed as a link: its target is left alone.
        chPathText path(strPath);
        struct stat st;
        if (path.get() != NULL && lstat(path.get(), &st) == 0 && S_ISLNK(st.st_mode))
        {
            return unlink(path.get()) == 0;
        }
    }
    chPathWalker walker;
    if (!walker.OpenPath(strPath))
    {
        return true;
    }
    bool bAllRemoved = true;
    chReferenceStringT<char> strName;
    while (walker.ReadFileName(strName))
    {
        const chReferenceStringT<char> strEntry = pathAppend(strPath, strName);
        chPathText path(strEntry);
        struct stat st;
        bool bRemoved;
        if (path.get() != NULL && lstat(path.get(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            bRemoved = pathRemoveDirectory(strEntry);
        }
        else
        {
            bRemoved = pathRemoveFile(strEntry);
        }
        bAllRemoved = bAllRemoved && bRemoved;
    }
    walker.ClosePath();
    return pathRemoveEmptyDirectory(strPath) && bAllRemoved;
}

bool pathRenameFile(const chConstStringT<char>& strFrom, const chConstStringT<char>& strTo)
{
    chPathText from(strFrom);
    chPathText to(strTo);
    return from.get() != NULL && to.get() != NULL && rename(from.get(), to.get()) == 0;
}

bool pathCopyFile(const chConstStringT<char>& strFrom, const chConstStringT<char>& strTo)
{
    if (!pathIsAbsolute(strFrom) || !pathIsAbsolute(strTo))
    {
        return false;
    }
    chFileStdio fileFrom;
    chFileStdio fileTo;
    if (!fileFrom.Open(strFrom, FILE_MODE_READ | FILE_TYPE_BINARY) ||
        !fileTo.Open(strTo, FILE_MODE_CREATE | FILE_MODE_WRITE | FILE_TYPE_BINARY))
    {
        return false;
    }
    char szBuffer[4096];
    while (!fileFrom.IsEOF())
    {
        const int nRead = fileFrom.Read(szBuffer, 1, sizeof(szBuffer));
        if (nRead <= 0)
        {
            // A read error (not the end) ends the copy instead of retrying.
            if (!fileFrom.IsEOF())
            {
                return false;
            }
            break;
        }
        if (!fileTo.Write(szBuffer, 1, nRead))
        {
            return false;
        }
    }
    return fileTo.Flush();
}

// ------------------------------------------------------------- chPathWalker

chPathWalker::chPathWalker(const chConstStringT<char>& strPath) : m_pDir(NULL)
{
    if (!strPath.empty())
    {
        OpenPath(strPath);
    }
}

chPathWalker::~chPathWalker()
{
    ClosePath();
}

bool chPathWalker::OpenPath(const chConstStringT<char>& strPath)
{
    if (m_pDir != NULL)
    {
        return false;
    }
    chPathText path(strPath);
    if (path.get() == NULL)
    {
        return false;
    }
    m_pDir = opendir(path.get());
    return m_pDir != NULL;
}

bool chPathWalker::ReadFileName(chReferenceStringT<char>& strName)
{
    strName.clear();
    if (m_pDir == NULL)
    {
        return false;
    }
    for (;;)
    {
        const struct dirent* pEntry = readdir((DIR*)m_pDir);
        if (pEntry == NULL)
        {
            return false;
        }
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0)
        {
            continue;
        }
        strName = pEntry->d_name;
        return true;
    }
}

void chPathWalker::ClosePath()
{
    if (m_pDir != NULL)
    {
        closedir((DIR*)m_pDir);
        m_pDir = NULL;
    }
}

// ------------------------------------------------------------------ xFileKey

int zizOpenPrivateFile(const char* lpszPath, int nAccess, bool bCreate, bool* pbCreated)
{
    if (pbCreated != NULL)
    {
        *pbCreated = false;
    }
    int fd = open(lpszPath, nAccess | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        if (!bCreate)
        {
            return -1;
        }
        fd = open(lpszPath,
                  (nAccess == O_RDONLY ? O_WRONLY : nAccess) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
        if (fd >= 0 && pbCreated != NULL)
        {
            *pbCreated = true;
        }
        else if (fd < 0 && errno == EEXIST)
        {
            // Made by someone else in the meantime: checked like any other.
            fd = open(lpszPath, nAccess | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        else if (fd < 0)
        {
            zizOutputWarningString("Create file[%s] fail: %s", lpszPath, strerror(errno));
            zizErrorMessage(kSource, __LINE__, "FALSE");
        }
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        zizOutputWarningString("refused file[%s]: not a regular file of this user", lpszPath);
        if (fd >= 0)
        {
            close(fd);
        }
        errno = EPERM;
        return -1;
    }
    return fd; // O_NONBLOCK has no effect on a regular file
}

bool xFileKey::buildFilePath(const chConstStringT<char>& strName)
{
    m_strFilePath.clear();
    static const char szPrefix[] = "/tmp/ziz_";
    const char* p = strName.c_ptr();
    const int nLength = strName.length();
    // A name that holds a separator (or the other platform's backslash) would
    // put the key file outside the key folder: refused.
    if (memchr(p, '/', nLength) != NULL || memchr(p, '\\', nLength) != NULL ||
        memchr(p, '\0', nLength) != NULL || nLength + (int)sizeof(szPrefix) > 512)
    {
        zizOutputWarningString("refused key name [%.*s]", nLength, p);
        return false;
    }
    m_strFilePath = chConstStringT<char>(szPrefix);
    m_strFilePath << strName;
    return true;
}

int xFileKey::OpenFileKey(const chConstStringT<char>& strName, unsigned char id, bool bCreate)
{
    if (!buildFilePath(strName))
    {
        return -1;
    }
    const char* lpszPath = m_strFilePath.c_str();
    const int fd = zizOpenPrivateFile(lpszPath, O_RDONLY, bCreate, NULL);
    if (fd < 0)
    {
        // Missing, or refused: a refused file is not ours to remove later.
        if (errno != ENOENT)
        {
            m_strFilePath.clear();
        }
        return -1;
    }
    close(fd);
    const key_t key = ftok(lpszPath, id);
    if (key == (key_t)-1)
    {
        zizOutputWarningString("ftok [%s] fail: %s", lpszPath, strerror(errno));
        zizErrorMessage(kSource, __LINE__, "FALSE");
    }
    return (int)key;
}

int xFileKey::DestroyFileKey()
{
    if (m_strFilePath.empty())
    {
        return 1;
    }
    const int nResult = unlink(m_strFilePath.c_str()) == 0 ? 0 : -1;
    m_strFilePath.clear();
    return nResult;
}
