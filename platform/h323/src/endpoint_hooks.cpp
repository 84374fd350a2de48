// Trace sink and addresses of the stack's hooks.
#include "h323/endpoint_hooks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <cerrno>
#include <mutex>
#include <string>

namespace h323 {
namespace {
std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}
TraceSink& Sink() {
  static TraceSink s;
  return s;
}
}  // namespace

void SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(SinkLock());
  Sink() = std::move(sink);
}

void Trace(int level, std::string_view text) {
  std::lock_guard<std::mutex> lock(SinkLock());
  if (Sink()) Sink()(level, text);
}

namespace
{
// A trace file of ours: a regular file, 0600, opened without following a link.
int OpenOwnFile(const std::string& path, bool empty)
{
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (empty ? O_TRUNC : O_APPEND), 0600);
    struct stat st = {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// The open trace file and its older generations "<name>.1" (the newest) up to
// "<name>.<files-1>".
class RotatingFile
{
public:
    RotatingFile(std::string path, long maxBytes, int files)
        : path(std::move(path)), maxBytes(maxBytes), files(files)
    {
    }
    ~RotatingFile()
    {
        if (fd >= 0)
            close(fd);
    }
    // Continues the file where it ends; false when it cannot be opened.
    bool Open()
    {
        struct stat st = {};
        fd = OpenOwnFile(path, false);
        if (fd < 0 || fstat(fd, &st) != 0)
            return false;
        size = long(st.st_size);
        return true;
    }
    std::string Generation(int k) const { return k == 0 ? path : path + "." + std::to_string(k); }
    // The current file moves down to ".1", the others one further, the oldest's
    // text is dropped; the current one starts empty.
    void Rotate()
    {
        close(fd);
        fd = -1;
        unlink(Generation(files - 1).c_str());
        for (int k = files - 2; k >= 0; --k)
            rename(Generation(k).c_str(), Generation(k + 1).c_str());
        fd = OpenOwnFile(path, true);
        size = 0;
    }
    void Write(const std::string& line)
    {
        if (fd >= 0 && size > 0 && size + long(line.size()) > maxBytes)
            Rotate();
        if (fd < 0)
            return;
        if (write(fd, line.data(), line.size()) > 0)
            size += long(line.size());
    }

private:
    const std::string path;
    const long maxBytes;
    const int files;
    int fd = -1;
    long size = 0;
};
} // namespace

bool OpenTraceFile(const std::string& folder, const std::string& name, int maxLevel, long maxBytes, int files)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || maxBytes <= 0 ||
        files < 1)
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return false;
    auto file = std::make_shared<RotatingFile>(folder + "/" + name, maxBytes, files);
    if (!file->Open())
        return false;
    // The sink runs under the sink's lock: one writer at a time.
    SetTraceSink([file, maxLevel](int level, std::string_view text) {
        if (level > maxLevel)
            return;
        file->Write(std::to_string(level) + "\t" + std::string(text) + "\n");
    });
    return true;
}

IpAddress IpAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress x;
  x.bytes[0] = a;
  x.bytes[1] = b;
  x.bytes[2] = c;
  x.bytes[3] = d;
  return x;
}

bool IpAddress::isAny() const {
  for (int i = 0; i < (v6 ? 16 : 4); ++i)
    if (bytes[i]) return false;
  return true;
}

bool H323EndPointHooks::IsLocalAddress(const IpAddress& a) const {
  return a.isRfc1918() || (!a.v6 && a.bytes[0] == 127);
}

bool IpAddress::isRfc1918() const {
  if (v6) return false;
  return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
  return buf;
}

}  // namespace h323
