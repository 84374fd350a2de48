#include "VexoObject.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace
{
std::atomic<vexoServiceLibrary*> s_pTestLibrary(nullptr);
// 0 while not yet known.
std::atomic<int64_t> s_hCurrentVexo(0);

vexoServiceLibrary& currentLibrary()
{
    vexoServiceLibrary* pTest = s_pTestLibrary.load(std::memory_order_acquire);
    return pTest ? *pTest : vexoServiceLibrary::load_vexoservice();
}

template <class F> F resolveEntry(const chAppLibrary& library, const char* lpszName)
{
    return library.IsOpened() ? reinterpret_cast<F>(library.Resolve(lpszName)) : nullptr;
}

// The process's guest bus object, made once when the process has no bus
// object of its own, and destroyed at process exit.
struct guestVexo
{
    std::mutex mutex;
    bool bMade = false;
    chVexoObject object;
    ~guestVexo() { object.destroy(); }
};
// Made after the bus library on first use, so destroyed before it at exit.
guestVexo& guestObject()
{
    static guestVexo s_guest;
    return s_guest;
}

int64_t guestHandle()
{
    guestVexo& s_guest = guestObject();
    std::lock_guard<std::mutex> lock(s_guest.mutex);
    if (!s_guest.bMade)
    {
        s_guest.bMade = true;
        s_guest.object.create(chConstStringT<char>(), 0);
    }
    return s_guest.object.m_hVexo;
}
} // namespace

vexoServiceLibrary::vexoServiceLibrary(const char* lpszFileName)
{
    m_library.Open(lpszFileName);
    m_pfnGetCurrent = resolveEntry<pfnVexoGetCurrent>(m_library, "vexo_get_current");
    m_pfnCreate = resolveEntry<pfnVexoCreate>(m_library, "vexo_create");
    m_pfnInit = resolveEntry<pfnVexoServiceInit>(m_library, "vexoservice_init");
    m_pfnDestroy = resolveEntry<pfnVexoDestroy>(m_library, "vexo_destroy");
    m_pfnGetFiledes = resolveEntry<pfnVexoGetFiledes>(m_library, "vexo_get_filedes");
    m_pfnBcast = resolveEntry<pfnVexoBcast>(m_library, "vexo_bcast");
}

vexoServiceLibrary& vexoServiceLibrary::load_vexoservice()
{
    static vexoServiceLibrary s_library("libvexoservice.so");
    return s_library;
}

void chVexoObject::setLibraryForTest(vexoServiceLibrary* pLibrary)
{
    {
        guestVexo& s_guest = guestObject();
        std::lock_guard<std::mutex> lock(s_guest.mutex);
        s_guest.object.destroy();
        s_guest.bMade = false;
    }
    s_pTestLibrary.store(pLibrary, std::memory_order_release);
    s_hCurrentVexo.store(0);
}

int64_t chVexoObject::vexo_get_current()
{
    int64_t hCurrent = s_hCurrentVexo.load();
    if (hCurrent != 0)
        return hCurrent;
    vexoServiceLibrary& library = currentLibrary();
    int64_t hFound = 0;
    vexoServiceLibrary::pfnVexoGetCurrent pfnGetCurrent = library.get_method_vexo_get_current();
    if (pfnGetCurrent == nullptr || pfnGetCurrent(&hFound) != 0 || hFound == 0)
    {
        // No bus object of the process: take the guest's (made once).
        hFound = guestHandle();
        if (hFound == 0)
            hFound = -1;
    }
    s_hCurrentVexo.store(hFound);
    return hFound;
}

bool chVexoObject::create(const chConstStringT<char>& strName, int nFlags)
{
    vexoServiceLibrary& library = currentLibrary();
    vexoServiceLibrary::pfnVexoCreate pfnCreate = library.get_method_vexo_create();
    vexoServiceLibrary::pfnVexoServiceInit pfnInit = library.get_method_vexoservice_init();
    if (pfnCreate == nullptr || pfnInit == nullptr)
        return false;
    chReferenceStringT<char> strNameText(strName);
    pfnCreate(&m_hVexo, strNameText.c_str(), nFlags);
    pfnInit(0, 0, 0);
    return true;
}

void chVexoObject::destroy()
{
    if (m_hVexo == -1)
        return;
    if (vexoServiceLibrary::pfnVexoDestroy pfnDestroy = currentLibrary().get_method_vexo_destroy())
        pfnDestroy(m_hVexo);
    m_hVexo = -1;
}

int chVexoObject::getFd() const
{
    if (m_hVexo == -1)
        return -1;
    vexoServiceLibrary::pfnVexoGetFiledes pfnGetFiledes = currentLibrary().get_method_vexo_get_filedes();
    return pfnGetFiledes ? pfnGetFiledes(m_hVexo) : -1;
}

void chVexoObject::buildConfigChangedRecord(unsigned char (&aRecord)[vexoRecordSize], unsigned long a,
                                            unsigned long b)
{
    memset(aRecord, 0, sizeof(aRecord));
    const uint32_t uNotice = vexoConfigChanged;
    const uint64_t uA = a;
    const uint64_t uB = b;
    memcpy(aRecord + 12, &uNotice, sizeof(uNotice));
    memcpy(aRecord + 16, &uA, sizeof(uA));
    memcpy(aRecord + 24, &uB, sizeof(uB));
}

long chVexoObject::vexo_config_changed(unsigned long a, unsigned long b)
{
    vexoServiceLibrary::pfnVexoBcast pfnBcast = currentLibrary().get_method_vexo_bcast();
    if (pfnBcast == nullptr)
        return -1;
    unsigned char aRecord[vexoRecordSize];
    buildConfigChangedRecord(aRecord, a, b);
    return pfnBcast(vexo_get_current(), aRecord);
}

pfnSysUpdateSystime load_sysservice()
{
    static pfnSysUpdateSystime s_pfnUpdate = [] {
        static chAppLibrary s_library;
        s_library.Open("libsysservice.so");
        return s_library.IsOpened() ? reinterpret_cast<pfnSysUpdateSystime>(s_library.Resolve("sys_update_systime"))
                                    : nullptr;
    }();
    return s_pfnUpdate;
}
