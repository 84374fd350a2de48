#include "Service.h"

#include <map>
#include <mutex>
#include <string>

#include "_chMisc.h"
#include "zizMessage.h"
#include "zizReport.h"

#define szServiceModule "base/core/lib/UtilityLib/Service"

// ---------------------------------------------------------------- Service

Service::Service() : m_pServiceThread(nullptr), m_bRuning(false)
{
}

Service::~Service()
{
    chASSERT_AT(szServiceModule, !m_bRuning);
}

bool Service::setupService(const chConstStringT<char>& strName, bool bInHostThread)
{
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_bStartDone = false;
    }
    if (bInHostThread)
    {
        chASSERT_AT(szServiceModule, m_pHostThread == msgGetCurrentThreadObject());
        chThreadLocal* pHost = m_pHostThread;
        if (!strName.empty() && pHost->m_strThreadName.c_str()[0] == '@')
        {
            msgRenameTaskObject(pHost->m_snapThis.GetTaskObject(), strName);
            pHost->m_strThreadName = strName;
        }
        m_bRuning = true;
        pHost->AddMessageHandler(this);
        AfterServiceStarted();
        noteServiceStarted();
        return true;
    }
    chServiceThread* pThread = new chServiceThread(this);
    m_pServiceThread = pThread;
    m_pHostThread = pThread;
    pThread->m_strThreadName = strName;
    m_bRuning = true;
    pThread->Start();
    return true;
}

void Service::waitServiceStarted()
{
    std::unique_lock<std::mutex> lock(m_startLock);
    m_startCond.wait(lock, [this] { return m_bStartDone; });
}

void Service::noteServiceStarted()
{
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_bStartDone = true;
    }
    m_startCond.notify_all();
}

void Service::cleanupService()
{
    if (m_pServiceThread != nullptr)
    {
        chASSERT_AT(szServiceModule, !m_pServiceThread->IsCalledByThisThread());
        m_pServiceThread->Stop();
        delete m_pServiceThread;
        m_pServiceThread = nullptr;
        m_pHostThread = nullptr;
        return;
    }
    if (!m_bRuning)
        return;
    BeforeServiceStop();
    if (m_pHostThread)
        m_pHostThread->RemoveMessageHandler(this);
    m_bRuning = false;
}

// -------------------------------------------------------- chServiceThread

chServiceThread::chServiceThread(Service* pService) : chThreadLocal(chConstStringT<char>()), m_pService(pService)
{
}

chServiceThread::~chServiceThread()
{
    if (IsRegistered() && !IsCalledByThisThread())
        Stop();
}

bool chServiceThread::AfterThreadLaunched()
{
    if (m_pService)
    {
        AddMessageHandler(m_pService);
        m_pService->AfterServiceStarted();
        m_pService->noteServiceStarted();
    }
    return true;
}

bool chServiceThread::BeforeThreadShutdown()
{
    chThreadLocal::BeforeThreadShutdown();
    if (Service* pService = m_pService)
    {
        pService->BeforeServiceStop();
        RemoveMessageHandler(pService);
        pService->m_bRuning = false;
        m_pService = nullptr;
    }
    return true;
}

// --------------------------------------------------------- named services

namespace
{
// Records by name; the map's nodes never move, so a record's address stays.
struct namedServiceStore
{
    std::mutex mutex;
    std::map<std::string, msgListener> mapRecords;
};

namedServiceStore& serviceStore()
{
    static namedServiceStore s_store;
    return s_store;
}

// A record is written by its service's thread and read by the callers'
// threads: both under the store's lock.
msgListener readRecord(const msgListener& record)
{
    std::lock_guard<std::mutex> lock(serviceStore().mutex);
    return record;
}
} // namespace

msgListener& getNamedService(const chConstStringT<char>& strName)
{
    namedServiceStore& store = serviceStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = store.mapRecords.find(std::string(strName.c_ptr(), strName.length()));
    if (it == store.mapRecords.end())
    {
        msgListener record{};
        record.idHostTask = 0;
        record.pHandler = nullptr;
        record.method = nullptr;
        it = store.mapRecords.emplace(std::string(strName.c_ptr(), strName.length()), record).first;
    }
    return it->second;
}

void setNamedService(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method)
{
    msgListener& svc = getNamedService(strName);
    if (pHandler != nullptr)
        chASSERT_AT(szServiceModule, pHandler->hostTaskId() == zizGetCurrentTaskId());
    std::lock_guard<std::mutex> lock(serviceStore().mutex);
    if (pHandler == nullptr)
    {
        svc.idHostTask = 0;
        svc.pHandler = nullptr;
        svc.method = nullptr;
        return;
    }
    svc.pHandler = pHandler;
    svc.method = method;
    svc.idHostTask = pHandler->hostTaskId();
}

bool chServiceSnap::OpenService(const chConstStringT<char>& strName)
{
    m_pServiceData = &getNamedService(strName);
    return m_snapThread.OpenThread(readRecord(*m_pServiceData).idHostTask);
}

bool chServiceSnap::waitServiceThread(msgListener& record)
{
    chASSERT_AT(szServiceModule, m_pServiceData != NULL);
    chTimeout timeout(kWaitServiceMs);
    for (;;)
    {
        // One reading of the record names both the thread the call goes to
        // and the handler it is for: a service that was stopped and set up
        // again on another thread meanwhile never gets the other's handler.
        record = readRecord(*m_pServiceData);
        if (record.pHandler != nullptr && record.idHostTask != 0)
        {
            if (m_snapThread.GetTaskId() != record.idHostTask || !m_snapThread.IsThreadAlive())
                m_snapThread.OpenThread(record.idHostTask);
            if (m_snapThread.GetTaskId() == record.idHostTask && m_snapThread.IsThreadAlive())
                return true;
        }
        if (timeout.IsTimeout())
        {
            zizOutputWarningString("named service not running: task %d", record.idHostTask);
            return false;
        }
        zizSleep(kWaitStepMs);
    }
}

msgResult chServiceSnap::ServiceGetResult(const chByteCollecter& objArgs)
{
    msgListener record{};
    if (!waitServiceThread(record))
        return msgResult(-1);
    return m_snapThread.MsgSyncGetResult(record.pHandler, record.method, SERVICE_CALL_MESSAGE, 0, 0, objArgs.size(),
                                         objArgs.data(), -1);
}

long chServiceSnap::ServiceSyncCall(const chByteCollecter& objArgs)
{
    msgResult result = ServiceGetResult(objArgs);
    return result.GetResult();
}

void chServiceSnap::ServiceASyncCall(const chByteCollecter& objArgs)
{
    msgListener record{};
    if (!waitServiceThread(record))
        return;
    m_snapThread.MsgAsyncCall(record.pHandler, record.method, SERVICE_CALL_MESSAGE, 0, 0, objArgs.size(),
                              objArgs.data(), 0);
}
