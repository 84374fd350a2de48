#pragma once
// Message threads for the message-system tests: a worker with one handler
// that records what it sees and can be held busy inside a message.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "_chMsgGroup.h"
#include "_chThread.h"
#include "test_gate.h"
#include "wait_until.h"

enum
{
    TEST_MSG_RECORD = 0x100, // recorded
    TEST_MSG_BUSY = 0x101,   // blocks on the gate (lParam: testGate*)
    TEST_MSG_REPLY_WORK = 0x102,
    TEST_MSG_ECHO = 0x103, // replies wParam
    TEST_MSG_RUN = 0x104,  // runs the std::function<void()> at lParam, replies 1
};

class testHandler : public chMessageHandler
{
public:
    explicit testHandler(chThreadLocal* pHost) : chMessageHandler(pHost) {}
    testHandler() {}

    bool TryThreadMessage(msgObject& msg) override { return record(msg); }
    bool record(msgObject& msg)
    {
        if (msg.message == TEST_MSG_BUSY)
        {
            testGate* pGate = (testGate*)msg.lParam;
            pGate->enter();
            EXPECT_TRUE(pGate->wait());
        }
        else if (msg.message == TEST_MSG_REPLY_WORK)
        {
            msg.ReplyMessage(5);
            EXPECT_TRUE(((testGate*)msg.lParam)->wait());
        }
        else if (msg.message == TEST_MSG_RUN)
        {
            (*(std::function<void()>*)msg.lParam)();
            msg.ReplyMessage(1);
        }
        else if (msg.message == TEST_MSG_ECHO)
        {
            msg.ReplyMessage((long)msg.wParam);
        }
        if (msg.message == MSG_THREAD_IDLE)
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string strData;
        if (msg.GetExtraData() != NULL)
            strData.assign((const char*)msg.GetExtraData(), (size_t)msg.GetExtraSize());
        m_listSeen.push_back({msg.message, msg.wParam, strData});
        return true;
    }
    // Other method of the handler, for calls and groups.
    bool other(msgObject& msg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listSeen.push_back({msg.message + 0x10000, msg.wParam, ""});
        msg.ReplyMessage(77);
        return true;
    }

    struct seen
    {
        unsigned int uMessage;
        uintptr_t wParam;
        std::string strData;
    };
    std::vector<seen> snapshot()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listSeen;
    }

private:
    std::mutex m_mutex;
    std::vector<seen> m_listSeen;
};

// A started message thread with one handler hosted on it.
class testWorker : public chThreadLocal
{
public:
    explicit testWorker(const char* lpszName) : chThreadLocal(chConstStringT<char>(lpszName)) {}
    bool AfterThreadLaunched() override
    {
        m_pHandler = new testHandler(this);
        AddMessageHandler(m_pHandler);
        return true;
    }
    bool BeforeThreadShutdown() override
    {
        delete m_pHandler;
        m_pHandler = NULL;
        return chThreadLocal::BeforeThreadShutdown();
    }
    ~testWorker() override { Stop(); }
    testHandler* handler() { return m_pHandler; }

private:
    testHandler* m_pHandler = NULL;
};
