#include "ZIZFile.h"

#include "_chPathText.h"
#include "zizReport.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

const char* const szOldSuffix = ".old";
const char* const szNewSuffix = ".new";
const char* const szFileNewLine = "\n";

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZFile";

typedef chObjArray_reference<unsigned char, false, 256, true> byteArray;

// Checks that the whole-file functions make before they open a file whose
// name may have come from outside text: an empty or relative name is a
// failure, not a stopped process.
bool usableFilePath(const chConstStringT<char>& strFileName)
{
    if (!pathIsAbsolute(strFileName))
    {
        zizOutputWarningString("file name [%.*s] is not an absolute path", strFileName.length(),
                               strFileName.c_ptr());
        return false;
    }
    return true;
}

// Creates files private to the user, as the stdio mode asks. A stream that
// writes never follows a symbolic link at the path: a link planted there
// must not redirect the write to another file.
FILE* openStream(const char* lpszPath, const char* lpszMode)
{
    int nFlags = O_CLOEXEC;
    const bool bUpdate = strchr(lpszMode, '+') != NULL;
    if (lpszMode[0] == 'r' && !bUpdate)
    {
        return fopen(lpszPath, lpszMode);
    }
    nFlags |= (bUpdate ? O_RDWR : O_WRONLY) | O_NOFOLLOW;
    if (lpszMode[0] != 'r')
    {
        nFlags |= O_CREAT | (lpszMode[0] == 'w' ? O_TRUNC : O_APPEND);
    }
    const int fd = open(lpszPath, nFlags, 0600);
    if (fd < 0)
    {
        return NULL;
    }
    FILE* pFile = fdopen(fd, lpszMode);
    if (pFile == NULL)
    {
        close(fd);
    }
    return pFile;
}

const char* streamMode(unsigned int nFlags)
{
    const bool bCreate = (nFlags & FILE_MODE_CREATE) != 0;
    const bool bKeep = (nFlags & FILE_MODE_NOTRUNCATE) != 0;
    const bool bWrite = (nFlags & FILE_MODE_WRITE) != 0;
    const bool bReadWrite = (nFlags & FILE_MODE_READWRITE) != 0;
    if (!bCreate)
    {
        if (bWrite)
        {
            return "ab";
        }
        return bReadWrite ? "r+b" : "rb";
    }
    if (!bKeep)
    {
        return bWrite ? "wb" : "w+b";
    }
    return bWrite ? "ab" : "a+b";
}

const int kMaxStreamText = 4 * 1024 * 1024;
} // namespace

// ---------------------------------------------------------------- chFileStdio

chFileStdio::chFileStdio(FILE* pFile) : m_pFile(pFile) {}

chFileStdio::chFileStdio(const chConstStringT<char>& strFileName, unsigned int nFlags) : m_pFile(NULL)
{
    if (!Open(strFileName, nFlags))
    {
        zizWarningMessage(kSource, __LINE__, "Open %s fail.", strFileName.c_str());
    }
}

chFileStdio::~chFileStdio()
{
    Close();
}

bool chFileStdio::Open(const chConstStringT<char>& strFileName, unsigned int nFlags)
{
    chASSERT_AT(kSource, m_pFile == NULL && !strFileName.empty());
    chASSERT_AT(kSource, strFileName[0] == '/');
    chPathText path(strFileName);
    if (path.get() == NULL)
    {
        return false;
    }
    m_pFile = openStream(path.get(), streamMode(nFlags));
    return m_pFile != NULL;
}

void chFileStdio::Close()
{
    if (m_pFile != NULL)
    {
        fclose(m_pFile);
        m_pFile = NULL;
    }
}

bool chFileStdio::IsEOF() const
{
    return m_pFile == NULL || feof(m_pFile) != 0;
}

int chFileStdio::Read(void* lpBuf, int nSize, int nCount)
{
    if (nSize == 0 || nCount == 0)
    {
        return nCount;
    }
    chASSERT_AT(kSource, m_pFile != NULL);
    chASSERT_AT(kSource, lpBuf != NULL);
    if (nSize < 0 || nCount < 0)
    {
        return 0;
    }
    const size_t nRead = fread(lpBuf, nSize, nCount, m_pFile);
    if (ferror(m_pFile))
    {
        clearerr(m_pFile);
        return 0;
    }
    return (int)nRead;
}

bool chFileStdio::Write(const void* lpBuf, int nSize, int nCount)
{
    if (nSize == 0 || nCount == 0)
    {
        return true;
    }
    chASSERT_AT(kSource, m_pFile != NULL);
    chASSERT_AT(kSource, lpBuf != NULL);
    if (nSize < 0 || nCount < 0)
    {
        return false;
    }
    return fwrite(lpBuf, nSize, nCount, m_pFile) == (size_t)nCount;
}

bool chFileStdio::ReadString(chReferenceStringT<char>& str, int delimiter)
{
    str.clear();
    if (m_pFile == NULL)
    {
        return false;
    }
    int c;
    while ((c = fgetc(m_pFile)) != EOF)
    {
        if (c == 0)
        {
            continue;
        }
        str += (char)c;
        if (c == (delimiter & 0xFF))
        {
            break;
        }
    }
    if (ferror(m_pFile))
    {
        clearerr(m_pFile);
    }
    return !str.empty();
}

bool chFileStdio::WriteString(const chConstStringT<char>& str)
{
    return Write(str.c_ptr(), 1, str.length());
}

long chFileStdio::Seek(long offset, int nFrom) const
{
    chASSERT_AT(kSource, m_pFile != NULL);
    chASSERT_AT(kSource, nFrom == begin || nFrom == end || nFrom == current);
    const int whence = nFrom == begin ? SEEK_SET : (nFrom == end ? SEEK_END : SEEK_CUR);
    if (fseek(m_pFile, offset, whence) != 0)
    {
        return -1;
    }
    return ftell(m_pFile);
}

int chFileStdio::GetFileLength() const
{
    const int nPosition = GetPosition();
    const int nLength = SeekToEnd();
    Seek(nPosition, begin);
    return nLength;
}

bool chFileStdio::SetFileLength(int nLength)
{
    if (m_pFile == NULL || nLength < 0)
    {
        return false;
    }
    fflush(m_pFile);
    return ftruncate(fileno(m_pFile), nLength) == 0;
}

int chFileStdio::GetPosition() const
{
    chASSERT_AT(kSource, m_pFile != NULL);
    return (int)ftell(m_pFile);
}

bool chFileStdio::Flush()
{
    chASSERT_AT(kSource, m_pFile != NULL);
    return fflush(m_pFile) == 0;
}

chFileStdio& chFileStdio::failMarker()
{
    static chFileStdio s_fileFailed;
    return s_fileFailed;
}

namespace
{
template <typename T> chFileStdio& writeValue(chFileStdio& file, const T& value)
{
    if (file == chFileStdio::failMarker() || !file.Write(&value, sizeof(T), 1))
    {
        return chFileStdio::failMarker();
    }
    return file;
}

template <typename T> chFileStdio& readValue(chFileStdio& file, T& value)
{
    if (file == chFileStdio::failMarker() || file.Read(&value, sizeof(T), 1) != 1)
    {
        return chFileStdio::failMarker();
    }
    return file;
}
} // namespace

chFileStdio& operator<<(chFileStdio& file, const int& value)
{
    return writeValue(file, value);
}

chFileStdio& operator<<(chFileStdio& file, const unsigned int& value)
{
    return writeValue(file, value);
}

chFileStdio& operator<<(chFileStdio& file, const double& value)
{
    return writeValue(file, value);
}

chFileStdio& operator<<(chFileStdio& file, const chConstStringT<char>& value)
{
    const int nLength = value.length();
    chFileStdio& result = writeValue(file, nLength);
    if (result == chFileStdio::failMarker() || !result.Write(value.c_ptr(), 1, nLength))
    {
        return chFileStdio::failMarker();
    }
    return result;
}

chFileStdio& operator>>(chFileStdio& file, int& value)
{
    return readValue(file, value);
}

chFileStdio& operator>>(chFileStdio& file, unsigned int& value)
{
    return readValue(file, value);
}

chFileStdio& operator>>(chFileStdio& file, double& value)
{
    return readValue(file, value);
}

chFileStdio& operator>>(chFileStdio& file, chReferenceStringT<char>& value)
{
    int nLength = 0;
    chFileStdio& result = readValue(file, nLength);
    if (result == chFileStdio::failMarker() || nLength < 0 || nLength > kMaxStreamText)
    {
        return chFileStdio::failMarker();
    }
    if (nLength == 0)
    {
        value.clear();
        return result;
    }
    chReferenceStringT<char> strRead;
    char* p = strRead.GetBufferSetLength(nLength);
    if (result.Read(p, 1, nLength) != nLength)
    {
        return chFileStdio::failMarker();
    }
    p[nLength] = '\0';
    value = strRead;
    return result;
}

// --------------------------------------------------------------- text files

bool chFile_WText::Open(const chConstStringT<char>& strFileName, unsigned int nFlags)
{
    if (!chFileStdio::Open(strFileName, nFlags))
    {
        return false;
    }
    unsigned char mark[2] = {0, 0};
    if (Read(mark, 1, 2) == 2)
    {
        if (mark[0] == 0xFF && mark[1] == 0xFE)
        {
            m_eFileType = FT_UTF16LE;
        }
        else if (mark[0] == 0xFE && mark[1] == 0xFF)
        {
            m_eFileType = FT_UTF16BE;
        }
        else
        {
            m_eFileType = FT_UNKNOW;
        }
        return true;
    }
    // An empty file, or one opened for writing: it gets the mark.
    fseek(m_pFile, 0, SEEK_CUR);
    static const unsigned char markLE[2] = {0xFF, 0xFE};
    Write(markLE, 1, 2);
    m_eFileType = FT_UTF16LE;
    return true;
}

bool chFile_WText::ReadString(chReferenceStringT<unsigned short>& str, int delimiter)
{
    str.Clear();
    if (m_eFileType == FT_UNKNOW || m_pFile == NULL)
    {
        return false;
    }
    unsigned char unit[2];
    while (Read(unit, 1, 2) == 2)
    {
        const unsigned short ch = m_eFileType == FT_UTF16BE ? (unsigned short)((unit[0] << 8) | unit[1])
                                                            : (unsigned short)((unit[1] << 8) | unit[0]);
        str += ch;
        if (ch == (unsigned short)delimiter)
        {
            break;
        }
    }
    return !str.empty();
}

bool chFile_WText::WriteString(const chConstStringT<unsigned short>& str)
{
    if (m_eFileType == FT_UNKNOW || m_pFile == NULL)
    {
        return false;
    }
    for (const unsigned short* p = str.c_ptr(); p < str.ending(); ++p)
    {
        unsigned char unit[2];
        if (m_eFileType == FT_UTF16BE)
        {
            unit[0] = (unsigned char)(*p >> 8);
            unit[1] = (unsigned char)(*p & 0xFF);
        }
        else
        {
            unit[0] = (unsigned char)(*p & 0xFF);
            unit[1] = (unsigned char)(*p >> 8);
        }
        if (!Write(unit, 1, 2))
        {
            return false;
        }
    }
    return true;
}

bool chFile_UTF8Text::Open(const chConstStringT<char>& strFileName, unsigned int nFlags)
{
    if (!chFileStdio::Open(strFileName, nFlags))
    {
        return false;
    }
    unsigned char mark[3] = {0, 0, 0};
    if (Read(mark, 1, 3) < 3 || (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF))
    {
        return true;
    }
    Close();
    return false;
}

// --------------------------------------------------------- whole-file dumps

byteArray zizDumpBinFile(const chConstStringT<char>& strFileName)
{
    byteArray arrData;
    zizDumpBinFile(strFileName, arrData);
    return arrData;
}

int zizDumpBinFile(const chConstStringT<char>& strFileName, byteArray& arrData)
{
    arrData.clear();
    if (!usableFilePath(strFileName))
    {
        return 0;
    }
    chFileStdio file;
    if (!file.Open(strFileName, FILE_MODE_READ))
    {
        return 0;
    }
    const int nLength = file.GetFileLength();
    if (nLength <= 0)
    {
        return 0;
    }
    arrData.resize(nLength);
    const int nRead = file.Read(arrData.data(), 1, nLength);
    if (nRead != nLength)
    {
        arrData.resize(nRead);
    }
    return arrData.size();
}

chReferenceStringT<char> zizDumpTextFileA(const chConstStringT<char>& strFileName)
{
    chReferenceStringT<char> strText;
    if (!usableFilePath(strFileName))
    {
        return strText;
    }
    chFileStdio file;
    if (!file.Open(strFileName, FILE_MODE_READ))
    {
        return strText;
    }
    const int nLength = file.GetFileLength();
    if (nLength <= 0)
    {
        return strText;
    }
    char* p = strText.GetBufferSetLength(nLength);
    const int nRead = file.Read(p, 1, nLength);
    p[nRead > 0 ? nRead : 0] = '\0';
    return strText;
}

chReferenceStringT<unsigned short> zizDumpTextFileW(const chConstStringT<char>& strFileName)
{
    chReferenceStringT<unsigned short> strText;
    const byteArray arrData = zizDumpBinFile(strFileName);
    const int nSize = arrData.size();
    if (nSize <= 2)
    {
        return strText;
    }
    const unsigned char* p = arrData.data();
    bool bLittle;
    if (p[0] == 0xFF && p[1] == 0xFE)
    {
        bLittle = true;
    }
    else if (p[0] == 0xFE && p[1] == 0xFF)
    {
        bLittle = false;
    }
    else
    {
        return strText;
    }
    const int nUnits = nSize / 2 - 1;
    unsigned short* pOut = strText.GetBuffer(nUnits);
    for (int i = 0; i < nUnits; ++i)
    {
        const unsigned char* u = p + 2 + 2 * i;
        pOut[i] = bLittle ? (unsigned short)((u[1] << 8) | u[0]) : (unsigned short)((u[0] << 8) | u[1]);
    }
    pOut[nUnits] = 0;
    return strText;
}

bool zizWriteBinFile(const chConstStringT<char>& strFileName, const void* pData, int nSize)
{
    if (!usableFilePath(strFileName))
    {
        return false;
    }
    chFileStdio file;
    if (!file.Open(strFileName, FILE_MODE_CREATE | FILE_MODE_WRITE))
    {
        return false;
    }
    if (pData != NULL && nSize > 0)
    {
        file.Write(pData, 1, nSize);
    }
    return true;
}
