// The decoder status table behind IQxsDecodersStatusQuery: 64 entries, a
// count and a high-water mark, under one lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "IQxsDecodersStatusQuery.h"
#include "QxsCodingTrace.h"
#include "com_lock.h"

struct QxsDecodeChannelStatusInfo
{
    int32_t _id = 0;
    uint64_t _status = 0;
};

class QxsDecodersQuery : public IQxsDecodersStatusQuery
{
public:
    static constexpr unsigned long kMaxEntries = 64;

    explicit QxsDecodersQuery(long long nowMs);
    ~QxsDecodersQuery() override;

    int DoQuery(long long nowMs, unsigned int id, unsigned int& status, bool& flag, unsigned long& value) override;
    void ClearStatus(unsigned int id) override;

    void AddToArray(unsigned int id, unsigned int status);
    uint64_t GetCount() const { return m_ulCount; }
    uint64_t GetHighWater() const { return m_ulMaxIdx; }
    long long GetLastQueryTime() const { return m_lLastQuery; }

protected:
    // The statuses the decoders report; no decoder of this system has one.
    virtual std::vector<std::pair<unsigned int, unsigned int>> GatherStatuses() { return {}; }

private:
    void ResetStatusArray();
    bool RetrieveStatus(unsigned int id, unsigned int& status);
    void DoQueryPrivate(unsigned int id, unsigned int& status, bool& flag, unsigned long& value);

    CMyMutex m_Lock;
    long long m_lLastQuery;
    QxsDecodeChannelStatusInfo m_Entries[kMaxEntries];
    uint64_t m_ulCount = 0;
    uint64_t m_ulMaxIdx = 0;
    QxsTraceId m_TraceId;
};
