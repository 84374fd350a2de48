#include "PhoneBookService.h"

#include <string.h>

#include "PhoneBookApi.h"
#include "PhoneBookManager.h"
#include "_chMsgGroup.h"
#include "_chStringCompare.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
PhoneBookService* s_pPhoneBookService = nullptr;
} // namespace

bool PhoneBookService::TryThreadMessage(msgObject& objMessage)
{
    if (objMessage.message == PHONEBOOK_MSG_SAVE_DATA)
        return OnSavePhoneBookDataToFile(objMessage);
    return false;
}

bool PhoneBookService::AfterServiceStarted()
{
    if (m_bStarted)
        return true;
    m_bStarted = true;
    chTraceStack trace(9, "virtual bool PhoneBookService::AfterServiceStarted()");
    {
        uCPhoneBookHelper* pHelper = uCPhoneBookHelper::getInstance();
        pbAutoLock lock;
        pHelper->manager()->m_idServiceTask = zizGetCurrentTaskId();
    }
    msgJoinMessageGroup(chConstStringT<char>("powerGroup"), this,
                        static_cast<msgMethod>(&PhoneBookService::OnPowerEvent));
    msgJoinMessageGroup(chConstStringT<char>("dataFileChanged"), this,
                        static_cast<msgMethod>(&PhoneBookService::ProcessDataFileChangedMessage));
    return true;
}

void PhoneBookService::BeforeServiceStop()
{
    if (!m_bStarted)
        return;
    m_bStarted = false;
    chTraceStack trace(9, "virtual void PhoneBookService::BeforeServiceStop()");
    LeaveMessageGroup();
    {
        pbAutoLock lock;
        uCPhoneBookHelper::getInstance()->manager()->m_idServiceTask = 0;
    }
    // A change whose delayed save is still queued is written now: the last
    // call's log entry survives the quit.
    uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
}

bool PhoneBookService::OnSavePhoneBookDataToFile(msgObject& objMessage)
{
    if (hostThread() != nullptr && hostThread()->HasMessagePending(objMessage.message))
        return true;
    uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
    return true;
}

bool PhoneBookService::OnPowerEvent(msgObject& objMessage)
{
    if (objMessage.message >= 0xa0005 && objMessage.message <= 0xa0008)
        uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
    return true;
}

bool PhoneBookService::ProcessDataFileChangedMessage(msgObject& objMessage)
{
    const char* pData = (const char*)objMessage.GetExtraData();
    if (pData == nullptr || objMessage.GetExtraSize() <= 0)
        return true;
    const chReferenceStringT<char> strPath(pData, (int)strnlen(pData, (size_t)objMessage.GetExtraSize()));
    zizModuleTrace(6, "I:PhoneBookD", "ProcessDataFileChangedMessage:%s", strPath.c_str());
    if (sameString(chConstStringT<char>(strPath), chConstStringT<char>(pbFileSuperSearch())))
    {
        pbAutoLock lock;
        uCPhoneBookHelper::getInstance()->manager()->m_bReloadSearchOrder = true;
    }
    return true;
}

PhoneBookService* startPhoneBookService(bool bInHostThread)
{
    if (s_pPhoneBookService == nullptr)
    {
        s_pPhoneBookService = new PhoneBookService();
        s_pPhoneBookService->setupService(chConstStringT<char>("PhoneBookD"), bInHostThread);
    }
    return s_pPhoneBookService;
}

void stopPhoneBookService(void*)
{
    if (s_pPhoneBookService == nullptr)
        return;
    s_pPhoneBookService->cleanupService();
    delete s_pPhoneBookService;
    s_pPhoneBookService = nullptr;
}

void pb_startService()
{
    chTraceStack trace(9, "void pb_startService()");
    startPhoneBookService(false);
}

void pb_stopService()
{
    stopPhoneBookService(nullptr);
}
