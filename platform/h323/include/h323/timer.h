// Timers of the stack (T301, the secure-call timer, keep-alives) behind one interface,
// so tests can drive them on a clock of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace h323 {

class TimerService {
 public:
  using TimerId = uint64_t;
  virtual ~TimerService() = default;
  // Runs fn after periodMs, and every periodMs after that when repeat is true. Callbacks
  // run on the service's thread, never while Start or Stop hold its lock.
  virtual TimerId Start(uint64_t periodMs, bool repeat, std::function<void()> fn) = 0;
  // After Stop returns the callback is not running and will not run again. Not to be
  // called with a lock the callback takes (use Cancel there).
  virtual void Stop(TimerId id) = 0;
  // The timer will not run again; a callback already running goes on.
  virtual void Cancel(TimerId id) = 0;
};

// Timers on the monotonic clock, run by one thread of their own.
class ThreadTimerService : public TimerService {
 public:
  ThreadTimerService();
  ~ThreadTimerService() override;
  TimerId Start(uint64_t periodMs, bool repeat, std::function<void()> fn) override;
  void Stop(TimerId id) override;
  void Cancel(TimerId id) override;

 private:
  struct Entry {
    uint64_t due;
    uint64_t period;
    bool repeat;
    std::function<void()> fn;
  };
  void Main();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<TimerId, Entry> timers_;
  TimerId next_ = 1;
  TimerId running_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace h323
