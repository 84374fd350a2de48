// Log lines of the coding library. Objects are named in traces by a serial
// number of their own (", id="), never by their address.
#pragma once

#include <atomic>

#include "com_trace.h"

class QxsTraceId
{
public:
    QxsTraceId() : m_uiId(NextId()) {}
    unsigned int Get() const { return m_uiId; }

private:
    static unsigned int NextId()
    {
        static std::atomic<unsigned int> s_next{1};
        return s_next.fetch_add(1, std::memory_order_relaxed);
    }
    unsigned int m_uiId;
};

// Writes a line ending in ", id=" and the object's serial; the class must have
// a QxsTraceId member named m_TraceId.
#define QXS_TRACE_ID(level, pieces) COM_TRACE(level, pieces << ", id=" << m_TraceId.Get())
