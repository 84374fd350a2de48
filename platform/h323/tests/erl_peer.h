// A line-protocol child process for the H.323 tests: the Erlang test peers
// (tests/erl/*.erl) started with `erl -noshell -pa DIR -run MODULE FUN ARGS`, fed lines
// on standard input and read line by line with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace h323test {

inline std::string ErlPath() { return H323_ERL; }
inline std::string ErlDir() { return H323_ERL_DIR; }
inline bool HaveErlang() { return !ErlPath().empty() && access(ErlPath().c_str(), X_OK) == 0; }

// The peers' environment: ours, and one Erlang scheduler that sleeps when it has
// nothing to do. By default the VM starts a scheduler per core and lets idle ones
// spin; beside a busy build or other tests the spinning slows the peer itself (the
// codec's build beside two busy cores: 122 s by default, 80 s without it), and a
// slow peer gives up on values it should have made. A test's own ERL_FLAGS are kept.
inline std::vector<char*> ChildEnvironment()
{
    static std::string flags = "ERL_FLAGS=+S 1 +sbwt none +sbwtdcpu none +sbwtdio none";
    std::vector<char*> env;
    bool own = false;
    for (char** e = environ; *e; ++e)
    {
        own = own || std::string(*e).rfind("ERL_FLAGS=", 0) == 0;
        env.push_back(*e);
    }
    if (!own)
        env.push_back(flags.data());
    env.push_back(nullptr);
    return env;
}

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork: the test program
    // runs threads, and only async-signal-safe calls may follow it.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env = ChildEnvironment();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~ChildProcess() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0) {
      // Closing standard input ends the peers; wait a little, then stop it hard.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int st = 0;
      while (waitpid(pid_, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &st, 0);
          break;
        }
        poll(nullptr, 0, 20);
      }
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }

  bool send(const std::string& line) {
    std::string s = line + "\n";
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = write(toChild_, s.data() + off, s.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // The next line the child writes, or false at the deadline or at its end.
  bool readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      const ssize_t n = read(fromChild_, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  std::string ask(const std::string& line) {
    std::string reply;
    if (!send(line) || !readLine(reply)) return "err no answer from the peer";
    return reply;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buf_;
};

inline std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

inline std::string Unhex(std::string_view h) {
  std::string s;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
  return s;
}

}  // namespace h323test
