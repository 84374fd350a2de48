#include "QxsDecodersQuery.h"

#include <algorithm>
#include <new>

#include "com_trace.h"
#include "os_clock.h"

#define DEC_TRACE(level, pieces) QXS_TRACE_ID(level, "[DEC]:" << pieces)

int IQxsDecodersStatusQuery::CreateInstance(IQxsDecodersStatusQuery*& out)
{
    IQxsDecodersStatusQuery* inst = new (std::nothrow) QxsDecodersQuery(webrtc::TickTime::MillisecondTimestamp());
    out = inst;
    COM_ASSERTE_RETURN(inst != NULL, -1);
    return 0;
}

long IQxsDecodersStatusQuery::DestroyInstance(IQxsDecodersStatusQuery*& p)
{
    delete p;
    p = nullptr;
    return 0;
}

QxsDecodersQuery::QxsDecodersQuery(long long nowMs) : m_lLastQuery(nowMs)
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "QxsDecodersQuery");
    ResetStatusArray();
}

QxsDecodersQuery::~QxsDecodersQuery()
{
    DEC_TRACE(MTRACE_LEVEL_INFO, "~QxsDecodersQuery");
}

void QxsDecodersQuery::ResetStatusArray()
{
    for (auto& e : m_Entries)
    {
        e._id = -1;
        e._status = 0;
    }
    m_ulCount = 0;
    m_ulMaxIdx = 0;
}

int QxsDecodersQuery::DoQuery(long long nowMs, unsigned int id, unsigned int& status, bool& flag,
                              unsigned long& value)
{
    const uint64_t elapsed = static_cast<uint64_t>(nowMs - m_lLastQuery);
    {
        PattAutoLock<CMyMutex> lock(m_Lock);
        if (m_ulCount == 0 && elapsed <= 60)
            return 0;
        bool found = false;
        if (m_ulCount != 0)
        {
            found = RetrieveStatus(id, status);
            if (found)
                DEC_TRACE(MTRACE_LEVEL_DEBUG, "DoQuery" << ", gotten, chanid=" << id);
        }
        if (found || elapsed > 60)
        {
            DoQueryPrivate(id, status, flag, value);
            m_lLastQuery = nowMs;
        }
    }
    return 0;
}

bool QxsDecodersQuery::RetrieveStatus(unsigned int id, unsigned int& status)
{
    status = 0;
    const uint64_t limit = std::min<uint64_t>(m_ulMaxIdx, kMaxEntries);
    for (uint64_t i = 0; i < limit; ++i)
    {
        if (m_Entries[i]._id != static_cast<int32_t>(id))
            continue;
        status = static_cast<unsigned int>(m_Entries[i]._status);
        m_Entries[i]._id = -1;
        m_Entries[i]._status = 0;
        DEC_TRACE(MTRACE_LEVEL_DEBUG, "RetrieveStatus" << ", chanid=" << id << ", max_idx=" << m_ulMaxIdx
                                                       << ", nums=" << m_ulCount);
        if (--m_ulCount == 0)
            m_ulMaxIdx = 0;
        return true;
    }
    return false;
}

void QxsDecodersQuery::DoQueryPrivate(unsigned int id, unsigned int& status, bool& /*flag*/, unsigned long& /*value*/)
{
    const auto pairs = GatherStatuses();
    const size_t n = std::min<size_t>(pairs.size(), kMaxEntries);
    for (size_t i = 0; i < n; ++i)
    {
        if (pairs[i].first == id)
            status = pairs[i].second;
        else
            AddToArray(pairs[i].first, pairs[i].second);
    }
}

void QxsDecodersQuery::AddToArray(unsigned int id, unsigned int status)
{
    m_ulMaxIdx = std::min<uint64_t>(m_ulMaxIdx, kMaxEntries);
    bool found = false;
    bool space = false;
    uint64_t empty = 0;
    for (uint64_t i = 0; i < m_ulMaxIdx; ++i)
    {
        if (m_Entries[i]._id == static_cast<int32_t>(id))
        {
            m_Entries[i]._status = status;
            found = true;
            break;
        }
        if (!space && m_Entries[i]._id == -1)
        {
            space = true;
            empty = i;
        }
    }
    if (found)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "AddToArray" << ", found, chanid=" << id);
        return;
    }
    uint64_t cdx = empty;
    if (!space)
    {
        cdx = m_ulMaxIdx;
        m_ulMaxIdx = cdx + 1;
    }
    DEC_TRACE(MTRACE_LEVEL_DEBUG, "AddToArray" << ", space=" << space << ", cdx=" << cdx << ", empty_idx=" << empty
                                               << ", max_idx=" << m_ulMaxIdx << ", nums=" << m_ulCount);
    if (cdx >= kMaxEntries)
    {
        DEC_TRACE(MTRACE_LEVEL_ERROR, "AddToArray" << ", overbound, idx=" << cdx);
        return;
    }
    if (m_Entries[cdx]._id != -1)
        DEC_TRACE(MTRACE_LEVEL_ERROR, "AddToArray" << ", error, id=" << m_Entries[cdx]._id);
    m_Entries[cdx]._id = static_cast<int32_t>(id);
    m_Entries[cdx]._status = status;
    ++m_ulCount;
}

void QxsDecodersQuery::ClearStatus(unsigned int id)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    unsigned int err = 0;
    if (RetrieveStatus(id, err))
        DEC_TRACE(MTRACE_LEVEL_ERROR, "ClearStatus" << ", err=" << err << ", chanid=" << id);
}
