// The stack's timer thread.
#include "h323/timer.h"

#include <chrono>

namespace h323 {
namespace {
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

ThreadTimerService::ThreadTimerService() : thread_([this] { Main(); }) {}

ThreadTimerService::~ThreadTimerService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  thread_.join();
}

TimerService::TimerId ThreadTimerService::Start(uint64_t periodMs, bool repeat, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  const TimerId id = next_++;
  timers_[id] = Entry{NowMs() + periodMs, periodMs == 0 ? 1 : periodMs, repeat, std::move(fn)};
  wake_.notify_all();
  return id;
}

void ThreadTimerService::Stop(TimerId id) {
  std::unique_lock<std::mutex> lock(mutex_);
  timers_.erase(id);
  // A callback stopping its own timer must not wait for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  wake_.wait(lock, [&] { return running_ != id; });
}

void ThreadTimerService::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

void ThreadTimerService::Main() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    uint64_t next = UINT64_MAX;
    TimerId due = 0;
    const uint64_t now = NowMs();
    for (auto& [id, e] : timers_) {
      if (e.due <= now) {
        due = id;
        break;
      }
      next = std::min(next, e.due);
    }
    if (!due) {
      if (next == UINT64_MAX) wake_.wait(lock);
      else wake_.wait_for(lock, std::chrono::milliseconds(next - now));
      continue;
    }
    Entry& e = timers_[due];
    std::function<void()> fn = e.fn;
    if (e.repeat) e.due = now + e.period;
    else timers_.erase(due);
    running_ = due;
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
    wake_.notify_all();
  }
}

}  // namespace h323
