#pragma once
// The core's start and stop for the user interface, and the "LogicService"
// thread that starts every service in order and turns the core's group
// messages into notifications (LogicNotification.h).
#include <atomic>

#include "_chThread.h"

void StartLogicService();
void StopLogicService();
bool isInitSucess();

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
};

// Process-wide state: started, ready, the one thread object.
extern bool g_bIsStartInit;
extern std::atomic<bool> g_bIsInitSucess;
extern LogicServiceThread* m_logicServiceThread;
