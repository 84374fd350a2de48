#include "ServiceModule.h"

#include "_chThreadSnap.h"
#include "zizReport.h"

#define szServiceModuleModule "base/core/lib/UtilityLib/ServiceModule"

ServiceModule::ServiceModule()
    : m_idServiceTask(0), m_pfnStartService(nullptr), m_pfnStopService(nullptr), m_hService(0)
{
}

ServiceModule::ServiceModule(const chConstStringT<char>& strFilePath, bool bInHostThread) : ServiceModule()
{
    chASSERT_AT(szServiceModuleModule, !strFilePath.empty());
    LoadService(strFilePath, bInHostThread);
}

ServiceModule::~ServiceModule()
{
    UnloadService();
}

bool ServiceModule::LoadService(const chConstStringT<char>& strFilePath, bool bInHostThread)
{
    if (!m_objModule.Open(strFilePath))
        return false;
    m_strFilePath = strFilePath;
    m_pfnStartService = reinterpret_cast<pfnStartService>(m_objModule.Resolve("startService"));
    m_pfnStopService = reinterpret_cast<pfnStopService>(m_objModule.Resolve("stopService"));
    pfnGetServiceName pfnName = reinterpret_cast<pfnGetServiceName>(m_objModule.Resolve("getServiceName"));
    if (pfnName)
    {
        const char* lpszName = pfnName();
        m_strServiceName = lpszName ? lpszName : "";
    }
    if (!m_strServiceName.empty() && m_pfnStartService && m_pfnStopService)
    {
        m_hService = m_pfnStartService(bInHostThread);
        chThreadSnap snap;
        m_idServiceTask = snap.OpenThread(m_strServiceName) ? snap.GetTaskId() : zizGetCurrentTaskId();
    }
    return m_idServiceTask != 0;
}

void ServiceModule::UnloadService()
{
    if (m_idServiceTask != 0)
    {
        m_pfnStopService(m_hService);
        m_idServiceTask = 0;
    }
    m_objModule.Close();
    m_hService = 0;
    m_pfnStartService = nullptr;
    m_pfnStopService = nullptr;
}
