#include "com_log_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ComMakePrivateFolder(const std::string& path)
{
    if (path.empty())
        return false;
    for (size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ComGetLogFolder()
{
    std::string base;
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        base = state;
    else
    {
        const char* home = getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return std::string();
        base = std::string(home) + "/.local/state";
    }
    std::string folder = base + "/confclient/log";
    if (!ComMakePrivateFolder(folder))
        return std::string();
    return folder;
}

FILE* ComOpenPrivateFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    fchmod(fd, 0600); // an older file may have been created with wider rights
    FILE* file = fdopen(fd, "w");
    if (file == nullptr)
        close(fd);
    return file;
}
