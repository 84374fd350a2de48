#pragma once
// Subscriptions other phones make to this one: the dispatch of a new incoming
// SUBSCRIBE by package, and the busy-lamp notifier that reports the calls of
// a line to its "dialog" watchers. Runs on the user-agent thread under the
// lock of the line's core.
#include "eCore_event.h"
#include "sipua.h"

void sipua_in_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_in_subscribe_release_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// 0, -2 for a bad event, -6 when the subscription is gone.
int sipua_in_blf_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
// A full dialog-info NOTIFY of the line's calls in dialog `did`, or (with
// `terminated`) a terminating NOTIFY without body.
void sipua_in_blf_send_notify(eCore_t* core, int terminated, const sipua_line_t* line, int version, int did);
// Tells every watcher of the line when a call enters or leaves status 11
// (held): -1 for equal statuses, else 0.
int sipua_in_blf_call_status_update(eCore_t* core, const sipua_line_t* line, int old_status, int new_status);
// Ends every "dialog" watcher of the line with a terminating NOTIFY.
int sipua_in_blf_notify_all_deactivate(sipua_t* ua, eCore_t* core, int lid);
