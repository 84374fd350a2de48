// Registry listeners through the message groups of registry objects, and the
// section monitoring of the flat interface.
#include "ZIZRegistryListen.h"

#include "ZIZRegistryApi.h"
#include "_chMessage.h"
#include "_chMsgGroup.h"
#include "_chThread.h"

namespace
{
bool listen(const void* pObject, chMessageHandler* pHandler, msgMethod method)
{
    if (pObject == nullptr)
        return false;
    return msgJoinMessageGroup(registryGetGroupName(pObject), pHandler, method);
}

void unlisten(const void* pObject, chMessageHandler* pHandler)
{
    if (pObject != nullptr)
        msgLeaveMessageGroup(registryGetGroupName(pObject), pHandler);
}

chMessageHandler* currentThreadHandler()
{
    return g_uCSystemMessage.GetCurrentThreadObject();
}
} // namespace

bool registryListenKey(const chRegKey& key, chMessageHandler* pHandler, msgMethod method)
{
    return listen(key.key(), pHandler, method);
}

void registryUnlistenKey(const chRegKey& key, chMessageHandler* pHandler)
{
    unlisten(key.key(), pHandler);
}

bool registryListenSection(const chRegSection& section, chMessageHandler* pHandler, msgMethod method)
{
    return listen(section.section(), pHandler, method);
}

void registryUnlistenSection(const chRegSection& section, chMessageHandler* pHandler)
{
    unlisten(section.section(), pHandler);
}

bool registryListenDocument(const chRegDocument& document, chMessageHandler* pHandler, msgMethod method)
{
    return listen(document.document(), pHandler, method);
}

void registryUnlistenDocument(const chRegDocument& document, chMessageHandler* pHandler)
{
    unlisten(document.document(), pHandler);
}

int registryMonitorSection(_HREGISTRY_* hSection)
{
    chMessageHandler* pHandler = currentThreadHandler();
    chASSERT_AT("base/core/lib/ZIZLib/ZIZRegistryListen", pHandler != NULL);
    listen(regHANDLE2Section(hSection), pHandler, nullptr);
    return 1;
}

void registryUnmonitorSection(_HREGISTRY_* hSection)
{
    chMessageHandler* pHandler = currentThreadHandler();
    if (pHandler != nullptr)
        unlisten(regHANDLE2Section(hSection), pHandler);
}
