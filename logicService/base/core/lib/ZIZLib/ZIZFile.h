#pragma once
// Files (a buffered stdio stream with explicit open modes, block and text
// reads, a binary stream format, byte-order-marked text files, whole-file
// dumps) and paths (tidy, split and join path texts, special folders, file
// and folder operations, a folder lister and the file key behind named
// objects).

#include "_chString.h"
#include "_chStringText.h"
#include "_chArray.h"

#include <stdio.h>

// Open flags.
#define FILE_MODE_READ 0x0000
#define FILE_MODE_WRITE 0x0001
#define FILE_MODE_READWRITE 0x0002
#define FILE_MODE_CREATE 0x1000
#define FILE_MODE_NOTRUNCATE 0x2000
#define FILE_TYPE_BINARY 0x8000

extern const char* const szOldSuffix;   // ".old"
extern const char* const szNewSuffix;   // ".new"
extern const char* const szFileNewLine; // "\n"

class chFileStdio
{
public:
    enum
    {
        begin = 0,
        current = 1,
        end = 2
    };

    chFileStdio(FILE* pFile = NULL);
    chFileStdio(const chConstStringT<char>& strFileName, unsigned int nFlags);
    virtual ~chFileStdio();

    // The path must be absolute: a relative one is a caller's mistake and
    // stops the process. Code that takes a file name from outside text checks
    // it first (see pathIsAbsolute).
    bool Open(const chConstStringT<char>& strFileName, unsigned int nFlags);
    void Close();
    bool IsFileOpened() const { return m_pFile != NULL; }
    bool IsEOF() const;

    int Read(void* lpBuf, int nSize, int nCount);
    bool Write(const void* lpBuf, int nSize, int nCount);
    bool ReadString(chReferenceStringT<char>& str, int delimiter);
    bool WriteString(const chConstStringT<char>& str);

    long Seek(long offset, int nFrom) const;
    void SeekToBegin() const { Seek(0, begin); }
    int SeekToEnd() const { return (int)Seek(0, end); }
    int GetFileLength() const;
    bool SetFileLength(int nLength);
    int GetPosition() const;
    bool Flush();

    bool operator==(const chFileStdio& other) const { return this == &other; }
    bool operator!=(const chFileStdio& other) const { return this != &other; }

    // The marker that the stream operators return when a value could not be
    // written or read; handed to another operator it is passed on untouched.
    static chFileStdio& failMarker();

    FILE* getFile() const { return m_pFile; }

protected:
    FILE* m_pFile;

private:
    chFileStdio(const chFileStdio&) = delete;
    chFileStdio& operator=(const chFileStdio&) = delete;
};

// Binary stream format: int and unsigned int as 4 bytes, double as 8 bytes,
// host byte order; a text as its 4-byte length and its bytes.
chFileStdio& operator<<(chFileStdio& file, const int& value);
chFileStdio& operator<<(chFileStdio& file, const unsigned int& value);
chFileStdio& operator<<(chFileStdio& file, const double& value);
chFileStdio& operator<<(chFileStdio& file, const chConstStringT<char>& value);
chFileStdio& operator>>(chFileStdio& file, int& value);
chFileStdio& operator>>(chFileStdio& file, unsigned int& value);
chFileStdio& operator>>(chFileStdio& file, double& value);
chFileStdio& operator>>(chFileStdio& file, chReferenceStringT<char>& value);

class chFile_WText : public chFileStdio
{
public:
    enum FileType
    {
        FT_UNKNOW = 0,
        FT_UTF16BE = 1,
        FT_UTF16LE = 2
    };

    chFile_WText() : m_eFileType(FT_UNKNOW) {}

    bool Open(const chConstStringT<char>& strFileName, unsigned int nFlags);
    // Both refuse (false) a file whose byte order is unknown.
    bool ReadString(chReferenceStringT<unsigned short>& str, int delimiter);
    bool WriteString(const chConstStringT<unsigned short>& str);
    FileType GetFileType() const { return m_eFileType; }

private:
    FileType m_eFileType;
};

class chFile_UTF8Text : public chFileStdio
{
public:
    bool Open(const chConstStringT<char>& strFileName, unsigned int nFlags);
};

// Whole-file functions. A relative or otherwise unusable path is a failure
// reported through the result (these take names that may come from outside).
chObjArray_reference<unsigned char, false, 256, true> zizDumpBinFile(const chConstStringT<char>& strFileName);
int zizDumpBinFile(const chConstStringT<char>& strFileName,
                   chObjArray_reference<unsigned char, false, 256, true>& arrData);
chReferenceStringT<char> zizDumpTextFileA(const chConstStringT<char>& strFileName);
chReferenceStringT<unsigned short> zizDumpTextFileW(const chConstStringT<char>& strFileName);
bool zizWriteBinFile(const chConstStringT<char>& strFileName, const void* pData, int nSize);

// ---- path texts ----

// True when the path begins with "/": the check that callers holding a path
// from outside text make before pathTidy or chFileStdio::Open.
bool pathIsAbsolute(const chConstStringT<char>& strPath);
// The normal form of an absolute path; a relative path is a caller's mistake
// and stops the process.
chReferenceStringT<char> pathTidy(const chConstStringT<char>& strPath);
chReferenceStringT<char> pathAppend(const chConstStringT<char>& strBase, const chConstStringT<char>& strName);
chConstStringT<char> pathGetFirstPart(const chConstStringT<char>& strPath);
chConstStringT<char> pathGetLastPart(const chConstStringT<char>& strPath);
chConstStringT<char> pathRemoveLastPart(const chConstStringT<char>& strPath);
chConstStringT<char> pathGetFileName(const chConstStringT<char>& strPath);
chConstStringT<char> pathGetFileExtension(const chConstStringT<char>& strPath);
chReferenceStringT<char> pathReplaceFileName(const chConstStringT<char>& strPath,
                                             const chConstStringT<char>& strName);
chReferenceStringT<char> pathReplaceExtern(const chConstStringT<char>& strPath,
                                           const chConstStringT<char>& strExt);
chReferenceStringT<char> pathGetAbsolutePath(const chConstStringT<char>& strPath,
                                             const chConstStringT<char>& strBasePath);
chReferenceStringT<char> pathGetRelativePath(const char* lpszPath, const char* lpszBase);

// ---- special folders ----
chReferenceStringT<char> zizGetHomeDirectory();
chReferenceStringT<char> zizGetTempDirectory();
chReferenceStringT<char> zizGetCurrentDirectory();
chReferenceStringT<char> zizGetExeFileName();

// ---- file system ----
bool pathFileExist(const chConstStringT<char>& strPath);
int pathStat(const chConstStringT<char>& strPath);
int pathFileSize(const chConstStringT<char>& strPath);
bool pathMkdir(const chConstStringT<char>& strPath);
bool pathCreateDirectory(const chConstStringT<char>& strPath);
bool pathRemoveFile(const chConstStringT<char>& strPath);
bool pathRemoveEmptyDirectory(const chConstStringT<char>& strPath);
bool pathRemoveDirectory(const chConstStringT<char>& strPath);
bool pathRenameFile(const chConstStringT<char>& strFrom, const chConstStringT<char>& strTo);
bool pathCopyFile(const chConstStringT<char>& strFrom, const chConstStringT<char>& strTo);

class chPathWalker
{
public:
    explicit chPathWalker(const chConstStringT<char>& strPath = chConstStringT<char>());
    ~chPathWalker();

    bool OpenPath(const chConstStringT<char>& strPath);
    bool ReadFileName(chReferenceStringT<char>& strName);
    void ClosePath();

private:
    chPathWalker(const chPathWalker&) = delete;
    chPathWalker& operator=(const chPathWalker&) = delete;

    void* m_pDir;
};

// Opens a file that must be private to the user: links are never followed, a
// fifo never blocks, a missing file is created exclusively with mode 0600 when
// bCreate is set, and an existing one is accepted only when it is a regular
// file of this user (else a warning). Returns the descriptor, or -1. A file
// that cannot be created is the fatal "Create file[%s] fail: %s".
int zizOpenPrivateFile(const char* lpszPath, int nAccess, bool bCreate, bool* pbCreated);

// The key file "/tmp/ziz_" + name from which named objects derive a system
// key. Key files are private: created 0600 without following links, and an
// existing one is used only when it is a regular file of this user.
class xFileKey
{
public:
    xFileKey() {}

    // Sets the key path; false (and an empty path) for a name that holds a
    // path separator, which could place the key file anywhere.
    bool buildFilePath(const chConstStringT<char>& strName);
    int OpenFileKey(const chConstStringT<char>& strName, unsigned char id, bool bCreate);
    void CloseFileKey() { m_strFilePath.clear(); }
    int DestroyFileKey();
    const char* getFilePath() const { return m_strFilePath.c_str(); }

protected:
    chTextT<char, 512> m_strFilePath;
};
