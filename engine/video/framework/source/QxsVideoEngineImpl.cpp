#include "QxsVideoEngineImpl.h"

#include <new>

#include "IQxsDecodersStatusQuery.h"
#include "IQxsRateEvaluateGroup.h"
#include "QxsIncomingBandWidthManager.h"
#include "QxsNetAdpterPolicy.h"
#include "QxsOutgoingBandWidthManger.h"
#include "QxsVideoChannel.h"
#include "com_trace.h"

#define VEG "[VEG]:"

const char* QXS_VIDEO_ENGINE_VER = ".Version:00:00:00:01, 2013-05-03";

int IQxsVideoEngine::CreateEngine(IQxsVideoEngine*& engine, unsigned long id)
{
    auto* impl = new (std::nothrow) CQxsVideoEngineImpl(id);
    if (impl == nullptr)
        return QXS_VENGINE_CREATE_FAILED;
    impl->AddReferCount();
    engine = impl;
    return QXS_VENGINE_OK;
}

int IQxsVideoEngine::DestroyEngine(IQxsVideoEngine*& engine)
{
    IQxsVideoEngine* engine_ptr = engine;
    COM_ASSERTE_RETURN(engine_ptr != NULL, QXS_VENGINE_BAD_PARAM);
    engine->Destroy();
    engine = nullptr;
    return QXS_VENGINE_OK;
}

CQxsVideoEngineImpl::CQxsVideoEngineImpl(unsigned long id) : _engine_id(id)
{
    Init();
}

CQxsVideoEngineImpl::~CQxsVideoEngineImpl()
{
    UnInit();
}

void CQxsVideoEngineImpl::DecodersQueryDestroy::operator()(IQxsDecodersStatusQuery* query) const
{
    IQxsDecodersStatusQuery::DestroyInstance(query);
}

void CQxsVideoEngineImpl::RateEvaluateDestroy::operator()(IQxsRateEvaluateGroup* group) const
{
    IQxsRateEvaluateGroup::DestroyInstance(group);
}

void CQxsVideoEngineImpl::Init()
{
    COM_TRACE(MTRACE_LEVEL_INFO, VEG << "Init" << ", id=" << _engine_id);
    _incoming_bm.reset(new (std::nothrow) QxsIncomingBandWidthManager());
    COM_ASSERTE_RETURN(_incoming_bm != NULL, );
    _outgoing_bw.reset(new (std::nothrow) QxsOutgoingBandWidthManger());
    COM_ASSERTE_RETURN(_outgoing_bw != NULL, );
    IQxsDecodersStatusQuery* query = nullptr;
    IQxsDecodersStatusQuery::CreateInstance(query);
    _decoder_query.reset(query);
    COM_ASSERTE_RETURN(_decoder_query != NULL, );
    _ds_adapter.reset(new (std::nothrow) QxsFrameRateAdpterByDsSwitch());
    COM_ASSERTE_RETURN(_ds_adapter != NULL, );
    IQxsRateEvaluateGroup* group = nullptr;
    IQxsRateEvaluateGroup::CreateInstance(group);
    _rate_evaluate.reset(group);
    COM_ASSERTE_RETURN(_rate_evaluate != NULL, );
    _shared_data.Init();
}

void CQxsVideoEngineImpl::UnInit()
{
    COM_TRACE(MTRACE_LEVEL_INFO, VEG << "UnInit" << ", id=" << _engine_id);
    _shared_data.UnInit();
    if (!_chan_cnts.empty())
    {
        // A channel still counted may still use the managers: they are left
        // to the process rather than freed under it.
        ComAssertFailed(__FILE__, __LINE__, "_chan_cnts.empty()");
        (void)_incoming_bm.release();
        (void)_outgoing_bw.release();
        (void)_ds_adapter.release();
        (void)_decoder_query.release();
        (void)_rate_evaluate.release();
        return;
    }
    _incoming_bm.reset();
    _outgoing_bw.reset();
    _ds_adapter.reset();
    _decoder_query.reset();
    _rate_evaluate.reset();
}

long CQxsVideoEngineImpl::ReleaseReferCount()
{
    const long left = --m_lRefs;
    if (left == 0)
        delete this;
    return left;
}

void CQxsVideoEngineImpl::Destroy()
{
    COM_TRACE(MTRACE_LEVEL_INFO, VEG << "Destroy" << ", id=" << _engine_id);
    ReleaseReferCount();
}

int CQxsVideoEngineImpl::CreateEncodeCreater()
{
    if (_enc_creater != nullptr)
        return 0;
    IQxsEncoderCreater::CreateInstance(_enc_creater, this);
    COM_ASSERTE_RETURN(_enc_creater != NULL, -1);
    return 0;
}

void CQxsVideoEngineImpl::DestroyEncoderCreater()
{
    if (_enc_creater != nullptr && _chan_cnts.empty() && !_recording)
        IQxsEncoderCreater::DestroyInstance(_enc_creater);
}

int CQxsVideoEngineImpl::CreateChannel(IQxsVideoChannel*& channel, QXS_VIDEO_STREAM_PATTERN pattern)
{
    channel = nullptr;
    if (CreateEncodeCreater() != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VEG << "CreateChannel" << ", create encode failed");
        return -1;
    }
    if (!_shared_data.IsOK() || _shared_data.GetWorkingThread() == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VEG << "CreateChannel" << ", create failed");
        DestroyEncoderCreater();
        return QXS_VENGINE_COMPONENT_FAILED;
    }
    COM_TRACE(MTRACE_LEVEL_INFO, VEG << "CreateChannel" << ", sess=" << static_cast<int>(pattern));
    auto* chanptr = new (std::nothrow) CQxsVideoChannel(*_shared_data.GetWorkingThread(), pattern, this);
    COM_ASSERTE_RETURN(chanptr != NULL, QXS_VENGINE_CREATE_FAILED);
    ++_chan_cnts[pattern];
    channel = chanptr;
    return QXS_VENGINE_OK;
}

bool CQxsVideoEngineImpl::UncountChannel(QXS_VIDEO_STREAM_PATTERN pattern)
{
    auto citr = _chan_cnts.find(pattern);
    COM_ASSERTE_RETURN(citr != _chan_cnts.end(), false);
    if (--citr->second != 0)
        return false;
    _chan_cnts.erase(citr);
    return true;
}

int CQxsVideoEngineImpl::DestroyChannel(IQxsVideoChannel*& channel)
{
    IQxsVideoChannel* chanptr = channel;
    COM_ASSERTE_RETURN(chanptr != NULL, QXS_VENGINE_BAD_PARAM);
    // The caller's reference keeps the engine alive past the channel's own.
    const QXS_VIDEO_STREAM_PATTERN pattern = channel->GetSessType();
    delete channel;
    channel = nullptr;
    const bool empty = UncountChannel(pattern);
    COM_TRACE(MTRACE_LEVEL_INFO,
              VEG << "DestroyChannel" << ", sess=" << static_cast<int>(pattern) << ", empty=" << (empty ? 1 : 0));
    if (empty && _enc_creater != nullptr)
        _enc_creater->ClearEncoders(pattern);
    DestroyEncoderCreater();
    return QXS_VENGINE_OK;
}

long CQxsVideoEngineImpl::SetGlobalOutgoingBandWidth(unsigned long bit_rate)
{
    return _outgoing_bw != nullptr ? _outgoing_bw->NewOutgoingRate(bit_rate) : static_cast<long>(QXS_VENGINE_NOT_READY);
}

long CQxsVideoEngineImpl::SetGlobalIncomingBandWidth(unsigned long bit_rate)
{
    return _incoming_bm != nullptr ? _incoming_bm->SetIncomingRate(bit_rate) : static_cast<long>(QXS_VENGINE_NOT_READY);
}

int CQxsVideoEngineImpl::StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info)
{
    const int res = CreateEncodeCreater();
    if (res != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VEG << "StartRecord" << ", create failed, res=" << res);
        return res;
    }
    _recording = true;
    return _enc_creater->StartRecord(delivery, info);
}

void CQxsVideoEngineImpl::StopRecord()
{
    _recording = false;
    if (_enc_creater == nullptr)
        return;
    _enc_creater->StopRecord();
    DestroyEncoderCreater();
}

unsigned long CQxsVideoEngineImpl::ChannelCount(QXS_VIDEO_STREAM_PATTERN pattern) const
{
    auto it = _chan_cnts.find(pattern);
    return it == _chan_cnts.end() ? 0 : it->second;
}
