#include "com_reactor.h"

#include <errno.h>
#include <sys/socket.h>

#include <list>
#include <vector>
#include <new>

#include "com_defines.h"
#include "com_thread_manager.h"
#include "com_trace.h"

namespace
{
constexpr int kTokenSize = 4;
} // namespace

// ---- event queue ----

long ComEventQueueWithReactor::PostEvent(IEvent* aEvent)
{
    // The wake-up is written under the queue's lock: the reactor stops the
    // queue and closes its pipe under the same lock, so a post is either
    // refused or wakes a pipe that is still open.
    PattAutoLock<CMyMutex> lock(m_Mutex);
    const bool wasEmpty = m_dwSize == 0;
    const long rv = EventQueueBase::PostEvent(aEvent);
    if (rv != COM_OK)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "PostEvent"
                             << ", failed");
        return rv;
    }
    if (wasEmpty && m_pReactor)
    {
        const int res = m_pReactor->notify_handle();
        COM_ASSERTE_RETURN(res == 0, res);
    }
    return COM_OK;
}

// ---- pipe ----

ComPipe::~ComPipe()
{
    close();
}

int ComPipe::open()
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "open");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "open"
                             << ", socket pair failed, err=" << errno);
        return -1;
    }
    m_Read.assign(fds[0]);
    m_Write.assign(fds[1]);
    const int res = m_Read.enable_nonblock();
    COM_ASSERTE_RETURN(res == 0, res);
    return 0;
}

int ComPipe::write(const char* data, int length)
{
    const int sent = m_Write.send(data, length);
    if (sent != length)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "write"
                             << ", sent=" << sent);
        return -1;
    }
    return 0;
}

int ComPipe::read(char* data, int length)
{
    return m_Read.recv(data, length);
}

int ComPipe::close()
{
    m_Read.close();
    m_Write.close();
    return 0;
}

// ---- wake-up handler ----

int ComPipeNotify::open()
{
    COM_ASSERTE_RETURN(m_pReactor != NULL, -1);
    const int res = m_Pipe.open();
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "open"
                             << ", pipe open failed");
        return res;
    }
    m_pReactor->register_handle(this, COM_REACTOR_READ);
    return 0;
}

int ComPipeNotify::close()
{
    if (m_pReactor)
    {
        if (get_handle() != COM_INVALID_SOCKET)
        {
            m_pReactor->unregister_handle(this);
        }
        m_pReactor = nullptr;
    }
    m_Pipe.close();
    return 0;
}

int ComPipeNotify::notify()
{
    const char token[kTokenSize] = {0, 0, 0, 0};
    return m_Pipe.write(token, kTokenSize);
}

int ComPipeNotify::on_input()
{
    COM_ASSERTE_RETURN(m_pReactor != NULL, -1);
    char token[kTokenSize];
    m_Pipe.read(token, kTokenSize);
    return m_pReactor->process_event();
}

// ---- reactor ----

ComNetReactor::ComNetReactor()
{
    m_PipeNotify.set_reactor(this);
    m_EventQueue.SetReactor(this);
}

ComNetReactor::~ComNetReactor()
{
    // Nothing may wake a pipe that is being destroyed.
    PattAutoLock<CMyMutex> lock(m_EventQueue.GetMutex());
    m_EventQueue.SetReactor(nullptr);
}

int ComNetReactor::init()
{
    m_EventQueue.Reset2CurrentThreadId();
    const int res = m_PipeNotify.open();
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "init"
                             << ", pipe open failed");
        return res;
    }
    return 0;
}

void ComNetReactor::refuse_events()
{
    m_EventQueue.Stop();
    m_EventQueue.DestoryPendingEvents();
}

int ComNetReactor::run_loop()
{
    while (!m_bStop)
    {
        ComTimeValueType wait = ComTimeValueType::s_tvMax;
        m_TimerQueue.CheckExpire(&wait);
        timeval timeout{};
        timeval* timeoutPtr = nullptr;
        if (!(wait == ComTimeValueType::s_tvMax))
        {
            if (wait > ComTimeValueType::s_tvZero)
            {
                timeout.tv_sec = static_cast<time_t>(wait.GetSec());
                timeout.tv_usec = static_cast<suseconds_t>(wait.GetUsec());
            }
            timeoutPtr = &timeout;
        }

        fd_set reads, writes;
        int highest = 0;
        if (build_socket_set(reads, writes, highest) == 0)
        {
            COM_ERROR_TRACE_THIS("[COM]:"
                                 << "run_loop"
                                 << ", no sockets");
            refuse_events();
            return -2;
        }
        const int ready = ::select(highest, &reads, &writes, nullptr, timeoutPtr);
        if (ready == -1)
        {
            if (errno == EINTR)
            {
                continue; // a signal interrupted the wait: wait again
            }
            COM_ERROR_TRACE_THIS("[COM]:"
                                 << "run_loop"
                                 << ", select failed, err=" << errno);
            refuse_events();
            return -1;
        }
        if (ready > 0)
        {
            process_handle(static_cast<unsigned long>(ready), reads, writes);
        }
    }
    un_init();
    return 0;
}

void ComNetReactor::un_init()
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "un_init");
    m_bStop = true;
    {
        // Stop first, then close the pipe, under the queue's lock: a post
        // racing with this is refused rather than writing to a closed pipe.
        PattAutoLock<CMyMutex> lock(m_EventQueue.GetMutex());
        m_EventQueue.Stop();
        m_PipeNotify.close();
    }
    m_EventQueue.DestoryPendingEvents();
    clear_net_handle();
}

void ComNetReactor::clear_net_handle()
{
    const std::map<int, InScrNetElem> handles = m_Handles;
    m_Handles.clear();
    for (const auto& entry : handles)
    {
        if (entry.second.handler)
        {
            entry.second.handler->on_close();
        }
    }
}

void ComNetReactor::set_stop_flag()
{
    m_bStop = true;
    m_EventQueue.Stop();
}

int ComNetReactor::register_handle(ComReactorBase* handler, long mask)
{
    COM_ASSERTE_RETURN(handler != NULL, -1);
    // The table is the reactor thread's own: nothing else may change it.
    COM_ASSERTE_RETURN(m_EventQueue.IsOwnerThread(), -1);
    const int handle = handler->get_handle();
    if (handle < 0 || handle >= kMaxHandles)
    {
        // select cannot wait on it.
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "register_handle"
                             << ", handle out of range, handle=" << handle);
        return -1;
    }
    InScrNetElem& elem = m_Handles[handle];
    elem.handler = handler;
    elem.mask = mask;
    return 0;
}

int ComNetReactor::unregister_handle(ComReactorBase* handler)
{
    COM_ASSERTE_RETURN(m_EventQueue.IsOwnerThread(), -1);
    const int handle = handler ? handler->get_handle() : COM_INVALID_SOCKET;
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end())
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "unregister_handle"
                             << ", not found, ptr=" << static_cast<const void*>(handler)
                             << ", handle=" << handle);
        return -1;
    }
    m_Handles.erase(found);
    return 0;
}

int ComNetReactor::notify_handle()
{
    return m_PipeNotify.notify();
}

int ComNetReactor::process_event()
{
    std::list<IEvent*> events;
    unsigned long remaining = 0;
    m_EventQueue.PopPendingEvents(events, kMaxEventsPerBatch, &remaining);
    if (remaining > 0)
    {
        // Come back for the rest after serving sockets and timers.
        notify_handle();
    }
    EventQueueBase::ProcessEvents(events);
    return 0;
}

int ComNetReactor::build_socket_set(fd_set& reads, fd_set& writes, int& highest)
{
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    int placed = 0;
    int top = -1;
    auto it = m_Handles.begin();
    for (; it != m_Handles.end() && placed < kMaxHandles; ++it)
    {
        const int fd = it->first;
        const long mask = it->second.mask;
        bool used = false;
        if (mask & (COM_REACTOR_READ | COM_REACTOR_ACCEPT))
        {
            FD_SET(fd, &reads);
            used = true;
        }
        if (mask & COM_REACTOR_WRITE)
        {
            FD_SET(fd, &writes);
            used = true;
        }
        if (used)
        {
            ++placed;
            if (fd > top)
            {
                top = fd;
            }
        }
    }
    if (it != m_Handles.end())
    {
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "build_socket_set"
                             << ", too many sockets");
    }
    if (placed > 0)
    {
        highest = top + 1;
    }
    return placed;
}

void ComNetReactor::process_handle(unsigned long ready, fd_set& reads, fd_set& writes)
{
    // The ready descriptors are taken first; each handler is then looked up in
    // the live table right before each of its calls, so that one unregistered
    // (and perhaps freed) by an earlier call of this round is never called.
    std::vector<int> fds;
    fds.reserve(m_Handles.size());
    for (const auto& entry : m_Handles)
    {
        if (FD_ISSET(entry.first, &reads) || FD_ISSET(entry.first, &writes))
        {
            fds.push_back(entry.first);
        }
    }
    for (auto it = fds.begin(); it != fds.end() && ready != 0; ++it)
    {
        const int fd = *it;
        if (FD_ISSET(fd, &reads))
        {
            --ready;
            if (ComReactorBase* handler = live_handler(fd, COM_REACTOR_READ | COM_REACTOR_ACCEPT))
            {
                handler->on_input();
            }
        }
        if (FD_ISSET(fd, &writes))
        {
            // select counted every descriptor it marked; none may be left over.
            const unsigned long fd_num = ready;
            COM_ASSERTE_RETURN(fd_num != 0, );
            --ready;
            if (ComReactorBase* handler = live_handler(fd, COM_REACTOR_WRITE))
            {
                handler->on_output();
            }
        }
    }
}

ComReactorBase* ComNetReactor::live_handler(int fd, long interest) const
{
    const auto found = m_Handles.find(fd);
    if (found == m_Handles.end() || (found->second.mask & interest) == 0)
    {
        return nullptr;
    }
    return found->second.handler;
}

// ---- reactor thread ----

ComReactorThread::ComReactorThread(std::unique_ptr<ComNetReactor> reactor)
    : BaseThread(2), m_pReactor(std::move(reactor))
{
}

ComReactorThread::~ComReactorThread()
{
    destroy_reactor();
}

void ComReactorThread::destroy_reactor()
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "destroy_reactor"
                        << ", reactor=" << static_cast<const void*>(m_pReactor.get()));
    m_pReactor.reset();
}

IEventQueue* ComReactorThread::GetEventQueue()
{
    return m_pReactor ? m_pReactor->get_event_queue() : nullptr;
}

ITimerQueue* ComReactorThread::GetTimerQueue()
{
    return m_pReactor ? m_pReactor->get_timer_queue() : nullptr;
}

void ComReactorThread::OnThreadInit()
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "OnThreadInit");
    if (m_pReactor)
    {
        // A failed init leaves nothing to wait on; the loop then ends at once.
        m_pReactor->init();
    }
}

void ComReactorThread::OnThreadRun()
{
    if (m_pReactor)
    {
        m_pReactor->run_loop();
    }
}

long ComReactorThread::Stop(ComTimeValueType* /*timeout*/)
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "Stop");
    StopThreadEvent* pEvent = new (std::nothrow) StopThreadEvent(this);
    COM_ASSERTE_RETURN(pEvent, -1);
    IEventQueue* queue = GetEventQueue();
    if (!queue || queue->PostEvent(pEvent) != COM_OK)
    {
        if (!queue)
        {
            pEvent->OnDestorySelf();
        }
        COM_ERROR_TRACE_THIS("[COM]:"
                             << "Stop"
                             << ", failed");
    }
    return 0;
}

void ComReactorThread::SetStopFlag()
{
    if (m_pReactor)
    {
        m_pReactor->set_stop_flag();
    }
}

int ComReactorThread::RegisterHandle(ComReactorBase* handler, long mask)
{
    COM_ASSERTE_RETURN(m_pReactor != NULL, -1);
    return m_pReactor->register_handle(handler, mask);
}

int ComReactorThread::UnRegisterHandle(ComReactorBase* handler)
{
    COM_ASSERTE_RETURN(m_pReactor != NULL, -1);
    return m_pReactor->unregister_handle(handler);
}

// ---- creation through the thread manager ----

int ComThreadManger::CreateReactorThread(ComReactorThread*& thread)
{
    std::unique_ptr<ComNetReactor> reactor(new (std::nothrow) ComNetReactor());
    COM_ASSERTE_RETURN(reactor != NULL, -1);
    ComReactorThread* new_thread = new (std::nothrow) ComReactorThread(std::move(reactor));
    COM_ASSERTE_RETURN(new_thread != NULL, -1);
    thread = new_thread;
    const int rv = CreateThreadPrivate(new_thread);
    if (rv != COM_OK)
    {
        thread = nullptr;
    }
    return rv;
}
