#include "private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace sysbase_detail
{

int OpenPrivateFd(const char* path, int flags)
{
    return open(path, flags | O_CLOEXEC, 0600);
}

FILE* OpenPrivateStream(const char* path, const char* mode)
{
    if (!path || !mode)
    {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0])
    {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenPrivateFd(path, flags);
    if (fd < 0)
    {
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (!stream)
    {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

} // namespace sysbase_detail
