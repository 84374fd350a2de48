#include "AppLibrary.h"

#include <dlfcn.h>

#include "ZIZFile.h"
#include "zizReport.h"

#define szAppLibraryModule "base/core/lib/UtilityLib/AppLibrary"

chReferenceStringT<char> chAppLibrary::libraryFolder()
{
    chReferenceStringT<char> strExe = zizGetExeFileName();
    return chReferenceStringT<char>(pathRemoveLastPart(strExe));
}

bool chAppLibrary::Open(const chConstStringT<char>& strFileName)
{
    Close();
    if (strFileName.empty() || strFileName.indexOf('/') >= 0)
    {
        zizWarningMessage(szAppLibraryModule, __LINE__, "library name refused: [%s]", strFileName.c_str());
        return false;
    }
    chReferenceStringT<char> strFolder = libraryFolder();
    if (strFolder.empty() || strFolder[0] != '/')
    {
        zizWarningMessage(szAppLibraryModule, __LINE__, "no library folder for [%s]", strFileName.c_str());
        return false;
    }
    m_strPath = pathAppend(strFolder, strFileName);
    m_hModule = dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!m_hModule)
    {
        const char* lpszError = dlerror();
        zizWarningMessage(szAppLibraryModule, __LINE__, "%s", lpszError ? lpszError : m_strPath.c_str());
        return false;
    }
    return true;
}

void* chAppLibrary::Resolve(const char* lpszSymbol) const
{
    if (!m_hModule)
        return nullptr;
    dlerror();
    void* pSymbol = dlsym(m_hModule, lpszSymbol);
    if (!pSymbol)
    {
        const char* lpszError = dlerror();
        zizWarningMessage(szAppLibraryModule, __LINE__, "%s", lpszError ? lpszError : lpszSymbol);
    }
    return pSymbol;
}

void chAppLibrary::Close()
{
    if (m_hModule)
    {
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
}
