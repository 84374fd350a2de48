#include "RegistryService.h"

#include "RegistryTrigger.h"
#include "TextMethod.h"
#include "ZIZRegistryHandle.h"
#include "_chMsgGroup.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

#define szRegistryServiceModule "base/core/service/RegistryD/RegistryService"

namespace
{
registryService* s_pRegistryService = nullptr;

const unsigned int kPowerRebootMessage = 0xa0005;
const unsigned int kPowerResetFactoryMessage = 0xa0008;
} // namespace

// --------------------------------------------------------- RegistryAction

RegistryAction::~RegistryAction()
{
    LeaveMessageGroup();
}

bool RegistryAction::OnRegistryChanged(msgObject&)
{
    call_text_method(m_strAction);
    return true;
}

// -------------------------------------------------------- registryService

registryService::~registryService()
{
    for (auto it = m_listActions.begin(); it.hasData(); ++it)
        delete *it;
    m_listActions.clear();
}

bool registryService::TryThreadMessage(msgObject& objMessage)
{
    if (objMessage.message != regMessageWrite)
        return false;
    return OnWriteDocument(objMessage);
}

bool registryService::OnWriteDocument(msgObject&)
{
    // A later request still queued will do the save.
    if (hostThread() && hostThread()->HasMessagePending(regMessageWrite))
        return true;
    zizModuleTrace(7, "D:RegistryD", "OnWriteDocuments()");
    uCRegistryHelper::getInstance()->SaveDocuments();
    return true;
}

bool registryService::OnPowerEvent(msgObject& objMessage)
{
    if (m_bStarted && objMessage.message >= kPowerRebootMessage && objMessage.message <= kPowerResetFactoryMessage)
        uCRegistryHelper::getInstance()->SaveDocuments();
    return true;
}

bool registryService::AfterServiceStarted()
{
    if (m_bStarted)
        return true;
    m_bStarted = true;
    chTraceStack trace(9, "virtual bool registryService::AfterServiceStarted()");
    uCRegistryHelper* pRegistry = uCRegistryHelper::getInstance();
    {
        regAutoLock lock;
        chASSERT_AT(szRegistryServiceModule, !zizIsValidTaskID(pRegistry->manager()->m_idDaemonTask));
        pRegistry->manager()->m_idDaemonTask = hostTaskId();
    }
    msgJoinMessageGroup("powerGroup", this, static_cast<msgMethod>(&registryService::OnPowerEvent));
    LoadRegistryTrigger(registryTriggerFilePath());
    return true;
}

void registryService::LoadRegistryTrigger(const chConstStringT<char>& strPath)
{
    const registryTriggerList listItems = loadRegistryTriggerFile(strPath);
    for (int i = 0; i < listItems.size(); ++i)
    {
        const registryTriggerItem& item = listItems[i];
        chReferenceStringT<char> strGroup;
        switch (item.eBind)
        {
        case registryTriggerItem::bindKey:
        {
            chRegKey key(item.strFile, item.strSection, item.strKey);
            if (key.key())
                strGroup = registryGetGroupName(key);
            break;
        }
        case registryTriggerItem::bindSection:
        {
            chRegSection section(item.strFile, item.strSection);
            if (section.section())
                strGroup = registryGetGroupName(section);
            break;
        }
        case registryTriggerItem::bindDocument:
        {
            chRegDocument document(item.strFile);
            if (document.document())
                strGroup = registryGetGroupName(document);
            break;
        }
        }
        if (strGroup.empty())
            continue;
        RegistryAction* pAction = new RegistryAction(item.strAction);
        m_listActions.push_back(pAction);
        msgJoinMessageGroup(strGroup, pAction, static_cast<msgMethod>(&RegistryAction::OnRegistryChanged));
    }
}

void registryService::BeforeServiceStop()
{
    if (!m_bStarted)
        return;
    m_bStarted = false;
    uCRegistryHelper* pRegistry = uCRegistryHelper::getInstance();
    pRegistry->SaveDocuments();
    chTraceStack trace(9, "virtual void registryService::BeforeServiceStop()");
    {
        regAutoLock lock;
        pRegistry->manager()->m_idDaemonTask = 0;
    }
    LeaveMessageGroup();
    for (auto it = m_listActions.begin(); it.hasData(); ++it)
        delete *it;
    m_listActions.clear();
}

// ------------------------------------------------------- start and stop

Service* startregistryService(bool bInHostThread)
{
    if (s_pRegistryService == nullptr)
    {
        s_pRegistryService = new registryService();
        s_pRegistryService->setupService(REGISTRYD_SERVICE_NAME, bInHostThread);
    }
    return s_pRegistryService;
}

void stopregistryService(void*)
{
    if (s_pRegistryService == nullptr)
        return;
    s_pRegistryService->cleanupService();
    delete s_pRegistryService;
    s_pRegistryService = nullptr;
}

void startRegistryD()
{
    chTraceStack trace(9, "void startRegistryD()");
    // The services started next read and write settings through it.
    startregistryService(false)->waitServiceStarted();
}

void stopRegistryD()
{
    stopregistryService(nullptr);
}
