#pragma once
// Timers of camera control on the monotonic clock, fired on one timer thread
// of their own. A callback runs without any timer lock held; destroying a
// timer waits for its callback to finish (unless called from it).
#include <cstdint>

struct fecc_timer_t;
typedef void fecc_timer_cb(void* arg);

fecc_timer_t* fecc_timer_create(fecc_timer_cb* cb, void* arg);
// Runs the callback after period_ms, and every period_ms after that when
// repeat is set. Restarting a running timer moves it.
int fecc_timer_start(fecc_timer_t* t, uint32_t period_ms, int repeat);
// Nothing more fires; a callback already running may still finish.
int fecc_timer_stop(fecc_timer_t* t);
int fecc_timer_destroy(fecc_timer_t* t);
// Milliseconds on the monotonic clock.
uint32_t fecc_get_current_time();
