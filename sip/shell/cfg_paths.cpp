// Files of the stack live under the application's own folders: certificates
// and key files under its configuration folder, temporary files (BLF list
// bodies) in a private runtime folder that only the user can enter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sip_cfg.h"

namespace
{
std::string homeDir()
{
    const char* home = getenv("HOME");
    return home != nullptr && home[0] == '/' ? home : "/tmp";
}

std::string absoluteEnv(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? value : "";
}

// Creates the folder 0700 when missing; an existing one is used only when it
// is a real folder of this user that nobody else can enter.
bool privateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

std::string configDir()
{
    std::string base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.empty())
        base = homeDir() + "/.config";
    return base + "/confclient";
}

std::string runtimeDir()
{
    const std::string base = absoluteEnv("XDG_RUNTIME_DIR");
    if (!base.empty() && privateFolder(base + "/confclient"))
        return base + "/confclient";
    // Without a runtime folder: a private folder in the user's cache.
    std::string cache = absoluteEnv("XDG_CACHE_HOME");
    if (cache.empty())
        cache = homeDir() + "/.cache";
    mkdir(cache.c_str(), 0700);
    mkdir((cache + "/confclient").c_str(), 0700);
    const std::string path = cache + "/confclient/run";
    privateFolder(path);
    return path;
}
} // namespace

extern "C" {

const char* sip_cfg_config_dir(void)
{
    static const std::string dir = configDir();
    return dir.c_str();
}

const char* sip_cfg_runtime_dir(void)
{
    static const std::string dir = runtimeDir();
    return dir.c_str();
}

void cfg_set_phone_paths(phone_cfg* phone)
{
    if (phone == nullptr)
        return;
    const std::string config = sip_cfg_config_dir();
    snprintf(phone->client_path, sizeof(phone->client_path), "%s/certs/", config.c_str());
    snprintf(phone->server_path, sizeof(phone->server_path), "%s/certs/server/WebServer.pem", config.c_str());
    snprintf(phone->uc_cert_path, sizeof(phone->uc_cert_path), "%s/certs/uc", config.c_str());
    snprintf(phone->tmp_directory_path, sizeof(phone->tmp_directory_path), "%s/", sip_cfg_runtime_dir());
}

} // extern "C"
