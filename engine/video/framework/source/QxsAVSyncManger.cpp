#include "QxsAVSyncManger.h"

#include <new>

#include "com_trace.h"

#define AVSYN "[AVSYN]:"

CQxsAVSyncManger* CQxsAVSyncManger::s_pInstance = nullptr;

std::recursive_mutex& CQxsAVSyncManger::Lock()
{
    static std::recursive_mutex lock;
    return lock;
}

IQxsAvSyncInst* IQxsAvSyncInst::CreateInstance()
{
    std::lock_guard<std::recursive_mutex> guard(CQxsAVSyncManger::Lock());
    if (CQxsAVSyncManger::s_pInstance == nullptr)
    {
        CQxsAVSyncManger::s_pInstance = new (std::nothrow) CQxsAVSyncManger();
        if (CQxsAVSyncManger::s_pInstance == nullptr)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "CreateInstance" << ", ptr=null");
            return nullptr;
        }
    }
    COM_TRACE(MTRACE_LEVEL_INFO, AVSYN << "CreateInstance");
    CQxsAVSyncManger::s_pInstance->AddReferCount();
    return CQxsAVSyncManger::s_pInstance;
}

CQxsAVSyncManger::~CQxsAVSyncManger()
{
    COM_TRACE(MTRACE_LEVEL_INFO, AVSYN << "~CQxsAVSyncManger" << ", deconstruct, endptsize="
                                       << static_cast<unsigned long>(m_Pairs.size()));
    m_Pairs.clear();
    s_pInstance = nullptr;
}

long CQxsAVSyncManger::ReleaseReferCount()
{
    const long left = --m_lRefs;
    if (left == 0)
        delete this;
    return left;
}

void CQxsAVSyncManger::DestroyInstance()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (s_pInstance != this)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "DestroyInstance" << ", s_Instance=null");
        return;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, AVSYN << "DestroyInstance");
    ReleaseReferCount();
}

size_t CQxsAVSyncManger::KeyCount()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return m_Pairs.size();
}

int CQxsAVSyncManger::RegisteModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key, uint64_t id, webrtc::VoEVideoSync* sync,
                                    CQXSAvSyncCallback* callback)
{
    if (type != QXSAVSYNC_MEDIA_AUDIO && type != QXSAVSYNC_MEDIA_VIDEO)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "RegisteModule" << ", mediatype=" << static_cast<unsigned>(type));
        return -1;
    }
    if (sync == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "RegisteModule" << ", syncptr=null");
        return -2;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, AVSYN << "RegisteModule" << ", MediaType=" << static_cast<unsigned>(type));
    // Callbacks run inside the call, on the caller's thread; the lock is
    // recursive so that a callback may call the registry again.
    std::lock_guard<std::recursive_mutex> guard(Lock());
    EndpointsPair& pair = m_Pairs[key];
    EndpointItem& mine = pair.Side(type);
    if (mine.m_pSync != nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "RegisteModule"
                                            << (type == QXSAVSYNC_MEDIA_AUDIO ? ", audio has registered"
                                                                              : ", video has registered"));
        return -1;
    }
    mine.m_pSync = sync;
    mine.m_pCallback = callback;
    mine.m_enMediaType = type;
    mine.m_ullId = id;
    const EndpointItem other = pair.Other(type);
    if (other.m_pCallback != nullptr)
        other.m_pCallback->OnPeerRegisted(type, id, sync);
    if (other.m_pSync != nullptr && callback != nullptr)
        callback->OnPeerRegisted(static_cast<QXSAVSYNC_MEDIA_TYPE>(other.m_enMediaType), other.m_ullId, other.m_pSync);
    return 0;
}

int CQxsAVSyncManger::UnRegisterModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key)
{
    if (type != QXSAVSYNC_MEDIA_AUDIO && type != QXSAVSYNC_MEDIA_VIDEO)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "UnRegisterModule" << ", mediatype=" << static_cast<unsigned>(type));
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto it = m_Pairs.find(key);
    if (it == m_Pairs.end())
    {
        COM_TRACE(MTRACE_LEVEL_ERROR,
                  AVSYN << "UnRegisterModule" << ", not registed, mediatype=" << static_cast<unsigned>(type));
        return -2;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, AVSYN << "UnRegisterModule" << ", MediaType=" << static_cast<unsigned>(type));
    EndpointItem& mine = it->second.Side(type);
    if (mine.m_pSync == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, AVSYN << "UnRegisterModule"
                                            << (type == QXSAVSYNC_MEDIA_AUDIO ? ", audio not registered"
                                                                              : ", video not registered"));
        return -3;
    }
    mine.Reset();
    CQXSAvSyncCallback* other = it->second.Other(type).m_pCallback;
    if (other != nullptr)
        other->OnPeerUnregisted(type);
    if (it->second.Empty())
        m_Pairs.erase(it);
    return 0;
}
