#include "QxsEncoderImpl.h"

#include <algorithm>
#include <list>
#include <new>

#include "IQxsEncPacketing.h"
#include "IQxsEncoder.h"
#include "QxsComOption.h"
#include "QxsFecStatusPolicy.h"
#include "QxsHdmComFuns.h"
#include "QxsHelpFun.h"
#include "QxsLocalOperations.h"
#include "QxsRtpPacket.h"
#include "QxsThresholdRateGetter.h"
#include "RtpH263StreamParser.h"
#include "com_message_block.h"
#include "com_thread_manager.h"
#include "com_user_thread.h"

namespace
{
constexpr unsigned long long kDefaultMtu = 1350;
constexpr unsigned long long kDefaultBitRate = 2097152;
} // namespace

IQxsEncodeInterface* IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_TYPE type, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                                        QxsEngineHoster* hoster)
{
    COM_TRACE(MTRACE_LEVEL_INFO, "IQxsEncodeInterface::CreateInstace, type=" << type << ", lay=" << layer);
    if (type != QXS_ENCODER_IMPL_DEFAULT)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsEncodeInterface::CreateInstace, enType=" << type);
        return nullptr;
    }
    auto* impl = new (std::nothrow) QxsEncoderImpl(layer, hoster);
    if (impl == nullptr)
        COM_TRACE(MTRACE_LEVEL_ERROR, "IQxsEncodeInterface::CreateInstace, ptr=null");
    return impl;
}

QxsEncoderImpl::QxsEncoderImpl(QXS_VIDEO_ENCODER_LAYER_TYPE layer, QxsEngineHoster* hoster, QxsMsClock clock)
    : m_Clock(clock), m_enLayer(layer), m_Hoster(hoster)
{
    _configured_codec_info.m_ulPacketMtuSize = kDefaultMtu;
    _configured_codec_info.m_ulBitRate = kDefaultBitRate;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:QxsEncoderImpl, enclayer=" << layer);
}

QxsEncoderImpl::~QxsEncoderImpl()
{
    QxsEncoderImpl::DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:~QxsEncoderImpl, encimpl destroy");
}

int QxsEncoderImpl::Init(QXS_VIDEO_STREAM_PATTERN pattern, QXS_VIDEO_CODEC_TYPE codec)
{
    if (pattern != VSP_CAMERA_VIDEO && pattern != VSP_CONTENT_VIDEO)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:Init, type=" << pattern);
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:Init, type=" << pattern);
    CreateEncoderInstance(codec);
    m_enPattern = pattern;
    m_AppThread = std::this_thread::get_id();
    m_NetPolicy.SetSourceType(pattern == VSP_CONTENT_VIDEO ? QXS_INPUT_CONTENT : QXS_INPUT_CAMERA);
    ComThreadManger* manager = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(manager != nullptr, -1); // "threadManger != NULL"
    if (m_WorkThread != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:Init, thread existed");
        return -1;
    }
    if (manager->CreateUserThread(ThreadFunProcess, this, m_WorkThread) != 0 || m_WorkThread == nullptr)
    {
        m_WorkThread = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:Init, create thread failed");
        return -1;
    }
    return 0;
}

void QxsEncoderImpl::CreateEncoderInstance(QXS_VIDEO_CODEC_TYPE codec)
{
    // Read by a key-frame request's thread too.
    PattAutoLock<CMyMutex> key(m_KeyMutex);
    if (_encoder_ptr != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:CreateEncoderInstance, existed");
        return;
    }
    if (IQxsUnifiedEncoderFactory::Create(_encoder_ptr, codec) != 0 || _encoder_ptr == nullptr)
    {
        _encoder_ptr = nullptr;
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:CreateEncoderInstance, create failed");
    }
}

void QxsEncoderImpl::DestroyEncoderInstance()
{
    // A key-frame request may come from a receiver's thread until now.
    PattAutoLock<CMyMutex> key(m_KeyMutex);
    if (_encoder_ptr != nullptr)
        IQxsUnifiedEncoderFactory::Destroy(_encoder_ptr);
    _encoder_ptr = nullptr;
}

void QxsEncoderImpl::DeInit()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:DeInit, begin");
    IVideoFrameProvider* provider = nullptr;
    {
        PattAutoLock<CMyMutex> lock(m_ProviderMutex);
        provider = m_pProvider;
    }
    if (provider != nullptr)
        DisconnectToFrameProvider(provider);
    if (m_WorkThread != nullptr)
    {
        COM_ASSERTE(m_WorkThreadId.load() != std::this_thread::get_id());
        m_EventQueue.Stop();
        ComThreadManger* manager = ComThreadManger::GetInstance();
        if (manager != nullptr)
            manager->DestroyThread(m_WorkThread);
        else
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:DeInit, threadManger=null");
        m_WorkThread = nullptr;
    }
    StopEncoderPrivate();
    m_bHasLastEncode = false;
    m_llLastEncodeMs = 0;
    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        m_pRecordSink = nullptr;
    }
    m_bFecOrLossSeen = false;
    ClearRecvEnpts();
    if (m_PackingPtr != nullptr)
        IQxsEncPacketing::DestroyInstance(m_PackingPtr);
    m_PackingPtr = nullptr;
    DestroyEncoderInstance();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:DeInit, end");
}

QxsVideoCodecInfo QxsEncoderImpl::GetConfiguredCodecInfo() const
{
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    return _configured_codec_info;
}

IQxsLocalCodingDelivery* QxsEncoderImpl::GetCodingDeliveryPtr() const
{
    PattAutoLock<CMyMutex> lock(m_RecordMutex);
    return m_pRecordSink;
}

QxsSenderEndpointBase* QxsEncoderImpl::CreateSenderEndpoint(IQxsEncodingCallBack* callback)
{
    return new (std::nothrow) QxsSenderEndpointBase(callback, m_Hoster.GetPtr(), m_Clock);
}

bool QxsEncoderImpl::IsEncoderStarted() const
{
    PattAutoLock<CMyMutex> lock(m_StartedMutex);
    return m_bStarted;
}

// ---- Work thread ------------------------------------------------------------

bool QxsEncoderImpl::ThreadFunProcess(void* arg)
{
    return static_cast<QxsEncoderImpl*>(arg)->WorkLoop();
}

unsigned long QxsEncoderImpl::GetRetreveIntervalFor(unsigned long long frame_rate)
{
    if (frame_rate < 10)
        return 80;
    return static_cast<unsigned long>((1000 / frame_rate) * 4 / 5);
}

unsigned long QxsEncoderImpl::GetSleepMillsFor(unsigned long long frame_rate, bool has_last, long long last,
                                                long long now)
{
    const unsigned long long f = frame_rate == 0 ? 30 : frame_rate;
    if (!has_last)
        return 10;
    const unsigned long long slot = 1000 / f;
    const unsigned long long elapsed = static_cast<unsigned long long>(now - last);
    if (elapsed >= slot)
        return 10;
    return static_cast<unsigned long>(std::clamp<unsigned long long>(slot - elapsed, 5, 20));
}

bool QxsEncoderImpl::Wait(unsigned long ms)
{
    auto* thread = m_WorkThread;
    return thread == nullptr || thread->WaitMills(ms) != 0;
}

bool QxsEncoderImpl::WorkLoop()
{
    m_WorkThreadId.store(std::this_thread::get_id());
    if (_encoder_ptr == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:WorkLoop, encptr=null");
        return false;
    }
    bool probing = false;
    WorkHeartBeats(probing);
    if (!_encoder_ptr->IsEncodeStarted())
    {
        if (m_EventQueue.WaitEvents(QxsEncoderEventQueue::kWaitForever) != 0 && !m_EventQueue.IsStopped())
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:WorkLoop, wait event failed");
        if (m_EventQueue.IsStopped())
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkLoop, thread stopped");
            return false;
        }
        return true;
    }
    unsigned long interval = GetRetreveInterval();
    if (probing)
        interval = std::min(interval, 15ul);
    m_ulRetrieveInterval = interval;
    QxsEncodingBuffer frames[4];
    long long now = Now();
    unsigned long got = 0;
    _encoder_ptr->GetEncodedDataBuffer(frames, 4, GetSleepMills(now), got);
    if (got == 0)
        return true;
    got = std::min(got, 4ul);
    now = Now();
    const unsigned long share = interval / got;
    for (unsigned long i = 0; i < got; ++i)
    {
        const unsigned long mine = i + 1 == got ? interval - share * (got - 1) : share;
        if (!WorkPrivate(frames[i], mine, now))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkLoop, thread stopped");
            for (unsigned long j = i + 1; j < got; ++j)
                _encoder_ptr->ReturnEncodedDataBuffer(frames[j]);
            return false;
        }
    }
    return true;
}

void QxsEncoderImpl::WorkHeartBeats(bool& probing)
{
    probing = false;
    const long long now = Now();
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        e->WorkOnHeartBeat(now, this);
        if (e->IsProbeDoing())
            probing = true;
    }
    ProcessEvents();
    if (m_enPattern == VSP_CONTENT_VIDEO)
        UpdateEncodeFrameRatePrivate(m_ulFrameRate);
    bool recording = false;
    {
        PattAutoLock<CMyMutex> rec(m_RecordMutex);
        recording = m_bRecording;
    }
    if (_encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted() && m_Endpts.empty() && !recording)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:WorkHeartBeats, need stop encoder");
        StopEncoderPrivate();
    }
}

void QxsEncoderImpl::ProcessEvents()
{
    std::list<IQxsEncoderEvent*> events;
    m_EventQueue.GetEvents(events);
    for (IQxsEncoderEvent* e : events)
    {
        e->OnEventFire();
        e->OnDestroyItself();
    }
}

// ---- Start and stop -----------------------------------------------------------

int QxsEncoderImpl::StartEncoderPrivate(const QxsVideoCodecInfo& c, bool)
{
    COM_ASSERTE_RETURN(_encoder_ptr != nullptr, -1);
    if (m_PackingPtr == nullptr)
        UpdatePacketingInstance(c.m_ucFecPayloadType);
    COM_ASSERTE_RETURN(m_PackingPtr != nullptr, -1);
    QxsEncodingParam param;
    param.m_enCodecType = c.m_enCodecType;
    param.m_enStreamPattern = m_enPattern;
    param.m_uiBitRate = static_cast<unsigned int>(c.m_ulBitRate);
    param.m_stVideoSize = c.m_stVideoSize;
    param.m_uiGopLen = static_cast<unsigned int>(c.m_ulGopLen);
    param.m_enPacketizedMode = c.m_enPacketizedMode;
    param.m_uiMaxSliceLen = static_cast<unsigned int>(c.m_ulPacketMtuSize);
    param.m_enProfile = c.m_enProfile;
    param.m_uiFrameRate = static_cast<unsigned int>(
        m_NetPolicy.GetFrameRateByBandWidth(c.m_stVideoSize, c.m_ulBitRate, c.m_enFrameRate));
    int r = 0;
    {
        PattAutoLock<CMyMutex> lock(m_ParamMutex);
        r = _encoder_ptr->Init(param);
    }
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:StartEncoderPrivate, init hardware failed");
        return r;
    }
    m_ulFrameRate = param.m_uiFrameRate;
    NotifyEncoderStarted();
    if (m_enPattern == VSP_CAMERA_VIDEO)
        QxsMcuSettingManger::GetInstance()->NotifyEncoderCreate();
    return 0;
}

void QxsEncoderImpl::StopEncoderPrivate()
{
    if (_encoder_ptr == nullptr)
        return;
    NotifyEncoderStopped();
    const bool camera = m_enPattern == VSP_CAMERA_VIDEO;
    QxsMcuSettingManger* mcu = QxsMcuSettingManger::GetInstance();
    mcu->BeginDestroyEncoder(camera);
    int r = 0;
    {
        PattAutoLock<CMyMutex> lock(m_ParamMutex);
        r = _encoder_ptr->DeInit();
    }
    mcu->EndDestroyEncoder(camera, r);
}

void QxsEncoderImpl::NotifyEncoderStarted()
{
    EncodeLinkToSource();
    const QxsVideoCodecInfo cfg = GetConfiguredCodecInfo();
    PattAutoLock<CMyMutex> lock(m_StartedMutex);
    m_bStarted = true;
    m_ulDesiredWidth = cfg.m_stVideoSize.m_ulWidth;
    m_ulDesiredHeight = cfg.m_stVideoSize.m_ulHeight;
    m_ulDesiredFrameRate = m_sFrameRateArray[cfg.m_enFrameRate < FR_MAX ? cfg.m_enFrameRate : FR_30];
}

void QxsEncoderImpl::NotifyEncoderStopped()
{
    EncodeUnlinkToSource();
    PattAutoLock<CMyMutex> lock(m_StartedMutex);
    m_bStarted = false;
}

// ---- Frame intake ---------------------------------------------------------------

int QxsEncoderImpl::OnDeliveryFrame(const webrtc::I420VideoFrame& frame)
{
    PattAutoLock<CMyMutex> lock(m_StartedMutex);
    if (!m_bStarted)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]OnDeliveryFrame, not started");
        return -1;
    }
    COM_ASSERTE_RETURN(_encoder_ptr != nullptr, -1);
    _encoder_ptr->Encoding(frame);
    return 0;
}

int QxsEncoderImpl::GetDesiredVideoFormat(unsigned long& width, unsigned long& height, unsigned long& frame_rate)
{
    PattAutoLock<CMyMutex> lock(m_StartedMutex);
    width = m_bStarted ? static_cast<unsigned long>(m_ulDesiredWidth) : 0;
    height = m_bStarted ? static_cast<unsigned long>(m_ulDesiredHeight) : 0;
    frame_rate = m_bStarted ? static_cast<unsigned long>(m_ulDesiredFrameRate) : 0;
    return 0;
}

int QxsEncoderImpl::ConnectToFrameProvider(IVideoFrameProvider* provider)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]ConnectToFrameProvider, provider=" << (provider ? "set" : "null"));
    COM_ASSERTE_RETURN(provider != nullptr, -1);
    COM_ASSERTE_RETURN(_encoder_ptr != nullptr, -1);
    PattAutoLock<CMyMutex> lock(m_ProviderMutex);
    if (m_pProvider != nullptr)
        DisconnectDelivery();
    m_pProvider = provider;
    if (m_bLinked)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]ConnectToFrameProvider, do link");
        m_pProvider->ConnectToDelivery(this);
    }
    return 0;
}

int QxsEncoderImpl::DisconnectToFrameProvider(IVideoFrameProvider* provider)
{
    PattAutoLock<CMyMutex> lock(m_ProviderMutex);
    if (provider != nullptr && provider == m_pProvider)
    {
        DisconnectDelivery();
        m_pProvider = nullptr;
    }
    else
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]DisconnectToFrameProvider, not the bound provider");
    }
    return 0;
}

void QxsEncoderImpl::EncodeLinkToSource()
{
    PattAutoLock<CMyMutex> lock(m_ProviderMutex);
    QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]EncodeLinkToSource, provider=" << (m_pProvider ? "set" : "null"));
    m_bLinked = true;
    if (m_pProvider != nullptr)
        m_pProvider->ConnectToDelivery(this);
}

void QxsEncoderImpl::EncodeUnlinkToSource()
{
    PattAutoLock<CMyMutex> lock(m_ProviderMutex);
    m_bLinked = false;
    DisconnectDelivery();
}

void QxsEncoderImpl::DisconnectDelivery()
{
    if (m_pProvider != nullptr)
        m_pProvider->DisconnectToDelivery(this);
}

void QxsEncoderImpl::SetAnalysisedSize(int width, int height)
{
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    m_iAnalysedWidth = width;
    m_iAnalysedHeight = height;
}

// ---- Encoding cycle -------------------------------------------------------------

bool QxsEncoderImpl::FilterIllegalFrames(bool key, const QxsEncodingBuffer& frame, const unsigned char* data,
                                         unsigned long length, QXS_VIDEO_ENCODING_PROFILE& profile)
{
    const QXS_VIDEO_CODEC_TYPE codec = _encoder_ptr->GetCodecType();
    if (key && codec == QXS_VIDEO_CODEC_H264 && data != nullptr && length > 4)
    {
        const unsigned long sc = (data[0] == 0 && data[1] == 0 && data[2] == 1) ? 3 : 4;
        const int slice_len = static_cast<int>(std::min<unsigned long>(length - sc, 64));
        int width = 0;
        int height = 0;
        int pclass = 0;
        if (IQxsResolutionGetter::GetH264ResolutionForSPS(data + sc, slice_len, width, height, pclass) != 0)
        {
            m_bIllegalSizeFilter = false;
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:FilterIllegalFrames, get resolution failed");
        }
        else
        {
            if (pclass == 0)
                profile = QXS_PROFILE_BASELINE;
            else if (pclass == 1)
                profile = QXS_PROFILE_MAIN;
            else if (pclass == 2)
                profile = QXS_PROFILE_HIGH;
            if (width != m_iAnalysedWidth)
                SetAnalysisedSize(width, height);
            const QXS_VIDEO_SIZE_TYPE fix = _encoder_ptr->GetRealFixSize();
            if (QxsSizeOpt::Area(fix) < static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height))
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:FilterIllegalFrames, illegal size, width="
                                                     << width << ", height=" << height << ", currsize=" << fix.Packed());
                m_bIllegalSizeFilter = true;
            }
            else if (m_bIllegalSizeFilter)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:FilterIllegalFrames, stop illegal size filter");
                m_bIllegalSizeFilter = false;
            }
        }
    }
    else if (key && codec == QXS_VIDEO_CODEC_H263 && data != nullptr)
    {
        unsigned short width = 0;
        unsigned short height = 0;
        RTPPayloadParser::GetH263FrameSize(data, length, width, height);
        if (width != m_iAnalysedWidth)
            SetAnalysisedSize(width, height);
    }
    if (key)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[ENCIM]:FilterIllegalFrames, analysis_wid="
                                             << m_iAnalysedWidth << ", analysis_heg=" << m_iAnalysedHeight
                                             << ", codec=" << codec);
    }
    if (!m_bIllegalSizeFilter)
        return false;
    QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:FilterIllegalFrames, illegal size filter");
    _encoder_ptr->ReturnEncodedDataBuffer(frame);
    if (!Wait(15))
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:FilterIllegalFrames, stop thread by outer");
    return true;
}

// Groups of about equal size, one every ~10 ms of the share (rounded to the
// nearest 10 ms), the first groups taking the remainder; fewer packets than
// groups: one packet per group. The last wait takes what the others left.
std::vector<QxsEncoderImpl::SendGroup> QxsEncoderImpl::PlanSendGroups(unsigned long total, unsigned long share)
{
    std::vector<SendGroup> plan;
    if (total == 0)
        return plan;
    unsigned long cycles = std::max((share + 5) / 10, 1ul);
    unsigned long cycle = share / cycles;
    unsigned long per = total / cycles;
    unsigned long extra = 0;
    if (per == 0)
    {
        per = 1;
        cycles = total;
        cycle = share / total;
    }
    else
        extra = total % cycles;
    unsigned long index = 0;
    unsigned long left = share;
    for (unsigned long group = 0; group < cycles; ++group)
    {
        unsigned long count = per;
        if (group + 1 == cycles)
            count = total - index;
        else if (extra > 0)
        {
            count = per + 1;
            --extra;
        }
        index += count;
        const unsigned long wait = group + 1 == cycles ? left : cycle;
        left -= std::min(left, wait);
        plan.push_back({count, wait});
    }
    return plan;
}

void QxsEncoderImpl::DeliverGroup(const QxsEncodedRtpPktsInfo& info, QxsPacketedDataFrameInfo& frame,
                                  unsigned long from, unsigned long count, long long now)
{
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        for (unsigned long i = from; i < from + count; ++i)
        {
            frame.m_bFec = i >= info.media_count;
            frame.m_usIndex = static_cast<unsigned short>(i);
            frame.m_llSendMs = now;
            e->DeliveryEncodedPackets(info.packets[i], frame, this);
        }
    }
}

bool QxsEncoderImpl::WorkPrivate(const QxsEncodingBuffer& frame, unsigned long share_in, long long& now)
{
    const long long t0 = now;
    QxsEncodedRtpPktsInfo info;
    if (m_PackingPtr == nullptr || m_PackingPtr->Packeting(frame, info) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:WorkPrivate, get frame failed");
        if (info.packets == nullptr)
            info.total_count = info.media_count = 0;
    }
    const bool key = info.key;
    QXS_VIDEO_ENCODING_PROFILE profile = QXS_PROFILE_UNKNOWN;
    const unsigned char* data = frame._virtual_buffer;
    const unsigned long length = static_cast<unsigned long>(frame.m_ulDataLen);
    if (FilterIllegalFrames(key, frame, data, length, profile))
        return true;

    const unsigned int f = _encoder_ptr->GetCurrentFrameRate();
    if (f > 0 && f <= 60)
    {
        const unsigned long long avg = _encoder_ptr->GetCurrentBitRate() / (f * 8ull);
        if (avg != 0 && (length >= 8 * avg || key))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                         "[ENCIM]:WorkPrivate, datlen=" << length << ", fbytes=" << avg << ", iskey=" << key);
        }
    }
    QxsPacketedDataFrameInfo fi;
    fi.m_bKey = key;
    fi.m_ulMediaPkts = info.media_count;
    fi.m_ulTotalPkts = info.total_count;
    fi.m_ulTimeStamp = info.timestamp;
    fi.m_enProfile = profile;
    fi.m_enPacketMode = _encoder_ptr->IsMultiSliceMode() ? QXS_PACKETIZED_SINGLE_NAL : QXS_PACKETIZED_NON_INTERLEAVED;

    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        if (m_pRecordSink != nullptr && data != nullptr && length != 0)
        {
            bool deliver = true;
            if (m_bRecordNeedKey)
            {
                if (key)
                    m_bRecordNeedKey = false;
                else
                {
                    deliver = false;
                    QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkPrivate, record need key frame");
                }
            }
            if (deliver)
                m_pRecordSink->OnDataDelivery(ComMessageBlock(data, length), key);
        }
    }
    _encoder_ptr->ReturnEncodedDataBuffer(frame);
    m_llLastEncodeMs = t0;
    m_bHasLastEncode = true;

    bool ticked = false;
    if (info.media_count > 0)
    {
        ticked = m_FrameRateStatis.Update(1, t0);
        m_BitRateStatis.Update((static_cast<unsigned long long>(length) + 12ull * info.media_count) * 8, t0);
    }
    {
        PattAutoLock<CMyMutex> keyLock(m_KeyMutex);
        KeyFrameRequByCurrFrame(key, t0, false);
    }

    const unsigned long total = info.total_count;
    const unsigned long share = std::max(share_in, 10ul);
    const std::vector<SendGroup> plan = PlanSendGroups(total, share);
    unsigned long left = share;
    unsigned long index = 0;
    unsigned long group = 0;
    while (group < plan.size() && index < total && static_cast<unsigned long long>(now - t0) <= share)
    {
        const unsigned long count = std::min(plan[group].count, total - index);
        DeliverGroup(info, fi, index, count, now);
        index += count;
        const unsigned long wait = plan[group].wait;
        left -= std::min(left, wait);
        ++group;
        if (!Wait(wait))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkPrivate, stop thread by outer");
            return false;
        }
        now = Now();
    }
    if (index < total)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkPrivate, index="
                                               << index << ", millsleft=" << left << ", sendcycles=" << plan.size()
                                               << ", groupindex=" << group << ", tdiff=" << (now - t0)
                                               << ", sleep=" << share << ", rtpnums=" << total);
        DeliverGroup(info, fi, index, total - index, now);
        now = Now();
    }
    else if (now - t0 < static_cast<long long>(share))
    {
        if (!Wait(static_cast<unsigned long>(share - (now - t0))))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:WorkPrivate, stop thread by outer");
            return false;
        }
        now = Now();
    }
    if (now - t0 > static_cast<long long>(share) + 50 || ticked)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:WorkPrivate, tmdiff="
                                            << (now - t0) << ", frameRate=" << m_FrameRateStatis.GetRate()
                                            << ", sleepMills=" << share << ", rrate=" << (m_BitRateStatis.GetRate() >> 10));
    }
    return true;
}

// ---- Coding parameters ----------------------------------------------------------

void QxsEncoderImpl::DetermineCodingParas()
{
    if (m_Endpts.empty())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "ENCIM]:DetermineCodingParas, no endpoints");
        return;
    }
    const unsigned char previous_fec = GetConfiguredCodecInfo().m_ucFecPayloadType;
    DetermineCodecAndAdpterPolicy();
    GetConfiguredCodecParas();
    unsigned long long gop = 0;
    unsigned long long mtu = kDefaultMtu;
    QXS_VIDEO_ENCODING_PROFILE profile = QXS_PROFILE_BASELINE;
    QXS_VIDEO_ENC_PACKETIZED_MODE mode = QXS_PACKETIZED_SINGLE_NAL;
    DetermineGopLenAndMtuSize(gop, mtu);
    DetermineProfileAndSliceMode(profile, mode);
    {
        PattAutoLock<CMyMutex> lock(m_ParamMutex);
        QxsVideoCodecInfo& c = _configured_codec_info;
        c.m_ucFecPayloadType = DetermineFecPayloadType();
        c.m_ulGopLen = gop;
        c.m_ulPacketMtuSize = mtu;
        c.m_enProfile = profile;
        c.m_enPacketizedMode = mode;
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:DetermineCodingParas, sz="
                                            << c.m_stVideoSize.Packed() << ", efr=" << c.m_enFrameRate
                                            << ", tbr=" << c.m_ulBitRate << ", sm=" << c.m_enPacketizedMode
                                            << ", ep=" << c.m_enProfile << ", mtu=" << c.m_ulPacketMtuSize
                                            << ", codec=" << c.m_enCodecType
                                            << ", fecpt=" << static_cast<unsigned>(c.m_ucFecPayloadType)
                                            << ", sess=" << m_enPattern << ", endpts=" << m_Endpts.size());
        if (c.m_enCodecType != QXS_VIDEO_CODEC_H264 && c.m_enPacketizedMode != QXS_PACKETIZED_NON_INTERLEAVED)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:DetermineCodingParas, slicemode=" << c.m_enPacketizedMode);
            c.m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
        }
        if (c.m_enProfile != QXS_PROFILE_BASELINE &&
            (c.m_enCodecType != QXS_VIDEO_CODEC_H264 || c.m_enPacketizedMode == QXS_PACKETIZED_SINGLE_NAL))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:DetermineCodingParas, profile=" << c.m_enProfile);
            c.m_enProfile = QXS_PROFILE_BASELINE;
        }
        if (c.m_ulPacketMtuSize < 300)
            c.m_ulPacketMtuSize = 300;
    }
    UpdatePacketingInstance(previous_fec);
    if (_encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted())
    {
        // The slicing first: a profile change reopens the encoder, and the
        // key frame it starts with must already be sliced for the new mode.
        const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
        _encoder_ptr->UpdateSliceModeAndMaxSliceLen(c.m_enPacketizedMode, static_cast<unsigned int>(c.m_ulPacketMtuSize));
        if (UpdateProfileToEncoder() == 0)
            m_bParamsUpdated = true;
        UpdateGopByRecording();
    }
    UpdateUsedTargetBitRate();
    UpdateSourceType();
}

void QxsEncoderImpl::DetermineCodecAndAdpterPolicy()
{
    QXS_VIDEO_CODEC_TYPE codec = QXS_VIDEO_CODEC_H264;
    QXS_VIDEO_ADJUST_POLICY_PATTERN policy = QXS_ADJUST_POLICY_ADAPTIVE;
    bool wide = true;
    bool first = true;
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        QxsVideoCodecInfo c;
        e->GetConfiguredCodecParams(c);
        if (first)
        {
            codec = c.m_enCodecType;
            policy = e->GetNetAdpterPolicy();
            wide = e->GetWideScreenEncode();
            first = false;
            continue;
        }
        if (c.m_enCodecType != codec)
        {
            COM_ASSERTE(false); // the endpoints of one instance share a codec
            return;
        }
        if (e->GetNetAdpterPolicy() != policy)
            policy = QXS_ADJUST_POLICY_3;
        if (e->GetWideScreenEncode() != wide)
            wide = true;
    }
    {
        PattAutoLock<CMyMutex> lock(m_ParamMutex);
        _configured_codec_info.m_enCodecType = codec;
    }
    m_NetPolicy.SetNetAdpterPolicy(policy);
    m_NetPolicy.SetWideScreenEncode(wide);
}

QXS_VIDEO_FRAMERATE_TYPE QxsEncoderImpl::GetConfiguredFrameRate() const
{
    int type = FR_30;
    for (QxsSenderEndpointBase* e : m_Endpts)
        type = std::min<int>(type, e->GetConfiguredFrameRate());
    return static_cast<QXS_VIDEO_FRAMERATE_TYPE>(std::min<int>(type, FR_30));
}

QXS_VIDEO_SIZE_TYPE QxsEncoderImpl::GetConfiguredSize() const
{
    if (m_Endpts.empty())
        return VS_VAL_1080P;
    QXS_VIDEO_SIZE_TYPE size = m_Endpts.front()->GetConfiguredVideoSize();
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        const QXS_VIDEO_SIZE_TYPE s = e->GetConfiguredVideoSize();
        if (QxsSizeOpt::MoreThan(size, s))
            size = s;
    }
    return size;
}

unsigned long long QxsEncoderImpl::GetConfiguredBitRate() const
{
    if (m_Endpts.empty())
        return kDefaultBitRate;
    unsigned long long rate = m_Endpts.front()->GetConfiguredBitRate();
    for (QxsSenderEndpointBase* e : m_Endpts)
        rate = std::min(rate, e->GetConfiguredBitRate());
    return rate;
}

void QxsEncoderImpl::GetConfiguredCodecParas()
{
    COM_ASSERTE_RETURN(!m_Endpts.empty(), );
    QXS_VIDEO_FRAMERATE_TYPE type = GetConfiguredFrameRate();
    QXS_VIDEO_SIZE_TYPE size = GetConfiguredSize();
    unsigned long long rate = GetConfiguredBitRate();
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    QxsVideoCodecInfo& c = _configured_codec_info;
    c.m_enFrameRate = type;
    c.m_stVideoSize = size;
    c.m_ulBitRate = rate;
    m_NetPolicy.SizeBitRateTradeOff(c, rate, size, type);
    QXS_VIDEO_SIZE_TYPE largest = QxsHdmComFuns::GetMaxSizeByEncodeLayer(m_enLayer);
    m_NetPolicy.ResolutionCast(largest, c.m_enCodecType);
    if (QxsSizeOpt::MoreThan(size, largest))
    {
        size = largest;
        rate = std::min(rate, QxsThresholdRateGetter::GetMaxBandWidthBySize(largest, type));
    }
    c.m_enFrameRate = type;
    c.m_stVideoSize = size;
    c.m_ulBitRate = rate;
}

unsigned char QxsEncoderImpl::DetermineFecPayloadType() const
{
    unsigned char pt = 0;
    for (QxsSenderEndpointBase* e : m_Endpts)
        if (e->FecEnabled())
            pt = e->GetFecPayloadType();
    return pt;
}

void QxsEncoderImpl::DetermineGopLenAndMtuSize(unsigned long long& gop, unsigned long long& mtu) const
{
    gop = 0;
    mtu = kDefaultMtu;
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        QxsVideoCodecInfo c;
        e->GetConfiguredCodecParams(c);
        if (c.m_ulGopLen != 0 && (gop == 0 || c.m_ulGopLen < gop))
            gop = c.m_ulGopLen;
        mtu = std::min(mtu, c.m_ulPacketMtuSize);
    }
}

void QxsEncoderImpl::DetermineProfileAndSliceMode(QXS_VIDEO_ENCODING_PROFILE& profile,
                                                  QXS_VIDEO_ENC_PACKETIZED_MODE& mode) const
{
    int p = QXS_PROFILE_HIGH;
    mode = QXS_PACKETIZED_NON_INTERLEAVED;
    bool consistent = true;
    bool first = true;
    QXS_VIDEO_ENCODING_PROFILE cpr = QXS_PROFILE_BASELINE;
    QXS_VIDEO_ENC_PACKETIZED_MODE csl = QXS_PACKETIZED_SINGLE_NAL;
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        p = std::min<int>(p, e->GetSupportedProfileId());
        QxsVideoCodecInfo c;
        e->GetConfiguredCodecParams(c);
        if (first)
        {
            cpr = c.m_enProfile;
            csl = c.m_enPacketizedMode;
            first = false;
        }
        else if (c.m_enProfile != cpr || c.m_enPacketizedMode != csl)
            consistent = false;
    }
    // The packetization modes every peer offers at the profile; a profile no
    // common mode exists for steps down to baseline.
    for (;;)
    {
        unsigned short mask = 3;
        for (QxsSenderEndpointBase* e : m_Endpts)
            mask &= e->GetPtModeByProfileId(static_cast<QXS_VIDEO_ENCODING_PROFILE>(p));
        if (mask == 2)
        {
            mode = QXS_PACKETIZED_NON_INTERLEAVED;
            break;
        }
        if (mask == 1 || mask == 3)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:DetermineProfileAndSliceMode, using multislice mode");
            mode = QXS_PACKETIZED_SINGLE_NAL;
            break;
        }
        if (p != QXS_PROFILE_BASELINE)
        {
            p = QXS_PROFILE_BASELINE;
            continue;
        }
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:DetermineProfileAndSliceMode, conflict, using multislice");
        mode = QXS_PACKETIZED_SINGLE_NAL;
        break;
    }
    profile = static_cast<QXS_VIDEO_ENCODING_PROFILE>(p);
    const QXS_VIDEO_ENC_PACKETIZED_MODE unsi = mode;
    if (consistent && profile == cpr)
        mode = csl;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:DetermineProfileAndSliceMode, slm="
                                        << mode << ", profid=" << profile << ", consist=" << consistent
                                        << ", isfirst=" << first << ", cpr=" << cpr << ", csl=" << csl
                                        << ", unsi=" << unsi);
}

void QxsEncoderImpl::UpdatePacketingInstance(unsigned char previous)
{
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    if (m_PackingPtr == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdatePacketingInstancecreate packer type:" << c.m_enCodecType);
        if (IQxsEncPacketing::CreateInstance(m_PackingPtr, c.m_enCodecType, c.m_ucFecPayloadType) != 0 ||
            m_PackingPtr == nullptr)
        {
            m_PackingPtr = nullptr;
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:UpdatePacketingInstance, init packer failed");
            return;
        }
    }
    else if (c.m_ucFecPayloadType != previous && m_PackingPtr->Init(c.m_ucFecPayloadType) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:UpdatePacketingInstance, init packer failed");
    }
    m_PackingPtr->UpdateCfgedPktMtuSize(static_cast<unsigned long>(c.m_ulPacketMtuSize),
                                        c.m_enPacketizedMode == QXS_PACKETIZED_SINGLE_NAL);
    QxsRedFecStatus red;
    GetRedFecInfo(red);
    m_PackingPtr->SetFecStatus(red.m_iFecStatus, red.m_uiRedFecs);
}

void QxsEncoderImpl::UpdateGopByRecording()
{
    unsigned long long gop = GetConfiguredCodecInfo().m_ulGopLen;
    bool recording = false;
    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        recording = m_bRecording;
    }
    if (recording)
    {
        gop = _encoder_ptr->GetEncodeParams().m_uiGopLen;
        if (gop == 0 || gop > 90)
            gop = 90;
    }
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    if (_encoder_ptr->UpdateGopLen(static_cast<unsigned int>(gop)) == 0)
        m_bParamsUpdated = true;
}

int QxsEncoderImpl::UpdateProfileToEncoder()
{
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    return _encoder_ptr->UpdateProfile(_configured_codec_info.m_enProfile);
}

int QxsEncoderImpl::UpdateResolutionToEncoder(const QXS_VIDEO_SIZE_TYPE& size)
{
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    return _encoder_ptr->UpdateResolution(size);
}

void QxsEncoderImpl::UpdateSourceType()
{
    const auto type = static_cast<QXS_VIDEO_INPUT_CHANNEL_TYPE>(m_NetPolicy.GetSourceType());
    for (QxsSenderEndpointBase* e : m_Endpts)
        e->UpdateSourceType(type);
}

QXS_VIDEO_SIZE_TYPE QxsEncoderImpl::GetCurrentVideoSize() const
{
    COM_ASSERTE_RETURN(_encoder_ptr != nullptr, VS_VAL_1080P);
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    return _encoder_ptr->GetCurrentResolution();
}

void QxsEncoderImpl::ProcessUpdateEncoderParams()
{
    m_EndptMutex.AssertHeld();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessUpdateEncoderParams");
    DetermineCodingParas();
    UpdateEstimatedBandWidth();
}

void QxsEncoderImpl::ProcessUpdateCodecParas(bool& changed)
{
    changed = false;
    if (_encoder_ptr == nullptr || !_encoder_ptr->IsEncodeStarted())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessUpdateCodecParas, failed");
        return;
    }
    if (m_Endpts.empty())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessUpdateCodecParas, endpts is empty");
        return;
    }
    GetConfiguredCodecParas();
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    const unsigned long long currate = _encoder_ptr->GetCurrentBitRate();
    const QXS_VIDEO_SIZE_TYPE cursz = GetCurrentVideoSize();
    UpdateUsedTargetBitRate();
    const bool good = AllNetGoodWithoutMutex();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessUpdateCodecParas, currate="
                                        << currate << ", cursz=" << cursz.Packed() << ", tbr=" << c.m_ulBitRate
                                        << ", newfr=" << m_ulFrameRate << ", newrate=" << c.m_ulBitRate
                                        << ", newsz=" << c.m_stVideoSize.Packed() << ", netgood=" << good);
    if (c.m_stVideoSize != cursz && (good || QxsSizeOpt::LessThan(c.m_stVideoSize, cursz)))
        UpdateResolutionToEncoder(c.m_stVideoSize);
    if (!CQxsComOption::BitRateEqualTo(c.m_ulBitRate, currate))
        changed = good || CQxsComOption::BitRateLessThan(c.m_ulBitRate, currate);
    const unsigned long fps = m_NetPolicy.GetFrameRateByBandWidth(c.m_stVideoSize, c.m_ulBitRate, c.m_enFrameRate);
    if (good || fps < m_ulFrameRate)
    {
        m_ulFrameRate = fps;
        UpdateEncodeFrameRatePrivate(fps);
    }
}

// ---- Rates, frame rate, key frames --------------------------------------------

unsigned long long QxsEncoderImpl::GetMinBandWidthByEncoder()
{
    m_bFecOrLossSeen = false;
    unsigned long long br = 0;
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        const unsigned long long b = e->GetBandWidthByUsed(this);
        if (br == 0 || b < br)
            br = b;
        if (e->GetFecStatus() >= 0 || e->GetLossRate() > 0)
            m_bFecOrLossSeen = true;
    }
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    const unsigned long long maxbr = QxsThresholdRateGetter::GetMaxBandWidthBySize(c.m_stVideoSize, c.m_enFrameRate);
    br = std::min(br, maxbr);
    // A configured rate of 0 means "not configured", never "send nothing".
    if (c.m_ulBitRate != 0)
        br = std::min(br, c.m_ulBitRate);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[ENCIM]:GetMinBandWidthByEncoder, br=" << br << ", maxbr=" << maxbr << ", tbr=" << c.m_ulBitRate);
    return br;
}

void QxsEncoderImpl::UpdateEstimatedBandWidth()
{
    m_EndptMutex.AssertHeld();
    const unsigned long long br = GetMinBandWidthByEncoder();
    COM_ASSERTE_RETURN(br != 0, ); // "curr_rate != 0"
    unsigned long slen = 1200;
    if (_encoder_ptr != nullptr && _encoder_ptr->IsMultiSliceMode())
        slen = _encoder_ptr->GetSliceUnitSize();
    else if (m_PackingPtr != nullptr)
        slen = m_PackingPtr->GetCurrentPktMtuSize();
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdateEstimatedBandWidth, currbr="
                                        << br << ", tbr=" << c.m_ulBitRate << ", csz=" << c.m_stVideoSize.Packed()
                                        << ", slen=" << slen);
    SetBitRateToEncoder(br);
}

void QxsEncoderImpl::SetBitRateToEncoder(unsigned long long br)
{
    if (_encoder_ptr == nullptr || !_encoder_ptr->IsEncodeStarted())
        return;
    const QxsEncodingParam params = _encoder_ptr->GetEncodeParams();
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    const QXS_VIDEO_SIZE_TYPE old = params.m_stVideoSize;
    QXS_VIDEO_SIZE_TYPE size = old;
    const bool bad = !AllNetGoodWithoutMutex();
    const int fec = GetMaxFecStatusFromSenderEndpt();
    m_NetPolicy.BitRateMatchSizePolicy(br, c, QxsFrameRateCast::FrameRateType(static_cast<unsigned long>(m_ulFrameRate)),
                                       bad, size, static_cast<unsigned long>(std::max(fec, 0)));
    if (QxsSizeOpt::MoreThan(size, c.m_stVideoSize))
        size = c.m_stVideoSize;
    // The rate goes first: a new size or frame rate reopens the encoder,
    // which then starts at the new rate. Reopened at the old one and raised
    // a frame later, x264 climbed to the new rate over three to four
    // seconds (646, 909, 1,052, then 1,229 kbit/s of 1,216 after a cap
    // lifted).
    if (CQxsComOption::Distance(br, _encoder_ptr->GetCurrentBitRate()) >= 5120)
        _encoder_ptr->UpdateBitRate(static_cast<unsigned int>(br));
    if (size != old && UpdateResolutionToEncoder(size) == 0)
        m_bParamsUpdated = true;
    const QXS_VIDEO_FRAMERATE_TYPE max_type = QxsHdmComFuns::GetCurrentMaxFrameRate(c.m_stVideoSize, c.m_enFrameRate, size);
    const unsigned long fps = m_NetPolicy.GetFrameRateByBandWidth(size, br, max_type);
    if (_encoder_ptr->IsMultiSliceMode())
    {
        unsigned long long len = c.m_ulPacketMtuSize;
        if (m_bFecOrLossSeen)
        {
            COM_ASSERTE_RETURN(fps != 0, ); // "new_fr != 0"
            unsigned long long p = br / (fps * 8ull) / 6;
            if (p > 400)
                p = (p / 3) * 4;
            len = std::clamp<unsigned long long>(p, 300, std::max<unsigned long long>(c.m_ulPacketMtuSize, 300));
        }
        if (CQxsComOption::Distance(params.m_uiMaxSliceLen, len) > 10)
            _encoder_ptr->UpdateSliceModeAndMaxSliceLen(params.m_enPacketizedMode, static_cast<unsigned int>(len));
    }
    m_ulFrameRate = fps;
    UpdateEncodeFrameRatePrivate(fps);
    LogYield(br, size, fps, max_type);
}

void QxsEncoderImpl::LogYield(unsigned long long br, const QXS_VIDEO_SIZE_TYPE& size, unsigned long fps,
                              QXS_VIDEO_FRAMERATE_TYPE max_type)
{
    // While the rate is below the configured one, what the picture gives up
    // for the link and the sound beside it (a smaller picture, fewer
    // frames), told once for each new choice, and once when it no longer
    // gives anything up.
    const QxsVideoCodecInfo c = GetConfiguredCodecInfo();
    const unsigned long full = m_NetPolicy.GetFrameRateByBandWidth(c.m_stVideoSize, ~0ull, max_type);
    const bool limited = c.m_ulBitRate == 0 || br < c.m_ulBitRate;
    const bool smaller = QxsSizeOpt::LessThan(size, c.m_stVideoSize);
    const bool yields = limited && (smaller || fps < full);
    const unsigned long long choice =
        yields ? (static_cast<unsigned long long>(size.Packed()) << 8) | fps : 0;
    if (choice == m_ulYieldChoice)
        return;
    const bool was = m_ulYieldChoice != 0;
    m_ulYieldChoice = choice;
    if (!yields)
    {
        if (was)
            QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                         "[VIDEO] no longer yields: " << size.m_ulWidth << "x" << size.m_ulHeight << " at "
                                                      << fps << " fps, rate " << (br >> 10) << " kbit/s");
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[VIDEO] yields to the voice: " << size.m_ulWidth << "x" << size.m_ulHeight << " at " << fps
                                                 << " fps of " << c.m_stVideoSize.m_ulWidth << "x"
                                                 << c.m_stVideoSize.m_ulHeight << " at " << full << ", rate "
                                                 << (br >> 10) << " kbit/s of " << (c.m_ulBitRate >> 10));
}

bool QxsEncoderImpl::AllNetGoodWithoutMutex()
{
    if (m_Endpts.empty())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:AllNetGoodWithoutMutex, endptsize=0");
        return false;
    }
    for (QxsSenderEndpointBase* e : m_Endpts)
        if (!e->IsThisNetGood())
            return false;
    return true;
}

void QxsEncoderImpl::UpdateUsedTargetBitRate()
{
    const unsigned long long rate = GetConfiguredCodecInfo().m_ulBitRate;
    for (QxsSenderEndpointBase* e : m_Endpts)
        e->UpdateUsedTargetBitRate(rate);
}

int QxsEncoderImpl::GetMaxFecStatusFromSenderEndpt() const
{
    int status = -1;
    for (QxsSenderEndpointBase* e : m_Endpts)
        status = std::max(status, e->GetFecStatus());
    return status;
}

void QxsEncoderImpl::GetRedFecInfo(QxsRedFecStatus& out) const
{
    bool first = true;
    for (QxsSenderEndpointBase* e : m_Endpts)
    {
        QxsRedFecStatus s;
        e->GetRedFecInfo(s);
        if (first)
        {
            out = s;
            first = false;
            continue;
        }
        out.m_iFecStatus = std::max(out.m_iFecStatus, s.m_iFecStatus);
        out.m_uiRedFecs = std::max(out.m_uiRedFecs, s.m_uiRedFecs);
    }
}

void QxsEncoderImpl::OnFecStatusChanged()
{
    m_EndptMutex.AssertHeld();
    COM_ASSERTE_RETURN(m_PackingPtr != nullptr, );
    QxsRedFecStatus red;
    GetRedFecInfo(red);
    m_PackingPtr->SetFecStatus(red.m_iFecStatus, red.m_uiRedFecs);
}

unsigned long QxsEncoderImpl::GetBandwidthExcludeFec(unsigned long br, int fec)
{
    if (fec < 0)
        return br;
    const unsigned long long f = std::max<unsigned long long>(m_ulFrameRate, 2);
    const unsigned long long bytes = br / (f * 8);
    const unsigned long long mtu = GetConfiguredCodecInfo().m_ulPacketMtuSize;
    COM_ASSERTE_RETURN(mtu != 0, br);
    const unsigned long n = static_cast<unsigned long>(std::max<unsigned long long>(bytes / mtu, 8));
    const unsigned long k = QxsFecStatusGetter::GetFecPktCnts(fec, n);
    return br / (k + n) * n;
}

void QxsEncoderImpl::GetStreamStatis(QxsStreamStatisInfo& statis)
{
    statis.m_ulFrameRate = m_FrameRateStatis.GetRate();
    PattAutoLock<CMyMutex> lock(m_ParamMutex);
    if (_encoder_ptr == nullptr)
        return;
    statis.m_enProfile = _encoder_ptr->GetProfileId();
    if (m_iAnalysedWidth != 0)
        statis.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned long long>(m_iAnalysedWidth),
                                                   static_cast<unsigned long long>(m_iAnalysedHeight));
    else
        statis.m_stVideoSize = _encoder_ptr->GetCurrentResolution();
}

unsigned long long QxsEncoderImpl::GetAccumedFrameLosts() const
{
    PattAutoLock<CMyMutex> lock(m_EndptMutex);
    unsigned long long losts = 0;
    for (QxsSenderEndpointBase* e : m_Endpts)
        losts = std::max(losts, e->GetAccumedFrameLosts());
    return losts;
}

void QxsEncoderImpl::UpdateTargetFrameRate(unsigned long type, bool flag)
{
    COM_ASSERTE_RETURN(m_WorkThread != nullptr, );
    const std::thread::id me = std::this_thread::get_id();
    if (me == m_WorkThreadId.load())
    {
        ProcessUpdateTargetFrameRate(type, flag);
        return;
    }
    if (me == m_AppThread)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdateTargetFrameRate, in main thread");
        m_EventQueue.PostEvent(new QxsUpdateFrameRateEvent(this, nullptr, type, flag));
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:UpdateTargetFrameRate, from another thread");
}

void QxsEncoderImpl::ProcessUpdateTargetFrameRate(unsigned long type, bool)
{
    m_EndptMutex.AssertHeld();
    if (_encoder_ptr == nullptr || !_encoder_ptr->IsEncodeStarted())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessUpdateTargetFrameRate, failed");
        return;
    }
    if (m_Endpts.empty())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessUpdateTargetFrameRate, endpts is empty");
        return;
    }
    const QXS_VIDEO_FRAMERATE_TYPE cfg = GetConfiguredFrameRate();
    {
        PattAutoLock<CMyMutex> lock(m_ParamMutex);
        _configured_codec_info.m_enFrameRate = cfg;
    }
    const bool good = AllNetGoodWithoutMutex();
    const unsigned long long target = m_sFrameRateArray[cfg];
    if (good || target < m_ulFrameRate)
    {
        m_ulFrameRate = target;
        UpdateEncodeFrameRatePrivate(target);
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessUpdateTargetFrameRate, fr="
                                        << cfg << ", fr=" << type << ", realrate=" << m_ulFrameRate
                                        << ", netgood=" << good);
}

void QxsEncoderImpl::UpdateEncodeFrameRatePrivate(unsigned long long fps)
{
    if (_encoder_ptr == nullptr || !_encoder_ptr->IsEncodeStarted())
        return;
    const unsigned long long saved = fps;
    if (m_enPattern == VSP_CONTENT_VIDEO && m_Hoster.GetPtr() != nullptr)
    {
        QxsFrameRateAdpterByDsSwitch* ds = m_Hoster->GetDsAdapter();
        if (ds != nullptr && ds->IsDataShareSwitchMode())
            fps = ds->QueryDataShareSwitchFrameRate(fps);
    }
    if (fps == _encoder_ptr->GetCurrentFrameRate())
        return;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdateEncodeFrameRatePrivate, fr=" << fps << ", savedfr=" << saved);
    _encoder_ptr->UpdateFrameRate(static_cast<unsigned int>(fps));
}

void QxsEncoderImpl::RequestKeyFramePrivate()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:RequestKeyFramePrivate");
    m_bKeyFrameRequested = true;
    {
        // Told to the running encoder now, on this thread, not at the next
        // encoded frame: that one may be a frame interval away, still being
        // paced out, and the picture the encoder takes meanwhile would leave
        // as a delta frame. The limiter still spaces requests that come in a
        // burst. A stopped encoder takes the request at its next frame.
        PattAutoLock<CMyMutex> key(m_KeyMutex);
        if (_encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted() &&
            m_bKeyFrameRequested.exchange(false))
            LimitKeyFrameRequest(true, Now());
    }
    PattAutoLock<CMyMutex> lock(m_ProviderMutex);
    if (m_pProvider != nullptr)
        m_pProvider->RequestByDelivery(this, IVideoFrameProvider::REQUEST_KEY_FRAME, nullptr, 0);
}

void QxsEncoderImpl::KeyFrameRequByCurrFrame(bool key, long long now, bool force)
{
    if (key)
    {
        // Asked for: a request reached the encoder, or one was made and this
        // key frame came before it could be passed on.
        bool asked = false;
        if (m_bKeyRequOutstanding)
        {
            m_bKeyRequOutstanding = false;
            asked = true;
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:KeyFrameRequByCurrFrame, millsdiff=" << (now - m_llKeyRequMs));
        }
        if (m_bKeyFrameRequested.exchange(false))
        {
            asked = true;
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:KeyFrameRequByCurrFrame, request keyframe");
        }
        // Only a key frame that answers a request holds the requests after
        // it back: those are the same loss, reported again before the key
        // frame reached the peer. One the encoder made on its own (a reopen
        // at a new frame rate, a periodic one) says nothing of a loss the
        // peer reports after it, which must be answered at once.
        if (asked)
            m_KeyFrameTrigger.ResetByKeyFrame(now);
        else
            m_KeyFrameTrigger.ResetByUnaskedKeyFrame();
        return;
    }
    // Taken once: a request made after this point waits for the next frame,
    // unless its own thread passes it on first.
    const bool requested = m_bKeyFrameRequested.exchange(false);
    if (requested || force)
        LimitKeyFrameRequest(requested, now);
    else if (m_KeyFrameTrigger.Askfor(now))
        SendKeyFrameRequest(now);
}

void QxsEncoderImpl::LimitKeyFrameRequest(bool requested, long long now)
{
    unsigned long spacing = 450;
    const unsigned long long fps = m_ulFrameRate;
    if (fps != 0)
        spacing = std::max<unsigned long>(450, static_cast<unsigned long>(4000 / fps));
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[ENCIM]:KeyFrameRequByCurrFrame, keyreq=" << requested << ", keyinterval=" << spacing);
    if (m_KeyFrameTrigger.Assign(now, spacing))
        SendKeyFrameRequest(now);
    else
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:KeyFrameRequByCurrFrame, held back, pending="
                                            << m_KeyFrameTrigger.GetPendingCount());
}

void QxsEncoderImpl::SendKeyFrameRequest(long long now)
{
    if (m_bKeyRequOutstanding)
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCIM]:KeyFrameRequByCurrFrame, request key frame, but it not come");
    _encoder_ptr->RequestKeyFrame();
    m_bKeyRequOutstanding = true;
    m_llKeyRequMs = now;
}

// ---- Membership and switching ------------------------------------------------------

void QxsEncoderImpl::ProcessNewEndptAdded(QxsSenderEndpointBase* endpoint)
{
    m_EndptMutex.AssertHeld();
    const bool started = _encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessNewEndptAdded, start=" << started);
    if (m_Endpts.empty())
        m_NetPolicy.ResetLastEffectedRate();
    AddEndptWithoutMutex(endpoint);
    if (started)
    {
        m_bParamsUpdated = false;
        DetermineCodingParas();
        UpdateEstimatedBandWidth();
        if (m_bParamsUpdated)
            QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                         "[ENCIM]:ProcessNewEndptAdded, ignore requ_keyframe by update encoder params");
        else
            RequestKeyFramePrivate();
    }
    else
    {
        DetermineCodingParas();
        // The encoder is opened at the start rate, not at the configured
        // one: the camera's thread may hand it a picture before the rate
        // below reaches it, and one made at the configured rate (an IDR of
        // 20 KB) fills a narrow uplink's queue at the call's start.
        QxsVideoCodecInfo c = GetConfiguredCodecInfo();
        if (endpoint != nullptr)
        {
            endpoint->UpdateStartupBandwidth(true);
            const unsigned long long start = endpoint->GetCurrentBandWidth();
            if (start != 0 && start < c.m_ulBitRate)
                c.m_ulBitRate = start;
        }
        if (StartEncoderPrivate(c, true) != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessNewEndptAdded, create encoder failed");
    }
    NotifyEndptAdded();
    COM_ASSERTE_RETURN(endpoint != nullptr, ); // "endptPtr != NULL"
    if (started)
        endpoint->UpdateStartupBandwidth(false);
    // The encoder goes at the start rate's size and frame rate too.
    UpdateEstimatedBandWidth();
}

void QxsEncoderImpl::ProcessSwitchEncoderReceiver(QxsSenderEndpointBase* endpoint)
{
    m_EndptMutex.AssertHeld();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessSwitchEncoderReceiver");
    if (m_Endpts.empty())
        m_NetPolicy.ResetLastEffectedRate();
    if (AddEndptWithoutMutex(endpoint) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessSwitchEncoderReceiver, add failed");
        return;
    }
    DetermineCodingParas();
    if (_encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted())
    {
        UpdateEstimatedBandWidth();
        RequestKeyFramePrivate();
    }
    else
    {
        StartEncoderPrivate(GetConfiguredCodecInfo(), false);
        UpdateEstimatedBandWidth();
    }
}

void QxsEncoderImpl::ProcessTriggerEncoderSwitch(QxsSenderEndpointBase* endpoint, QXS_VIDEO_ENCODER_LAYER_TYPE layer)
{
    m_EndptMutex.AssertHeld();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessTriggerEncoderSwitch, newlayer=" << layer);
    COM_ASSERTE_RETURN(endpoint != nullptr, ); // "sendPtr != NULL"
    CRefCountAutoPtr<IQxsEncodeInterface> next;
    if (endpoint->UpdateEncoderLayer(layer, this, next) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessTriggerEncoderSwitch, switch failed");
        return;
    }
    RemoveEndptWithoutMutex(endpoint);
    bool recording = false;
    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        recording = m_bRecording;
    }
    if (!m_Endpts.empty())
    {
        DetermineCodingParas();
        UpdateEstimatedBandWidth();
    }
    else if (!recording)
        StopEncoderPrivate();
    COM_ASSERTE_RETURN(next.GetPtr() != this, ); // "this != new_encoder.GetPtr()"
    next->UpdateSendEndpt(endpoint);
}

int QxsEncoderImpl::UpdateEncoderSource(unsigned long source)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdateEncoderSource, source=" << source);
    m_EventQueue.PostEvent(new QxsUpdateEncoderSourceEvent(this, source));
    return 0;
}

void QxsEncoderImpl::ProcessUpdateEncoderSource(unsigned long source)
{
    m_EndptMutex.AssertHeld();
    if (_encoder_ptr == nullptr ||
        _encoder_ptr->UpdateEncoderSource(static_cast<QXS_VIDEO_STREAM_PATTERN>(source)) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessUpdateEncoderSource, failed");
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessUpdateEncoderSource, type=" << source);
    m_NetPolicy.SetSourceType(static_cast<int>(source));
    UpdateSourceType();
}

int QxsEncoderImpl::UpdateLocalCodingDataDelivery(IQxsLocalCodingDelivery* sink)
{
    // Read before the recording mutex: both mutexes are leaves.
    const unsigned long long gop = GetConfiguredCodecInfo().m_ulGopLen;
    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        if (sink != nullptr && m_pRecordSink != nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:UpdateLocalCodingDataDelivery, record has started");
            return -1;
        }
        if (sink == nullptr && m_pRecordSink == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:UpdateLocalCodingDataDelivery, record not start");
            return -1;
        }
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:UpdateLocalCodingDataDelivery, sink="
                                            << (sink ? "set" : "null")
                                            << ", goplen=" << gop);
        m_pRecordSink = sink;
        if (sink != nullptr)
            m_bRecordNeedKey = true;
    }
    if (sink != nullptr)
        RequestKeyFramePrivate();
    m_EventQueue.PostEvent(new QxsRecordingOptEvent(this, sink != nullptr ? 1 : 0));
    return 0;
}

void QxsEncoderImpl::ProcessRecordingEvent(unsigned long on)
{
    m_EndptMutex.AssertHeld();
    {
        PattAutoLock<CMyMutex> lock(m_RecordMutex);
        m_bRecording = on != 0;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessRecordingEvent, isrecord=" << (on != 0));
    const bool started = _encoder_ptr != nullptr && _encoder_ptr->IsEncodeStarted();
    if (on != 0 && !started)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCIM]:ProcessRecordingEvent, init encoder by recoding");
        QxsVideoCodecInfo c;
        if (!m_Endpts.empty())
        {
            DetermineCodingParas();
            c = GetConfiguredCodecInfo();
        }
        else
        {
            c.m_enCodecType = QXS_VIDEO_CODEC_H264;
            c.m_stVideoSize = VS_VAL_720P;
            c.m_ulGopLen = 90;
            c.m_enFrameRate = FR_30;
            c.m_ulBitRate = QxsThresholdRateGetter::GetDefaultBandWidthBySize(VS_VAL_720P, FR_30);
            m_ulFrameRate = 30;
        }
        if (StartEncoderPrivate(c, false) != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:ProcessRecordingEvent, start encoder failed");
    }
    else if (started)
        UpdateGopByRecording();
}

void QxsEncoderImpl::ProcessBrotherAction(const QxsBrotherActionInfo& info)
{
    COM_ASSERTE_RETURN(_encoder_ptr != nullptr, );
    _encoder_ptr->UpdatePairAction(info);
}
