#pragma once
// The core as the user interface runs it: started with the real RegistryD
// and TalkD (the SIP service shell over its recording user agent, the
// recording H.323 service), the neighbours as stand-ins, and an observer
// that records every notification with the thread it arrived on.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "LogicNotification.h"
#include "hub_doubles.h"

struct seenNote
{
    LogicNotification note;
    bool bOnLogicThread;
};

class noteRecorder
{
public:
    noteRecorder();
    ~noteRecorder();
    std::vector<seenNote> seen();
    std::vector<seenNote> seen(const std::string& strName);
    void clear();

private:
    std::mutex m_mutex;
    std::vector<seenNote> m_listSeen;
    int m_idObserver;
};

// A private application root and diagnostics folder, and the main thread a
// message thread; made once for the program.
void prepareCoreWorld();
// Standard output back on the terminal after the diagnostics took it.
void releaseOutputCapture();
// Starts the core over fresh user agents and waits until it is ready, every
// neighbour has been started, both signalling services run and every notice
// of the start has been posted.
void startCoreReady();
// Returns once the LogicService thread has handled every message this thread
// posted before the call (a test's leftovers never reach the next one).
void waitCoreHandledPosts();
