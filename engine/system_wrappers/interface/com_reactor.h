// A select reactor and the thread that runs it. The reactor waits in select on
// registered sockets, calls their handlers when they become readable or
// writable, runs the due timers of its own timer queue and the events other
// threads post to it. A private socket pair wakes it when an event arrives.
#pragma once

#include <sys/select.h>

#include <atomic>
#include <map>
#include <memory>

#include "com_base_thread.h"
#include "com_event_queue.h"
#include "com_socket.h"
#include "com_timer_queue.h"
#include "sysbase_export.h"

// Interest bits of a registration.
enum
{
    COM_REACTOR_READ = 1,
    COM_REACTOR_WRITE = 2,
    COM_REACTOR_ACCEPT = 8, // also waits for readability
};

class SYSBASE_API ComReactorBase
{
public:
    virtual ~ComReactorBase() = default;
    virtual int on_input() = 0;
    virtual int on_output() = 0;
    virtual int on_close() = 0;
    virtual int on_exception() { return -1; }
    // The socket descriptor the handler stands for.
    virtual int get_handle() = 0;
};

class ComNetReactor;

// The reactor's event queue: posting to an empty queue writes a wake-up token.
class SYSBASE_API ComEventQueueWithReactor : public ComEventQueueByMutex
{
public:
    long PostEvent(IEvent* aEvent) override;
    void SetReactor(ComNetReactor* reactor) { m_pReactor = reactor; }
    // The lock of the queue; the reactor closes its wake-up pipe under it so
    // that no post writes into a pipe that is going away.
    CMyMutex& GetMutex() { return m_Mutex; }

private:
    ComNetReactor* m_pReactor = nullptr;
};

// A pair of connected sockets used as a pipe: the first is the read end, the
// second the write end. Nothing outside the process can connect to it.
class SYSBASE_API ComPipe
{
public:
    ComPipe() = default;
    ~ComPipe();
    ComPipe(const ComPipe&) = delete;
    ComPipe& operator=(const ComPipe&) = delete;

    int open();
    // 0 when all of data was sent, else -1.
    int write(const char* data, int length);
    int read(char* data, int length);
    int close();
    int get_read_handle() const { return m_Read.get_socket(); }

private:
    ComTcpClient m_Read;
    ComTcpClient m_Write;
};

// The wake-up handler: one token of 4 zero bytes per wake-up.
class SYSBASE_API ComPipeNotify : public ComReactorBase
{
public:
    void set_reactor(ComNetReactor* reactor) { m_pReactor = reactor; }
    int open();
    int close();
    int notify();

    int on_input() override;
    int on_output() override { return 0; }
    int on_close() override { return 0; }
    int get_handle() override { return m_Pipe.get_read_handle(); }

private:
    ComPipe m_Pipe;
    ComNetReactor* m_pReactor = nullptr;
};

class SYSBASE_API ComNetReactor
{
public:
    enum
    {
        kMaxEventsPerBatch = 5,
        kMaxHandles = FD_SETSIZE
    };

    struct InScrNetElem
    {
        ComReactorBase* handler = nullptr;
        long mask = 0;
    };

    ComNetReactor();
    virtual IEventQueue* get_event_queue() { return &m_EventQueue; }
    virtual ITimerQueue* get_timer_queue() { return &m_TimerQueue; }
    virtual ~ComNetReactor();

    // On the reactor thread: binds the queue to it and opens the wake-up pipe.
    int init();
    // 0 after a stop, -1 after a failed select, -2 with nothing to wait on.
    // Once it has returned, the reactor refuses new events.
    int run_loop();
    void un_init();
    void clear_net_handle();
    void set_stop_flag();

    // On the reactor thread only (checked: -1 elsewhere). 0; -1 for a
    // descriptor that select cannot wait on (negative or >= FD_SETSIZE).
    int register_handle(ComReactorBase* handler, long mask);
    int unregister_handle(ComReactorBase* handler);
    int notify_handle();
    int process_event();
    int build_socket_set(fd_set& reads, fd_set& writes, int& highest);
    void process_handle(unsigned long ready, fd_set& reads, fd_set& writes);

private:
    // Stops the queue and disposes of what is pending (releasing senders).
    void refuse_events();
    // The handler registered now on fd with one of the interest bits, or null.
    ComReactorBase* live_handler(int fd, long interest) const;

    ComEventQueueWithReactor m_EventQueue;
    TimerQueueOrderedList m_TimerQueue{nullptr};
    ComPipeNotify m_PipeNotify;
    std::atomic<bool> m_bStop{false};
    std::map<int, InScrNetElem> m_Handles;
};

class SYSBASE_API ComReactorThread : public BaseThread, public IStopFlagAccess
{
public:
    explicit ComReactorThread(std::unique_ptr<ComNetReactor> reactor);

    IEventQueue* GetEventQueue() override;
    ITimerQueue* GetTimerQueue() override;
    ~ComReactorThread() override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    // Posts a stop event to the reactor and returns at once.
    long Stop(ComTimeValueType* timeout) override;
    void SetStopFlag() override;

    // On the reactor thread only (checked: -1 elsewhere).
    int RegisterHandle(ComReactorBase* handler, long mask);
    int UnRegisterHandle(ComReactorBase* handler);

private:
    void destroy_reactor();

    std::unique_ptr<ComNetReactor> m_pReactor;
};
