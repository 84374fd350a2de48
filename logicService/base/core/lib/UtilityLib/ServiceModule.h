#pragma once
// Starts a service exported by a shared library ("startService",
// "stopService", "getServiceName"). The library is loaded only from the
// application's library folder, by file name.
#include <cstdint>

#include "AppLibrary.h"

class ServiceModule
{
public:
    typedef intptr_t (*pfnStartService)(bool bInHostThread);
    typedef void (*pfnStopService)(intptr_t hService);
    typedef const char* (*pfnGetServiceName)();

    ServiceModule();
    // The file name must not be empty.
    ServiceModule(const chConstStringT<char>& strFilePath, bool bInHostThread);
    ~ServiceModule();

    // False, starting nothing, when the library cannot be opened or lacks an
    // entry or a name.
    bool LoadService(const chConstStringT<char>& strFilePath, bool bInHostThread);
    void UnloadService();

    const chReferenceStringT<char>& serviceName() const { return m_strServiceName; }
    int serviceTask() const { return m_idServiceTask; }

private:
    ServiceModule(const ServiceModule&) = delete;
    ServiceModule& operator=(const ServiceModule&) = delete;

    chAppLibrary m_objModule;
    chReferenceStringT<char> m_strServiceName;
    chReferenceStringT<char> m_strFilePath;
    int m_idServiceTask;
    pfnStartService m_pfnStartService;
    pfnStopService m_pfnStopService;
    intptr_t m_hService;
};
