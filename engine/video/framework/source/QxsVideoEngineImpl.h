// The engine object: owner of what its channels share, and their host.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "IQxsVideoEngine.h"
#include "IQxsEncoderCreater.h"
#include "QxsEngineRecords.h"
#include "QxsVideoSharedData.h"

class IQxsDecodersStatusQuery;
class IQxsRateEvaluateGroup;
class QxsFrameRateAdpterByDsSwitch;
class QxsIncomingBandWidthManager;
class QxsOutgoingBandWidthManger;

class CQxsVideoEngineImpl final : public IQxsVideoEngine, public QxsEngineHoster
{
public:
    explicit CQxsVideoEngineImpl(unsigned long id);

    // IQxsVideoEngine
    int GetVersion() override { return 1; }
    int CreateChannel(IQxsVideoChannel*& channel, QXS_VIDEO_STREAM_PATTERN pattern) override;
    int DestroyChannel(IQxsVideoChannel*& channel) override;
    long SetGlobalOutgoingBandWidth(unsigned long bit_rate) override;
    long SetGlobalIncomingBandWidth(unsigned long bit_rate) override;
    int StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) override;
    void StopRecord() override;
    void Destroy() override;

    // QxsEngineHoster: channels, decoders and encoders hold the engine on
    // their own threads, so the count is atomic.
    long AddReferCount() override { return ++m_lRefs; }
    long ReleaseReferCount() override;
    long GetReferCount() const override { return m_lRefs; }
    QxsIncomingBandWidthManager* GetIncomingBandwidthManger() override { return _incoming_bm.get(); }
    QxsOutgoingBandWidthManger* GetOutgoingBandwidthManger() override { return _outgoing_bw.get(); }
    IQxsEncoderCreater* GetEncodeCreater() override { return _enc_creater; }
    IQxsDecodersStatusQuery* GetDecodeStatusQuery() override { return _decoder_query.get(); }
    QxsFrameRateAdpterByDsSwitch* GetDsAdapter() override { return _ds_adapter.get(); }
    IQxsRateEvaluateGroup* GetRateEvaluateGroup() override { return _rate_evaluate.get(); }

    // Living channels of a pattern (0 when none).
    unsigned long ChannelCount(QXS_VIDEO_STREAM_PATTERN pattern) const;

private:
    ~CQxsVideoEngineImpl() override;
    void Init();
    void UnInit();
    // Uncounts a channel; true when it was its pattern's last.
    bool UncountChannel(QXS_VIDEO_STREAM_PATTERN pattern);
    int CreateEncodeCreater();
    // Only when no channel and no recording needs it.
    void DestroyEncoderCreater();

    std::atomic<long> m_lRefs{0};
    unsigned long _engine_id;
    CQxsVideoSharedData _shared_data;
    std::map<QXS_VIDEO_STREAM_PATTERN, unsigned long> _chan_cnts;
    // What the two factories made goes back through them.
    struct DecodersQueryDestroy
    {
        void operator()(IQxsDecodersStatusQuery* query) const;
    };
    struct RateEvaluateDestroy
    {
        void operator()(IQxsRateEvaluateGroup* group) const;
    };
    // Made by Init, freed by UnInit in this order; channels, encoders and
    // decoders only observe them (the getters above).
    std::unique_ptr<QxsIncomingBandWidthManager> _incoming_bm;
    std::unique_ptr<QxsOutgoingBandWidthManger> _outgoing_bw;
    std::unique_ptr<IQxsDecodersStatusQuery, DecodersQueryDestroy> _decoder_query;
    std::unique_ptr<QxsFrameRateAdpterByDsSwitch> _ds_adapter;
    std::unique_ptr<IQxsRateEvaluateGroup, RateEvaluateDestroy> _rate_evaluate;
    IQxsEncoderCreater* _enc_creater = nullptr;
    bool _recording = false;
};
