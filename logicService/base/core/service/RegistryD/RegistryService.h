#pragma once
// RegistryD: the service that writes changed settings documents back, saves
// them at power events and when it stops, and runs the trigger actions bound
// to registry objects.
#include "Service.h"
#include "_chList.h"

// One trigger: an action text run whenever its registry object changes.
class RegistryAction : public chMessageHandler
{
public:
    explicit RegistryAction(const chConstStringT<char>& strAction) : m_strAction(strAction) {}
    ~RegistryAction() override;
    bool OnRegistryChanged(msgObject& objMessage);

    chReferenceStringT<char> m_strAction;
};

class registryService : public Service
{
public:
    registryService() : m_bStarted(false) {}
    bool TryThreadMessage(msgObject& objMessage) override;
    ~registryService() override;
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;

    bool OnWriteDocument(msgObject& objMessage);
    bool OnPowerEvent(msgObject& objMessage);
    // Loads the trigger file and binds its items.
    void LoadRegistryTrigger(const chConstStringT<char>& strPath);
    int triggerCount() const { return m_listActions.size(); }

private:
    chObjList_stack<RegistryAction*, 16> m_listActions;
    bool m_bStarted;
};

#define REGISTRYD_SERVICE_NAME "RegistryD"

extern "C" Service* startregistryService(bool bInHostThread);
extern "C" void stopregistryService(void* pUnused);
void startRegistryD();
void stopRegistryD();
