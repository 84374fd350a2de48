// A timer service the test drives: Advance moves its clock and runs what fell due, on
// the test's thread.
#pragma once

#include <map>
#include <mutex>

#include "h323/timer.h"

namespace h323test {

class ManualTimerService : public h323::TimerService {
 public:
  TimerId Start(uint64_t periodMs, bool repeat, std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const TimerId id = next_++;
    timers_[id] = {now_ + periodMs, periodMs ? periodMs : 1, repeat, std::move(fn)};
    return id;
  }
  void Stop(TimerId id) override { Cancel(id); }
  void Cancel(TimerId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
  }
  // Timers running now, repeating ones included.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
  }
  void Advance(uint64_t ms) {
    uint64_t end;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      end = now_ + ms;
    }
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
          if (it->second.due <= end && (due == timers_.end() || it->second.due < due->second.due)) due = it;
        if (due == timers_.end()) {
          now_ = end;
          return;
        }
        now_ = due->second.due;
        fn = due->second.fn;
        if (due->second.repeat) due->second.due += due->second.period;
        else timers_.erase(due);
      }
      fn();
    }
  }

 private:
  struct Entry {
    uint64_t due, period;
    bool repeat;
    std::function<void()> fn;
  };
  std::mutex mutex_;
  std::map<TimerId, Entry> timers_;
  TimerId next_ = 1;
  uint64_t now_ = 0;
};

}  // namespace h323test
