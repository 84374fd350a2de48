#pragma once
// The core's start and stop for the user interface, and the "LogicService"
// thread that starts every service in order and turns the core's group
// messages into notifications (LogicNotification.h).
#include <atomic>
#include <memory>
#include <set>

#include "LogicMediaWatch.h"
#include "_chThread.h"

void StartLogicService();
void StopLogicService();
bool isInitSucess();

// The media libraries' trace lines reach the core's trace through a receiver
// that the start installs and the stop removes (null). The core does not link
// the media libraries: the layer that does hands over the function that
// installs a receiver there, before the first start. Without one, media
// lines stay where the media libraries put them (standard error).
typedef void (*LogicMediaTraceReceiver)(int nLevel, const char* lpszText, int nLength);
typedef void (*LogicMediaTraceInstaller)(LogicMediaTraceReceiver pfnReceiver);
void SetLogicMediaTraceInstaller(LogicMediaTraceInstaller pfnInstaller);

class LogicServiceThread : public chThreadLocal
{
public:
    LogicServiceThread();
    ~LogicServiceThread() override;
    bool AfterThreadLaunched() override;
    bool BeforeThreadShutdown() override;

    bool OnTalkMessage(msgObject& objMessage);
    bool OnAccountMessage(msgObject& objMessage);
    bool OnPhoneBookMessage(msgObject& objMessage);
    bool OnMediaMessage(msgObject& objMessage);
    bool OnUtilMessage(msgObject& objMessage);
    bool OnNetworkMessage(msgObject& objMessage);
    bool OnCloudAccountMessage(msgObject& objMessage);

private:
    // Made on the thread itself: its timer and its handler live there.
    std::unique_ptr<LogicMediaWatch> m_pMediaWatch;
    // Calls hung up because their encryption could not be started, until
    // their finish is told.
    std::set<int> m_setNoEncryption;
};

// Process-wide state: started, ready, the one thread object.
extern bool g_bIsStartInit;
extern std::atomic<bool> g_bIsInitSucess;
extern LogicServiceThread* m_logicServiceThread;
