#pragma once
// Main-thread, delayed and background calls.
#include <QObject>

#include <functional>

namespace ui
{
// True on the thread that runs the application's event loop.
bool isMainThread();
// Queues fn to the main thread; it runs later even when called there.
void runOnMainThread(std::function<void()> fn);
// Runs fn on the main thread after ms milliseconds, unless context is gone by then.
void runAfter(int ms, QObject* context, std::function<void()> fn);
// Runs fn on the shared background pool (default priority).
void runInBackground(std::function<void()> fn);
} // namespace ui
