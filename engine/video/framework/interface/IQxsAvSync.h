// Pairing of a call's audio and video endpoints for lip synchronisation:
// both register under one key, and each learns of the other through its
// callback.
#pragma once

#include <cstdint>

#include "QxsEngineRecords.h"
#include "vengine_export.h"
#include "webrtc/voe_video_sync.h"

enum QXSAVSYNC_MEDIA_TYPE : uint32_t
{
    QXSAVSYNC_MEDIA_AUDIO = 1,
    QXSAVSYNC_MEDIA_VIDEO = 2,
};

// The transport's synchronisation words (last sender report and arrival).
struct SAVSyncInfo
{
    uint32_t m_ulValue[4] = {};
};

class CQXSAvSyncCallback
{
public:
    virtual ~CQXSAvSyncCallback() = default;
    virtual void OnPeerRegisted(QXSAVSYNC_MEDIA_TYPE type, uint64_t id, webrtc::VoEVideoSync* sync) = 0;
    virtual void OnPeerUnregisted(QXSAVSYNC_MEDIA_TYPE type) = 0;
};

class IQxsAVSnyc
{
public:
    virtual ~IQxsAVSnyc() = default;
    virtual int GetSyncInfo(SAVSyncInfo& info) = 0;
    virtual int SetSyncInfo(const SAVSyncInfo& info) = 0;
};

class VENGINE_API IQxsAvSyncInst : public CMReferenceCountInterface
{
public:
    // The process's registry with one more reference; null when none could
    // be made. Each call is paired with one DestroyInstance.
    static IQxsAvSyncInst* CreateInstance();

    // 0; -1 bad type or side already registered; -2 null sync.
    virtual int RegisteModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key, uint64_t id, webrtc::VoEVideoSync* sync,
                              CQXSAvSyncCallback* callback) = 0;
    // 0; -1 bad type; -2 unknown key; -3 side not registered.
    virtual int UnRegisterModule(QXSAVSYNC_MEDIA_TYPE type, uint64_t key) = 0;
    virtual void DestroyInstance() = 0;
};
