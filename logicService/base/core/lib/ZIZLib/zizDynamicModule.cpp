#include "zizDynamicModule.h"

#include "zizTraceReport.h"

#include <dlfcn.h>

namespace
{
const char kSource[] = "base/core/lib/ZIZLib/zizDynamicModule";
}

chDynamicModule::chDynamicModule(const chConstStringT<char>& strPath) : m_hModule(nullptr)
{
    OpenDynamicModule(strPath);
}

bool chDynamicModule::OpenDynamicModule(const chConstStringT<char>& strPath)
{
    CloseDynamicModule();
    m_hModule = dlopen(strPath.c_str(), RTLD_GLOBAL | RTLD_NOW);
    if (m_hModule)
        return true;
    const char* lpszError = dlerror();
    zizWarningMessage(kSource, __LINE__, "%s", lpszError ? lpszError : "dlopen failed");
    return false;
}

void* chDynamicModule::GetMethod(const chConstStringT<char>& strName)
{
    if (!m_hModule)
        return nullptr;
    dlerror();
    void* pMethod = dlsym(m_hModule, strName.c_str());
    if (!pMethod)
    {
        if (const char* lpszError = dlerror())
            zizWarningMessage(kSource, __LINE__, "%s", lpszError);
    }
    return pMethod;
}

void chDynamicModule::CloseDynamicModule()
{
    if (m_hModule)
    {
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
}
