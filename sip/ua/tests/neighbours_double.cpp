#include "neighbours_double.h"

#include "eCore_event.h"
#include "sipua_call_layer.h"

neighbours_double_t& neighbours()
{
    static neighbours_double_t n;
    return n;
}

namespace
{
void record(const char* receiver, eCore_event_t* event);
int g_calls_table;  // what the stand-in layer hands the agent as its table

const sipua_call_layer_t* standInLayer()
{
    static const sipua_call_layer_t layer = [] {
        sipua_call_layer_t l{};
        l.attach = [](sipua_t*) -> void* { return &g_calls_table; };
        l.release_calls = [](sipua_t*, void*) {
            std::lock_guard<std::mutex> guard(neighbours().lock);
            neighbours().freed_calls += int(neighbours().live_calls.size());
            neighbours().live_calls.clear();
        };
        l.has_call = [](void*, int cid) {
            std::lock_guard<std::mutex> guard(neighbours().lock);
            return neighbours().live_calls.count(cid) != 0;
        };
        l.alloc_cid = [](void*) { return 40001; };
        l.refer = [](sipua_t*, eCore_t*, eCore_event_t* event) {
            record("refer", event);
            return 0;
        };
        return l;
    }();
    return &layer;
}
} // namespace

void neighbours_reset()
{
    neighbours_double_t& n = neighbours();
    n.bfcp_inits = n.bfcp_exits = n.fecc_exits = n.freed_calls = 0;
    n.camera_receive_inits = n.camera_transmit_inits = n.camera_exits = 0;
    n.bfcp_callback = nullptr;
    n.fecc_callback = nullptr;
    {
        std::lock_guard<std::mutex> guard(n.lock);
        n.live_calls.clear();
    }
    sipua_set_call_layer(standInLayer());
    std::lock_guard<std::mutex> guard(n.received_lock);
    n.received.clear();
}

namespace
{
void record(const char* receiver, eCore_event_t* event)
{
    neighbours_double_t& n = neighbours();
    std::lock_guard<std::mutex> guard(n.received_lock);
    const char* method = event && event->request && event->request->sip && event->request->sip->sip_method
                             ? event->request->sip->sip_method
                             : "?";
    n.received.push_back(std::string(receiver) + ":" + method);
}
} // namespace
