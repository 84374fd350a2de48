// The one channel through which the media libraries report engine events to
// the application: a process-wide holder of one plain callback.
#pragma once

#include <atomic>

#include "vcodec_export.h"

enum QXS_ENGINE_EVENTS_TYPE
{
    QXS_ENGINE_EVENT_STREAM_DEAD = 1,
    QXS_ENGINE_EVENT_STREAM_ALIVE = 2,
    QXS_ENGINE_EVENT_RECV_SIZE_CHANGED = 3,
    QXS_ENGINE_EVENT_SENDER_RESUMED = 7,
    QXS_ENGINE_EVENT_KEY_FRAME_WANTED = 8,
    QXS_ENGINE_EVENT_RECV_BITRATE_CHANGED = 9,
};

enum QXS_EVENT_REPORTED_STREAM_TYPR
{
    QXS_EVENT_STREAM_CAMERA = 2,
    QXS_EVENT_STREAM_CONTENT = 3,
};

#pragma pack(push, 1)
struct QxsVideoSizeChangeInfo
{
    unsigned short m_usOldWidth = 0;
    unsigned short m_usOldHeight = 0;
    unsigned short m_usNewWidth = 0;
    unsigned short m_usNewHeight = 0;
};
#pragma pack(pop)

struct QxsVideoFlowControlInfo
{
    unsigned long long m_ulStreamPattern = 0;
    unsigned long long m_ulBitRate = 0;
};

using QxsEngineEventCallBack = void (*)(int event, int streamKind, int streamId, int dataLength, const void* data);

class VCODEC_API QxsEventReportImpl
{
public:
    static QxsEventReportImpl& GetInstance();

    // Null uninstalls the callback.
    void SetCallBackPointer(QxsEngineEventCallBack callback);
    // Calls the installed callback on the reporter's thread; nothing without one.
    void NotifyEvent(QXS_ENGINE_EVENTS_TYPE event, QXS_EVENT_REPORTED_STREAM_TYPR streamKind, int streamId,
                     int dataLength, const void* data);

    // The stream kind of a stream pattern: content 3, everything else 2.
    static QXS_EVENT_REPORTED_STREAM_TYPR StreamKindOf(unsigned long long pattern);

private:
    QxsEventReportImpl() = default;

    // Reporters read it from their own threads.
    std::atomic<QxsEngineEventCallBack> m_pCallBack{nullptr};
};
