// The engine as a decoding channel sees it, for tests and fuzz targets: a
// real rate group, status table and content frame-rate adapter, and a
// reference count to check that the channel gives its reference back.
#pragma once

#include <atomic>

#include "IQxsDecodersStatusQuery.h"
#include "IQxsRateEvaluateGroup.h"
#include "QxsEngineRecords.h"
#include "QxsNetAdpterPolicy.h"

class TestHoster : public QxsEngineHoster
{
public:
    TestHoster()
    {
        IQxsRateEvaluateGroup::CreateInstance(m_group);
        IQxsDecodersStatusQuery::CreateInstance(m_query);
    }
    ~TestHoster() override
    {
        IQxsRateEvaluateGroup::DestroyInstance(m_group);
        IQxsDecodersStatusQuery::DestroyInstance(m_query);
    }
    long AddReferCount() override { return ++m_refs; }
    long ReleaseReferCount() override { return --m_refs; }
    long GetReferCount() const override { return m_refs; }
    QxsIncomingBandWidthManager* GetIncomingBandwidthManger() override { return nullptr; }
    QxsOutgoingBandWidthManger* GetOutgoingBandwidthManger() override { return nullptr; }
    IQxsEncoderCreater* GetEncodeCreater() override { return nullptr; }
    IQxsDecodersStatusQuery* GetDecodeStatusQuery() override { return m_query; }
    QxsFrameRateAdpterByDsSwitch* GetDsAdapter() override { return &m_adapter; }
    IQxsRateEvaluateGroup* GetRateEvaluateGroup() override { return m_group; }

    std::atomic<long> m_refs{0};
    QxsFrameRateAdpterByDsSwitch m_adapter;

private:
    IQxsRateEvaluateGroup* m_group = nullptr;
    IQxsDecodersStatusQuery* m_query = nullptr;
};
