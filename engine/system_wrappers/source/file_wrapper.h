// A small file interface for media-library code that reads or writes whole
// files: one implementation over POSIX descriptors (what Create returns) and
// one over C stdio streams. New files are created 0600.
#pragma once

#include <stdio.h>

#include "sysbase_export.h"

// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum FILE_RW_TYPE : int
{
    FILE_READ = 0,
    FILE_WRITE = 1,
    FILE_READ_WRITE = 2
};

enum SEEK_FROM
{
    SEEK_FROM_BEGIN = 0,
    SEEK_FROM_CURRENT = 1,
    SEEK_FROM_END = 2
};

class SYSBASE_API CQxsFileWrapper
{
public:
    // A new closed file over POSIX descriptors. Release it with Destroy.
    static CQxsFileWrapper* Create();
    // Closes the file if it is still open and frees the object (null allowed).
    static void Destroy(CQxsFileWrapper* file);

    // 0 or -1. The third argument truncates (POSIX) or appends (stdio); the
    // fourth selects binary stdio mode texts.
    virtual int OpenFile(const char* path, FILE_RW_TYPE mode, bool truncateOrAppend, bool binary) = 0;
    virtual int ReadFrom(unsigned char* buffer, int length) = 0;
    virtual int WriteTo(const unsigned char* data, int length) = 0;
    // The new position from the start of the file, or -1.
    virtual long long SeekPos(long long offset, SEEK_FROM from) = 0;
    virtual int CloseFile() = 0;
    virtual long long GetFileSize() = 0;

    // Destroying an object closes a file it still holds.
    virtual ~CQxsFileWrapper() = default;
};

class SYSBASE_API CQxsFileUnix final : public CQxsFileWrapper
{
public:
    CQxsFileUnix() = default;
    ~CQxsFileUnix() override;

    int OpenFile(const char* path, FILE_RW_TYPE mode, bool truncate, bool ignored) override;
    int ReadFrom(unsigned char* buffer, int length) override;
    int WriteTo(const unsigned char* data, int length) override;
    long long SeekPos(long long offset, SEEK_FROM from) override;
    int CloseFile() override;
    long long GetFileSize() override;

private:
    int m_fd = -1;
    FILE_RW_TYPE m_mode = FILE_READ;
};

class SYSBASE_API CQxsFileStd final : public CQxsFileWrapper
{
public:
    CQxsFileStd() = default;
    ~CQxsFileStd() override;

    int OpenFile(const char* path, FILE_RW_TYPE mode, bool append, bool binary) override;
    int ReadFrom(unsigned char* buffer, int length) override;
    int WriteTo(const unsigned char* data, int length) override;
    long long SeekPos(long long offset, SEEK_FROM from) override;
    int CloseFile() override;
    long long GetFileSize() override;

private:
    FILE* m_file = nullptr;
};
