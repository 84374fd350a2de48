#include "file_wrapper.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com_trace.h"
#include "private_file.h"

namespace
{
// The system's origin for a seek, or -1 for an unknown one.
int NativeWhence(SEEK_FROM from)
{
    switch (from)
    {
    case SEEK_FROM_BEGIN:
        return SEEK_SET;
    case SEEK_FROM_CURRENT:
        return SEEK_CUR;
    case SEEK_FROM_END:
        return SEEK_END;
    }
    return -1;
}
} // namespace

CQxsFileWrapper* CQxsFileWrapper::Create()
{
    return new CQxsFileUnix();
}

void CQxsFileWrapper::Destroy(CQxsFileWrapper* file)
{
    delete file;
}

// ---- POSIX descriptors ----

CQxsFileUnix::~CQxsFileUnix()
{
    if (m_fd != -1)
    {
        CloseFile();
    }
}

int CQxsFileUnix::OpenFile(const char* path, FILE_RW_TYPE mode, bool truncate, bool /*ignored*/)
{
    int flags;
    switch (mode)
    {
    case FILE_READ:
        flags = O_RDONLY;
        break;
    case FILE_WRITE:
        flags = O_WRONLY | O_CREAT;
        break;
    case FILE_READ_WRITE:
        flags = O_RDWR | O_CREAT;
        break;
    default:
        return -1;
    }
    if (mode != FILE_READ && truncate)
    {
        flags |= O_TRUNC;
    }
    const int fd = path ? sysbase_detail::OpenPrivateFd(path, flags) : (errno = EINVAL, -1);
    if (fd == -1)
    {
        const int err = errno;
        COM_ERROR_TRACE_THIS("[FILE IO can not open file error:]" << err << " FILE name:" << path);
        errno = err;
        perror("open");
        return -1;
    }
    if (m_fd != -1)
    {
        close(m_fd); // an object holds one file at a time
    }
    m_fd = fd;
    m_mode = mode;
    return 0;
}

int CQxsFileUnix::ReadFrom(unsigned char* buffer, int length)
{
    if (m_fd == -1 || m_mode == FILE_WRITE)
    {
        COM_ERROR_TRACE_THIS("[FILE IO READ  error:]" << errno);
        return -1;
    }
    const ssize_t result = read(m_fd, buffer, length > 0 ? static_cast<size_t>(length) : 0);
    if (result < 0)
    {
        COM_ERROR_TRACE_THIS("[FILE IO can not read file error:]"
                             << errno << " read len:" << static_cast<long>(result));
        return static_cast<int>(result);
    }
    return static_cast<int>(result);
}

int CQxsFileUnix::WriteTo(const unsigned char* data, int length)
{
    if (m_fd == -1 || m_mode == FILE_READ)
    {
        return -1;
    }
    return static_cast<int>(write(m_fd, data, length > 0 ? static_cast<size_t>(length) : 0));
}

long long CQxsFileUnix::SeekPos(long long offset, SEEK_FROM from)
{
    const int whence = NativeWhence(from);
    if (m_fd == -1 || whence == -1)
    {
        return -1;
    }
    return static_cast<long long>(lseek(m_fd, static_cast<off_t>(offset), whence));
}

int CQxsFileUnix::CloseFile()
{
    if (m_fd == -1)
    {
        return -1;
    }
    if (close(m_fd) != 0)
    {
        perror("close");
    }
    m_fd = -1;
    return 0;
}

long long CQxsFileUnix::GetFileSize()
{
    if (m_fd == -1)
    {
        return -1;
    }
    struct stat st;
    if (fstat(m_fd, &st) != 0)
    {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

// ---- C stdio streams ----

CQxsFileStd::~CQxsFileStd()
{
    if (m_file)
    {
        CloseFile();
    }
}

int CQxsFileStd::OpenFile(const char* path, FILE_RW_TYPE mode, bool append, bool binary)
{
    static const char* const kModes[3][2][2] = {
        {{"r", "rb"}, {"r", "rb"}},
        {{"w", "wb"}, {"a", "ab"}},
        {{"w+", "w+b"}, {"a+", "a+b"}},
    };
    if (mode < FILE_READ || mode > FILE_READ_WRITE || !path)
    {
        return -1;
    }
    FILE* file = sysbase_detail::OpenPrivateStream(path, kModes[mode][append ? 1 : 0][binary ? 1 : 0]);
    if (!file)
    {
        return -1;
    }
    if (m_file)
    {
        fclose(m_file);
    }
    m_file = file;
    return 0;
}

int CQxsFileStd::ReadFrom(unsigned char* buffer, int length)
{
    if (!m_file)
    {
        return -1;
    }
    return static_cast<int>(fread(buffer, 1, length > 0 ? static_cast<size_t>(length) : 0, m_file));
}

int CQxsFileStd::WriteTo(const unsigned char* data, int length)
{
    if (!m_file)
    {
        return -1;
    }
    return static_cast<int>(fwrite(data, 1, length > 0 ? static_cast<size_t>(length) : 0, m_file));
}

long long CQxsFileStd::SeekPos(long long offset, SEEK_FROM from)
{
    const int whence = NativeWhence(from);
    if (!m_file || whence == -1 || fseeko(m_file, static_cast<off_t>(offset), whence) != 0)
    {
        return -1;
    }
    return static_cast<long long>(ftello(m_file));
}

int CQxsFileStd::CloseFile()
{
    if (!m_file)
    {
        return -1;
    }
    FILE* file = m_file;
    m_file = nullptr;
    if (fclose(file) != 0)
    {
        perror("fclose");
        return -1;
    }
    return 0;
}

long long CQxsFileStd::GetFileSize()
{
    if (!m_file)
    {
        return -1;
    }
    const off_t position = ftello(m_file);
    if (fseeko(m_file, 0, SEEK_END) != 0)
    {
        perror("seek fail in getsize");
        return -1;
    }
    const off_t size = ftello(m_file);
    if (fseeko(m_file, position, SEEK_SET) != 0)
    {
        perror("seek fail in secord time");
    }
    return static_cast<long long>(size);
}
