#pragma once
// The frame of the core's services: a Service is a message handler hosted by
// the thread that sets it up or given a thread of its own named after it.
// A service may register one method under its name; any thread calls it
// through a chServiceSnap with arguments packed by chByteCollecter.
#include <condition_variable>
#include <mutex>

#include "_chByteCollecter.h"
#include "_chThread.h"

class chServiceThread;

class Service : public chMessageHandler
{
public:
    Service();
    ~Service() override;
    // Runs once on the service's thread when it starts: join groups, register
    // the named service, open resources. The result is not used.
    virtual bool AfterServiceStarted() = 0;
    // Runs once on the service's thread before it stops; undoes the above.
    virtual void BeforeServiceStop() = 0;

    // Binds the service to the calling thread (bInHostThread) or to a new
    // thread of its own named strName, and starts it. Always true.
    bool setupService(const chConstStringT<char>& strName, bool bInHostThread);
    // Stops the service; the owner deletes the object.
    void cleanupService();
    // Returns once AfterServiceStarted has run (at once for a service hosted
    // by its caller): a service started after this one finds it ready.
    void waitServiceStarted();
    // Called on the service's thread when AfterServiceStarted returned.
    void noteServiceStarted();

    chServiceThread* m_pServiceThread;
    bool m_bRuning;

private:
    std::mutex m_startLock;
    std::condition_variable m_startCond;
    bool m_bStartDone = false;
};

class chServiceThread : public chThreadLocal
{
public:
    explicit chServiceThread(Service* pService);
    ~chServiceThread() override;
    bool AfterThreadLaunched() override;
    bool BeforeThreadShutdown() override;

    Service* m_pService;
};

// The record of a named service: created all zero on first use, never removed.
// Its service's thread writes it through setNamedService under a lock that
// the calls of chServiceSnap take to read it; other readers copy it only when
// no service of that name is running.
msgListener& getNamedService(const chConstStringT<char>& strName);
// With a handler (on its own thread): registers handler and method under the
// name. With null: clears the record.
void setNamedService(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method);

// The message id of named-service calls.
#define SERVICE_CALL_MESSAGE 0x8000

class chServiceSnap
{
public:
    chServiceSnap() : m_pServiceData(nullptr) {}
    explicit chServiceSnap(const chConstStringT<char>& strName) : m_pServiceData(nullptr) { OpenService(strName); }

    // True when the service's thread exists now.
    bool OpenService(const chConstStringT<char>& strName);
    // Synchronous call with the packed arguments; the reply as a result. When
    // the service's thread does not appear within 2000 ms the result is -1.
    msgResult ServiceGetResult(const chByteCollecter& objArgs);
    long ServiceSyncCall(const chByteCollecter& objArgs);
    void ServiceASyncCall(const chByteCollecter& objArgs);

    // How long a call waits for the service's thread, and how often it looks.
    static const int kWaitServiceMs = 2000;
    static const int kWaitStepMs = 100;

private:
    // Waits (up to kWaitServiceMs) for the record to name a live thread and
    // a handler; fills `record` with that one reading. False when absent.
    bool waitServiceThread(msgListener& record);

    chThreadSnap m_snapThread;
    msgListener* m_pServiceData;
};
