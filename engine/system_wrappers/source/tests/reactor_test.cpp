// The select reactor thread: events in batches with timers between them, the
// wake-up pipe, socket handlers, a real signal interrupting select, and the
// refusal of events once the loop has ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com_defines.h"
#include "com_reactor.h"
#include "com_thread_manager.h"
#include "thread_test_util.h"

namespace
{
class ReactorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ComThreadManger::GetInstance()->CreateReactorThread(thread_), COM_OK);
        ASSERT_NE(thread_, nullptr);
    }
    void TearDown() override
    {
        if (thread_)
        {
            EXPECT_EQ(ComThreadManger::GetInstance()->DestroyThread(thread_), COM_OK);
        }
    }
    // Runs fn on the reactor thread and returns its result.
    long OnReactor(std::function<long()> fn) { return Queue()->SendEvent(new FnEvent(std::move(fn))); }
    IEventQueue* Queue() { return thread_->GetEventQueue(); }
    // A copy of what the reactor thread alone writes, taken on that thread
    // after everything it had to do before this call.
    template <class T> T CopyOnReactor(const T& value)
    {
        T copy;
        OnReactor(
            [&]
            {
                copy = value;
                return 0L;
            });
        return copy;
    }

    ComReactorThread* thread_ = nullptr;
};

// Records the calls it gets, over one end of a socket pair.
class PairHandler : public ComReactorBase
{
public:
    PairHandler() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_); }
    ~PairHandler() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int on_input() override
    {
        Record("in");
        char buffer[64];
        (void)!read(fds_[0], buffer, sizeof buffer);
        return 0;
    }
    int on_output() override
    {
        Record("out");
        return 0;
    }
    int on_close() override
    {
        Record("close");
        close_thread_ = pthread_self();
        return 0;
    }
    int get_handle() override { return fds_[0]; }
    int peer() const { return fds_[1]; }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::atomic<int> count{0};
    pthread_t close_thread_{};

private:
    void Record(const char* what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(what);
        ++count;
    }
    int fds_[2];
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingTimer : public ITimerHandler
{
public:
    explicit RecordingTimer(std::vector<std::string>& log) : log_(log) {}
    void OnTimeout(const ComTimeValueType&, void*) override { log_.push_back("T"); }

private:
    std::vector<std::string>& log_;
};
} // namespace

TEST_F(ReactorTest, SendEventRunsOnTheReactorAndInlineFromItself)
{
    const pthread_t reactor = thread_->GetThreadId();
    EXPECT_EQ(OnReactor([&] { return pthread_equal(pthread_self(), reactor) ? 42L : 0L; }), 42);
    // A send from the reactor thread to itself runs inline without blocking.
    EXPECT_EQ(OnReactor([&] { return Queue()->SendEvent(new FnEvent([] { return 7L; })); }), 7);
}

TEST_F(ReactorTest, EventsRunInBatchesOfFiveWithTimersBetween)
{
    // Everything touched by the events lives on the reactor thread.
    std::vector<std::string> log;
    RecordingTimer timer(log);
    std::atomic<bool> gate_entered{false};
    std::atomic<bool> gate_open{false};
    Queue()->PostEvent(new FnEvent(
        [&]
        {
            gate_entered = true;
            EXPECT_TRUE(WAIT_UNTIL(gate_open.load()));
            return 0L;
        }));
    EXPECT_TRUE(WAIT_UNTIL(gate_entered.load()));
    for (int i = 1; i <= 12; ++i)
    {
        ASSERT_EQ(Queue()->PostEvent(new FnEvent(
                      [&, i]
                      {
                          log.push_back(std::to_string(i));
                          if (i % 5 == 0)
                          {
                              // Due at the next check, which comes before the next batch.
                              thread_->GetTimerQueue()->ScheduleTimer(&timer, nullptr, ComTimeValueType(0, 0),
                                                                      1);
                          }
                          return 0L;
                      })),
                  COM_OK);
    }
    gate_open = true;
    const std::vector<std::string> result_log = CopyOnReactor(log);
    const std::vector<std::string> expected = {"1", "2", "3", "4",  "5", "T",  "6",
                                               "7", "8", "9", "10", "T", "11", "12"};
    EXPECT_EQ(result_log, expected);
}

// Counts at the edges of a batch of five: every event runs, in order, with
// the due timers between batches, and the last event of a count one above a
// batch is not left waiting for a wake-up that never comes. No event is sent
// to check the result before all have run: a lost wake-up would hold the
// check behind the stranded events, so the count is watched from outside.
TEST_F(ReactorTest, CountsAtTheEdgesOfABatchAllRun)
{
    for (const int count : {1, 5, 6, 10, 11})
    {
        SCOPED_TRACE("events: " + std::to_string(count));
        std::vector<std::string> log; // the reactor thread's alone
        RecordingTimer timer(log);
        std::atomic<int> ran{0};
        std::atomic<bool> gate_entered{false};
        std::atomic<bool> gate_open{false};
        // Held on the reactor, so that all of them wait in the queue at once.
        ASSERT_EQ(Queue()->PostEvent(new FnEvent([&] {
            gate_entered = true;
            EXPECT_TRUE(WAIT_UNTIL(gate_open.load()));
            return 0L;
        })),
                  COM_OK);
        ASSERT_TRUE(WAIT_UNTIL(gate_entered.load()));
        for (int i = 1; i <= count; ++i)
        {
            ASSERT_EQ(Queue()->PostEvent(new FnEvent([&, i] {
                log.push_back(std::to_string(i));
                if (i % 5 == 0)
                    thread_->GetTimerQueue()->ScheduleTimer(&timer, nullptr, ComTimeValueType(0, 0), 1);
                ++ran;
                return 0L;
            })),
                      COM_OK);
        }
        gate_open = true;
        ASSERT_TRUE(WAIT_UNTIL(ran.load() == count)) << ran.load() << " of " << count << " ran";
        std::vector<std::string> expected;
        for (int i = 1; i <= count; ++i)
        {
            expected.push_back(std::to_string(i));
            if (i % 5 == 0)
                expected.push_back("T"); // the timer comes before the next batch
        }
        // A timer due after the last batch fires at the pass right after it.
        EXPECT_EQ(CopyOnReactor(log), expected);
    }
}

TEST_F(ReactorTest, HandlersGetInputThenOutputAndCloseAtStop)
{
    PairHandler handler;
    ASSERT_EQ(write(handler.peer(), "x", 1), 1);
    ASSERT_EQ(OnReactor(
                  [&] {
                      return static_cast<long>(
                          thread_->RegisterHandle(&handler, COM_REACTOR_READ | COM_REACTOR_WRITE));
                  }),
              0);
    EXPECT_TRUE(WAIT_UNTIL(handler.count >= 2));
    ASSERT_EQ(OnReactor([&] { return static_cast<long>(thread_->UnRegisterHandle(&handler)); }), 0);
    const std::vector<std::string> calls = handler.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "in");
    EXPECT_EQ(calls[1], "out");
    EXPECT_EQ(OnReactor([&] { return static_cast<long>(thread_->UnRegisterHandle(&handler)); }), -1);

    // Registered again for reading only: the stop closes it once, on the reactor thread.
    PairHandler idle;
    const pthread_t reactor = thread_->GetThreadId();
    ASSERT_EQ(OnReactor([&] { return static_cast<long>(thread_->RegisterHandle(&idle, COM_REACTOR_READ)); }),
              0);
    ASSERT_EQ(ComThreadManger::GetInstance()->DestroyThread(thread_), COM_OK);
    thread_ = nullptr;
    EXPECT_EQ(idle.Calls(), std::vector<std::string>{"close"});
    EXPECT_TRUE(pthread_equal(idle.close_thread_, reactor));
}

namespace
{
// A handler over a socket pair whose calls go to a log that outlives it, and
// which can be given an action to run inside its on_input.
class SelfishHandler : public ComReactorBase
{
public:
    SelfishHandler(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    }
    ~SelfishHandler() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int on_input() override
    {
        log_.push_back(name_ + ".in");
        char buffer[8];
        (void)!read(fds_[0], buffer, sizeof buffer);
        if (action)
        {
            action(); // may free this handler: nothing below touches it
        }
        return 0;
    }
    int on_output() override
    {
        log_.push_back(name_ + ".out");
        return 0;
    }
    int on_close() override { return 0; }
    int get_handle() override { return fds_[0]; }
    // Readable and writable for the next select.
    void MakeReady() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }

    std::function<void()> action;

private:
    std::string name_;
    std::vector<std::string>& log_;
    int fds_[2];
};
} // namespace

TEST_F(ReactorTest, HandlerRemovedDuringARoundIsNotCalledAgain)
{
    // The log is touched on the reactor thread only.
    std::vector<std::string> log;
    struct Case
    {
        const char* name;
        bool removesItself;
    };
    for (const Case& c : {Case{"unregisters and frees itself", true}, Case{"frees the other one", false}})
    {
        SCOPED_TRACE(c.name);
        log.clear();
        auto* a = new SelfishHandler("a", log);
        auto* b = new SelfishHandler("b", log);
        const auto removeAndFree = [this](SelfishHandler* victim)
        {
            EXPECT_EQ(thread_->UnRegisterHandle(victim), 0);
            delete victim;
        };
        if (c.removesItself)
        {
            a->action = [a, removeAndFree] { removeAndFree(a); };
            b->action = [b, removeAndFree] { removeAndFree(b); };
        }
        else
        {
            // Whichever is served first removes the other, which may come later
            // in the same round.
            a->action = [a, b, removeAndFree]
            {
                removeAndFree(b);
                a->action = nullptr;
            };
            b->action = [a, b, removeAndFree]
            {
                removeAndFree(a);
                b->action = nullptr;
            };
        }
        a->MakeReady();
        b->MakeReady();
        // Registered in one event, so both are ready in the same select round.
        ASSERT_EQ(OnReactor(
                      [&]
                      {
                          const long mask = COM_REACTOR_READ | COM_REACTOR_WRITE;
                          return static_cast<long>(thread_->RegisterHandle(a, mask) +
                                                   thread_->RegisterHandle(b, mask));
                      }),
                  0);
        // Read on the reactor thread, so only between rounds.
        std::vector<std::string> calls;
        EXPECT_TRUE(WAIT_UNTIL((calls = CopyOnReactor(log)).size() >= 2));
        if (c.removesItself)
        {
            // Each got its input and nothing after it.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "a.in"), 1);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "b.in"), 1);
            EXPECT_EQ(calls.size(), 2u);
        }
        else
        {
            // The survivor got its input, then output as long as it stays
            // writable; the removed one got nothing.
            ASSERT_GE(calls.size(), 2u);
            const std::string survivor = calls[0].substr(0, 1);
            EXPECT_EQ(calls[0], survivor + ".in");
            EXPECT_EQ(std::count(calls.begin(), calls.end(), survivor + ".out"),
                      static_cast<long>(calls.size()) - 1);
            OnReactor(
                [&]
                {
                    SelfishHandler* left = survivor == "a" ? a : b;
                    thread_->UnRegisterHandle(left);
                    delete left;
                    return 0L;
                });
        }
    }
}

// A second handler for a descriptor already registered takes its place with
// its own mask: the first is never called again, and the old mask goes too.
TEST_F(ReactorTest, ASecondHandlerForADescriptorReplacesTheFirstAndItsMask)
{
    struct OnDescriptor : ComReactorBase
    {
        OnDescriptor(std::string n, int f, std::vector<std::string>& l) : name(std::move(n)), fd(f), log(l) {}
        int on_input() override
        {
            log.push_back(name + ".in");
            return 0;
        }
        int on_output() override
        {
            log.push_back(name + ".out");
            return 0;
        }
        int on_close() override { return 0; }
        int get_handle() override { return fd; }
        std::string name;
        int fd;
        std::vector<std::string>& log; // the reactor thread's alone
    };
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1); // readable and writable
    std::vector<std::string> log;
    OnDescriptor first("first", fds[0], log), second("second", fds[0], log);
    ASSERT_EQ(OnReactor([&] {
                  return static_cast<long>(thread_->RegisterHandle(&first, COM_REACTOR_READ) +
                                           thread_->RegisterHandle(&second, COM_REACTOR_WRITE));
              }),
              0);
    std::vector<std::string> calls;
    EXPECT_TRUE(WAIT_UNTIL((calls = CopyOnReactor(log)).size() >= 3));
    EXPECT_EQ(OnReactor([&] { return static_cast<long>(thread_->UnRegisterHandle(&second)); }), 0);
    calls = CopyOnReactor(log);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "second.out"), static_cast<long>(calls.size()))
        << "only the second handler, only for writing";
    EXPECT_EQ(OnReactor([&] { return static_cast<long>(thread_->UnRegisterHandle(&first)); }), -1)
        << "one entry per descriptor";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ReactorTest, TheTableIsChangedOnTheReactorThreadOnly)
{
    PairHandler handler;
    ASSERT_EQ(write(handler.peer(), "x", 1), 1);
    EXPECT_EQ(thread_->RegisterHandle(&handler, COM_REACTOR_READ), -1);
    ASSERT_EQ(
        OnReactor([&] { return static_cast<long>(thread_->RegisterHandle(&handler, COM_REACTOR_READ)); }), 0);
    EXPECT_EQ(thread_->UnRegisterHandle(&handler), -1);
    EXPECT_TRUE(WAIT_UNTIL(handler.count >= 1)); // still registered
    EXPECT_EQ(OnReactor([&] { return static_cast<long>(thread_->UnRegisterHandle(&handler)); }), 0);
    EXPECT_EQ(handler.Calls(), std::vector<std::string>{"in"});
}

TEST_F(ReactorTest, DescriptorsSelectCannotWaitOnAreRefused)
{
    struct Far : ComReactorBase
    {
        int on_input() override { return 0; }
        int on_output() override { return 0; }
        int on_close() override { return 0; }
        int get_handle() override { return FD_SETSIZE; }
    } far;
    EXPECT_EQ(OnReactor([&] { return static_cast<long>(thread_->RegisterHandle(&far, COM_REACTOR_READ)); }),
              -1);
}

namespace
{
std::atomic<int> g_signals{0};
void CountSignal(int)
{
    ++g_signals;
}
} // namespace

TEST_F(ReactorTest, ASignalInterruptingSelectDoesNotEndTheLoop)
{
    struct sigaction action
    {
    };
    struct sigaction previous
    {
    };
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: select returns -1 with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t reactor = thread_->GetThreadId();
    const int before = g_signals.load(); // the count lives on across repeated runs
    for (int i = 1; i <= 20; ++i)
    {
        // The idle reactor waits in select without a limit; each signal wakes it.
        ASSERT_EQ(pthread_kill(reactor, SIGUSR1), 0);
        ASSERT_TRUE(WAIT_UNTIL(g_signals.load() >= before + i));
    }
    EXPECT_EQ(OnReactor([] { return 5L; }), 5); // still serving events
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(ReactorTest, StoppedReactorRefusesEvents)
{
    ASSERT_EQ(thread_->Stop(nullptr), 0);
    // Queued behind the stop event: it runs in the same batch or is refused,
    // but the sender is never left waiting.
    const long sent = OnReactor([] { return 9L; });
    EXPECT_TRUE(sent == 9 || sent == COM_ERROR_FAILURE) << sent;
    std::atomic<int> disposed{0};
    EXPECT_EQ(Queue()->PostEvent(new FnEvent([] { return 0L; }, &disposed)), COM_ERROR_FAILURE);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(ComThreadManger::GetInstance()->DestroyThread(thread_), COM_OK);
    thread_ = nullptr;
}

TEST_F(ReactorTest, LoopEndedByAFailedSelectRefusesEvents)
{
    // A descriptor that is not open (but within the process's descriptor
    // table, which select checks) makes select fail with EBADF and ends the loop.
    const int unused = dup(0);
    ASSERT_GE(unused, 0);
    close(unused);
    struct Closed : ComReactorBase
    {
        int fd = -1;
        int on_input() override { return 0; }
        int on_output() override { return 0; }
        int on_close() override { return 0; }
        int get_handle() override { return fd; }
    } closed;
    closed.fd = unused;
    ASSERT_EQ(
        OnReactor([&] { return static_cast<long>(thread_->RegisterHandle(&closed, COM_REACTOR_READ)); }), 0);
    // Sent after the failure or pending when it happens: refused, not stuck.
    EXPECT_EQ(OnReactor([] { return 1L; }), COM_ERROR_FAILURE);
    std::atomic<int> disposed{0};
    EXPECT_EQ(Queue()->PostEvent(new FnEvent([] { return 0L; }, &disposed)), COM_ERROR_FAILURE);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(ComThreadManger::GetInstance()->DestroyThread(thread_), COM_OK);
    thread_ = nullptr;
}
