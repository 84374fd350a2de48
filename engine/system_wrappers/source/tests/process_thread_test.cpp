// The module process thread: ordering, life cycle and modules that register
// or deregister modules while the thread walks its list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_thread.h"

using namespace webrtc;

namespace
{
// Records the order of runs; signals the test once a run count is reached.
struct RunLog
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> order;

    void Add(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
        cv.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() >= count; });
    }
};

class TestModule : public Module
{
public:
    TestModule(int id, RunLog& log) : id_(id), log_(log) {}
    int32_t TimeUntilNextRun() override { return 0; }
    int32_t RunOnce() override
    {
        log_.Add(id_);
        if (on_run)
        {
            on_run();
        }
        return 0;
    }
    std::function<void()> on_run;

private:
    int id_;
    RunLog& log_;
};
} // namespace

TEST(ProcessThread, LifeCycleResults)
{
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    RunLog log;
    TestModule module(1, log);
    EXPECT_EQ(thread->Stop(), 0); // not running
    EXPECT_EQ(thread->DeRegisterModule(&module), -1);
    EXPECT_EQ(thread->RegisterModule(&module), 0);
    EXPECT_EQ(thread->RegisterModule(&module), -1);
    EXPECT_EQ(thread->Start(), 0);
    EXPECT_EQ(thread->Start(), -1);
    EXPECT_TRUE(log.WaitFor(1));
    EXPECT_EQ(thread->Stop(), 0);
    EXPECT_EQ(thread->Start(), 0); // again after a stop
    EXPECT_EQ(thread->Stop(), 0);
    EXPECT_EQ(thread->DeRegisterModule(&module), 0);
    ProcessThread::DestroyProcessThread(thread);
    ProcessThread::DestroyProcessThread(nullptr);
}

TEST(ProcessThread, NewestModuleRunsFirst)
{
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    RunLog log;
    TestModule older(1, log), newer(2, log);
    thread->RegisterModule(&older);
    thread->RegisterModule(&newer);
    thread->Start();
    ASSERT_TRUE(log.WaitFor(2));
    thread->Stop();
    EXPECT_EQ(log.order[0], 2);
    EXPECT_EQ(log.order[1], 1);
    thread->DeRegisterModule(&older);
    thread->DeRegisterModule(&newer);
    ProcessThread::DestroyProcessThread(thread);
}

TEST(ProcessThread, ModulesMayDeregisterThemselvesAndOthersDuringAWalk)
{
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    RunLog log;
    // Heap modules, so that a module run after its removal shows up under ASan.
    auto* first = new TestModule(1, log);
    auto* second = new TestModule(2, log);
    auto* third = new TestModule(3, log);
    thread->RegisterModule(third);
    thread->RegisterModule(second);
    thread->RegisterModule(first); // walk order: first, second, third

    std::atomic<int> first_runs{0};
    std::atomic<bool> removed{false};
    first->on_run = [&]
    {
        if (++first_runs == 1)
        {
            // Removes itself and the next module mid-walk, frees the next one
            // at once, and registers a module that is walked from the next pass.
            EXPECT_EQ(thread->DeRegisterModule(first), 0);
            EXPECT_EQ(thread->DeRegisterModule(first), -1);
            EXPECT_EQ(thread->DeRegisterModule(second), 0);
            delete second;
            EXPECT_EQ(thread->RegisterModule(first), 0); // back again
            EXPECT_EQ(thread->DeRegisterModule(first), 0);
            removed = true;
        }
    };
    thread->Start();
    // "third" keeps running every pass; wait for a few passes after the removal.
    ASSERT_TRUE(log.WaitFor(6));
    thread->Stop();
    EXPECT_TRUE(removed);
    EXPECT_EQ(first_runs, 1);
    for (int id : log.order)
    {
        EXPECT_NE(id, 2) << "a removed module was run";
    }
    EXPECT_EQ(thread->DeRegisterModule(third), 0);
    EXPECT_EQ(thread->DeRegisterModule(first), -1);
    ProcessThread::DestroyProcessThread(thread);
    delete first;
    delete third;
}

TEST(ProcessThread, ModuleWithALongIntervalIsNotRunEarly)
{
    struct Lazy : Module
    {
        std::atomic<int> runs{0};
        std::atomic<int> asked{0};
        int32_t TimeUntilNextRun() override
        {
            ++asked;
            return 1000000;
        }
        int32_t RunOnce() override
        {
            ++runs;
            return 0;
        }
    } lazy;
    RunLog log;
    TestModule busy(1, log);
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    thread->RegisterModule(&lazy);
    thread->RegisterModule(&busy);
    thread->Start();
    ASSERT_TRUE(log.WaitFor(5)); // the due module runs every pass without sleeping
    thread->Stop();
    EXPECT_GE(lazy.asked, 5);
    EXPECT_EQ(lazy.runs, 0);
    thread->DeRegisterModule(&lazy);
    thread->DeRegisterModule(&busy);
    ProcessThread::DestroyProcessThread(thread);
}

TEST(ProcessThread, DestroyingARunningThreadStopsItFirst)
{
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    RunLog log;
    TestModule module(1, log);
    std::atomic<bool> destroyed{false};
    std::atomic<bool> ran_after_destroy{false};
    module.on_run = [&]
    {
        if (destroyed)
        {
            ran_after_destroy = true;
        }
    };
    thread->RegisterModule(&module);
    thread->Start();
    ASSERT_TRUE(log.WaitFor(1));
    // Without a Stop: the thread must be ended and joined before the object goes.
    ProcessThread::DestroyProcessThread(thread);
    destroyed = true;
    EXPECT_FALSE(ran_after_destroy);
}

namespace
{
// The voluntary context switches of this process's thread of that name
// (-1 when there is none or several).
long SwitchesOfThread(const std::string& name)
{
    long found = -1;
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        ++count;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                found = std::stol(line.substr(line.find(':') + 1));
    }
    return count == 1 ? found : -1;
}
} // namespace

// Without modules the thread sleeps until one registers (it does not look
// every 100 ms), and the module registered then runs at once.
TEST(ProcessThread, WithoutModulesTheThreadSleepsUntilOneRegisters)
{
    ProcessThread* thread = ProcessThread::CreateProcessThread();
    thread->Start();
    long before = -1;
    for (int i = 0; i < 1000 && before < 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        before = SwitchesOfThread("ProcessThread");
    }
    ASSERT_GE(before, 0) << "the thread is not to be found by its name";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A polling thread would have woken about six times.
    EXPECT_LE(SwitchesOfThread("ProcessThread") - before, 1);

    RunLog log;
    TestModule module(1, log);
    thread->RegisterModule(&module);
    EXPECT_TRUE(log.WaitFor(1));
    thread->Stop();
    thread->DeRegisterModule(&module);
    ProcessThread::DestroyProcessThread(thread);
}
