#include "sipua_api_event.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
void drain(int fd)
{
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0)
    {
    }
}

sipua_api_event_t* pop(sipua_api_queue_t* queue)
{
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->j_apievents.empty())
        return nullptr;
    sipua_api_event_t* e = queue->j_apievents.front();
    queue->j_apievents.pop_front();
    return e;
}
}  // namespace

int sipua_api_queue_init(sipua_api_queue_t* queue)
{
    if (!queue || pipe2(queue->j_apictl, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    return 0;
}

void sipua_api_queue_exit(sipua_api_queue_t* queue)
{
    if (!queue)
        return;
    while (sipua_api_event_t* e = pop(queue))
        sipua_api_event_free(e);
    for (int& fd : queue->j_apictl)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

sipua_api_event_t* sipua_api_event_init(int lid, int cid, int type)
{
    auto* e = static_cast<sipua_api_event_t*>(calloc(1, sizeof(sipua_api_event_t)));
    if (!e)
        return nullptr;
    e->lid = lid;
    e->cid = cid;
    e->type = type;
    return e;
}

int sipua_api_event_add(sipua_api_queue_t* queue, sipua_api_event_t* event)
{
    if (!queue || !event || queue->j_apictl[1] < 0)
    {
        sipua_api_event_free(event);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->j_apievents.push_back(event);
    }
    sipua_wakeup_api_event(queue);
    return 0;
}

void sipua_wakeup_api_event(sipua_api_queue_t* queue)
{
    // A full pipe already holds a wake-up: a failed write loses nothing.
    if (queue && queue->j_apictl[1] >= 0)
        (void)!write(queue->j_apictl[1], "w", 1);
}

sipua_api_event_t* sipua_api_event_wait(sipua_api_queue_t* queue, int seconds, int milliseconds)
{
    if (!queue || queue->j_apictl[0] < 0)
        return nullptr;
    if (sipua_api_event_t* e = pop(queue))
        return e;
    drain(queue->j_apictl[0]);
    if (sipua_api_event_t* e = pop(queue))
        return e;
    const int timeout = seconds * 1000 + milliseconds;
    if (timeout > 0)
    {
        pollfd p{queue->j_apictl[0], POLLIN, 0};
        if (poll(&p, 1, timeout) > 0)
            drain(queue->j_apictl[0]);
    }
    return pop(queue);
}

void sipua_api_event_free(sipua_api_event_t* event)
{
    if (!event)
        return;
    free(event->data);
    free(event);
}
