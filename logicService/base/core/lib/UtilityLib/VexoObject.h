#pragma once
// The device message bus reached through libvexoservice.so, and the system
// service library libsysservice.so. Neither library exists on the desktop:
// opening fails, every entry point stays unresolved and the operations answer
// their failure values without calling anything.
#include <cstdint>

#include "AppLibrary.h"

// The entry points of a bus library, resolved once from one library file.
class vexoServiceLibrary
{
public:
    typedef int (*pfnVexoGetCurrent)(int64_t* pHandle);
    typedef int (*pfnVexoCreate)(int64_t* pHandle, const char* lpszName, int nFlags);
    typedef int (*pfnVexoServiceInit)(int, int, int);
    typedef int (*pfnVexoDestroy)(int64_t hVexo);
    typedef int (*pfnVexoGetFiledes)(int64_t hVexo);
    typedef long (*pfnVexoBcast)(int64_t hVexo, void* pRecord);

    // Opens the library from the application's library folder and resolves
    // the six entries; a missing library or entry is warned about here, once.
    explicit vexoServiceLibrary(const char* lpszFileName);

    // The process's bus library, "libvexoservice.so", opened on first use and
    // closed at process exit.
    static vexoServiceLibrary& load_vexoservice();

    pfnVexoGetCurrent get_method_vexo_get_current() const { return m_pfnGetCurrent; }
    pfnVexoCreate get_method_vexo_create() const { return m_pfnCreate; }
    pfnVexoServiceInit get_method_vexoservice_init() const { return m_pfnInit; }
    pfnVexoDestroy get_method_vexo_destroy() const { return m_pfnDestroy; }
    pfnVexoGetFiledes get_method_vexo_get_filedes() const { return m_pfnGetFiledes; }
    pfnVexoBcast get_method_vexo_bcast() const { return m_pfnBcast; }

private:
    chAppLibrary m_library;
    pfnVexoGetCurrent m_pfnGetCurrent;
    pfnVexoCreate m_pfnCreate;
    pfnVexoServiceInit m_pfnInit;
    pfnVexoDestroy m_pfnDestroy;
    pfnVexoGetFiledes m_pfnGetFiledes;
    pfnVexoBcast m_pfnBcast;
};

class chVexoObject
{
public:
    enum
    {
        // The configuration-changed notice of vexo_config_changed.
        vexoConfigChanged = 0x10000,
        // Size of the broadcast record.
        vexoRecordSize = 44,
    };

    chVexoObject() : m_hVexo(-1) {}

    // The handle of the process's current bus object; -1 when the bus library
    // gives none. The answer is kept after the first call.
    static int64_t vexo_get_current();
    // False when the bus library lacks the entries.
    bool create(const chConstStringT<char>& strName, int nFlags);
    void destroy();
    int getFd() const;
    // Broadcasts the configuration-changed notice with a and b on the current
    // bus; -1 when the library lacks the entry.
    static long vexo_config_changed(unsigned long a, unsigned long b);
    // The 44-byte broadcast record of vexo_config_changed.
    static void buildConfigChangedRecord(unsigned char (&aRecord)[vexoRecordSize], unsigned long a,
                                         unsigned long b);

    // Tests point the bus object at a library of their own (null restores
    // the process's library); this also forgets the current-bus handle.
    static void setLibraryForTest(vexoServiceLibrary* pLibrary);

    int64_t m_hVexo;
};

// The entry "sys_update_systime" of libsysservice.so, resolved once from the
// library that load_sysservice opens; null when either is missing.
typedef int (*pfnSysUpdateSystime)(int64_t hVexo, int nFlag);
pfnSysUpdateSystime load_sysservice();
