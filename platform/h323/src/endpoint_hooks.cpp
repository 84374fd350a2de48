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

bool OpenTraceFile(const std::string& folder, const std::string& name, int maxLevel) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return false;
  const std::string path = folder + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    close(fd);
    return false;
  }
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  SetTraceSink([file, maxLevel](int level, std::string_view text) {
    if (level > maxLevel) return;
    std::string line = std::to_string(level) + "\t" + std::string(text) + "\n";
    (void)!write(*file, line.data(), line.size());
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
