#pragma once
// The queue that carries requests from any thread to the user-agent thread:
// a locked fifo plus a pipe whose read end the thread's select watches.
#include <cstdint>
#include <deque>
#include <mutex>

struct sipua_api_event_t
{
    int type;
    int lid;
    int cid;
    void* data;  // owned payload (malloc), freed with the event
    int64_t ext_val;
};

struct sipua_api_queue_t
{
    int j_apictl[2] = {-1, -1};  // read end [0] for the user-agent thread's select
    std::mutex lock;
    std::deque<sipua_api_event_t*> j_apievents;
};

// Opens the pipe (both ends non-blocking, close-on-exec); 0 or -1.
int sipua_api_queue_init(sipua_api_queue_t* queue);
// Frees every queued event and closes the pipe.
void sipua_api_queue_exit(sipua_api_queue_t* queue);

// A zero-filled event with these values; null when out of memory.
sipua_api_event_t* sipua_api_event_init(int lid, int cid, int type);
// Queues the event (the queue owns it) and wakes the thread; 0, or -1 when
// the queue is not open (the event is then freed).
int sipua_api_event_add(sipua_api_queue_t* queue, sipua_api_event_t* event);
void sipua_wakeup_api_event(sipua_api_queue_t* queue);
// A queued event at once, else waits up to the time given for a wake-up
// (no wait when both are 0) and returns the next event or null.
sipua_api_event_t* sipua_api_event_wait(sipua_api_queue_t* queue, int seconds, int milliseconds);
void sipua_api_event_free(sipua_api_event_t* event);
