#include "QxsEncoderManger.h"

#include <algorithm>
#include <new>
#include <vector>

#include "QxsHdmComFuns.h"
#include "QxsLocalCoding.h"
#include "QxsLocalOperations.h"

// ---- Manager --------------------------------------------------------------------

int IQxsEncoderCreater::CreateInstance(IQxsEncoderCreater*& creater, QxsEngineHoster* hoster)
{
    creater = nullptr;
    auto* manager = new (std::nothrow) QxsEncoderManger(hoster);
    COM_ASSERTE_RETURN(manager != nullptr, -1); // "manger != NULL"
    creater = manager;
    return 0;
}

int IQxsEncoderCreater::DestroyInstance(IQxsEncoderCreater*& creater)
{
    delete creater;
    creater = nullptr;
    return 0;
}

QxsEncoderManger::QxsEncoderManger(QxsEngineHoster* hoster) : m_EngineHoster(hoster)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:QxsEncoderManger, encmanger create");
}

QxsEncoderManger::~QxsEncoderManger()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:~QxsEncoderManger, encmanger destoy");
    DestroyLocalRecording();
    ClearAllEncoders();
}

QxsEncoderFactory* QxsEncoderManger::GetEncoderFactory(QXS_VIDEO_STREAM_PATTERN pattern) const
{
    auto it = m_FactoryMap.find(pattern);
    return it == m_FactoryMap.end() ? nullptr : it->second;
}

int QxsEncoderManger::CreateEncoder(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                                    IQxsEncodingCallBack* callback, IQxsCodingSenderInterface*& sender,
                                    const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                                    const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp)
{
    const QXS_VIDEO_STREAM_PATTERN pattern = stream.m_enSessType;
    const QxsVideoCodecInfo copy = codec;
    QxsEncoderFactory* factory = GetEncoderFactory(pattern);
    if (factory == nullptr)
    {
        factory = new QxsEncoderFactory(pattern, this);
        m_FactoryMap[pattern] = factory;
    }
    const int r = factory->CreateEncoder(copy, stream, callback, sender, priv, payloads, restore, rtcp);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, failed");
    return r;
}

int QxsEncoderManger::DestroyEncoder(QXS_VIDEO_STREAM_PATTERN pattern, const QxsVideoCodecInfo& codec,
                                     IQxsCodingSenderInterface*& sender, QxsVideoSendStatusRestore& restore)
{
    QxsEncoderFactory* factory = GetEncoderFactory(pattern);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:DestroyEncoder, not found, type=" << pattern);
        return -1;
    }
    const int result = factory->DestroyEncoder(codec, sender, restore);
    if (factory->IsEmpty())
    {
        delete factory;
        m_FactoryMap.erase(pattern);
    }
    return result;
}

int QxsEncoderManger::UpdateEncoderSource(unsigned long source)
{
    QxsEncoderFactory* factory = GetEncoderFactory(VSP_CAMERA_VIDEO);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, not found encoder factory");
        return -1;
    }
    const int r = factory->UpdateEncoderSource(source);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, update encoder failed");
    return r;
}

void QxsEncoderManger::ClearEncoders(QXS_VIDEO_STREAM_PATTERN pattern)
{
    QxsEncoderFactory* factory = GetEncoderFactory(pattern);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:ClearEncoders, empty, type=" << pattern);
        return;
    }
    factory->ClearAllEncoders();
    delete factory;
    m_FactoryMap.erase(pattern);
}

void QxsEncoderManger::ClearAllEncoders()
{
    std::vector<QXS_VIDEO_STREAM_PATTERN> patterns;
    for (const auto& kv : m_FactoryMap)
        patterns.push_back(kv.first);
    for (QXS_VIDEO_STREAM_PATTERN p : patterns)
        ClearEncoders(p);
}

int QxsEncoderManger::ConnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                                             QXS_VIDEO_CODEC_TYPE codec)
{
    QxsEncoderFactory* factory = GetEncoderFactory(pattern);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:ConnectToFrameProvider, empty, type=" << pattern);
        return -1;
    }
    return factory->ConnectToFrameProvider(provider, codec);
}

int QxsEncoderManger::DisconnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                                                QXS_VIDEO_CODEC_TYPE codec)
{
    QxsEncoderFactory* factory = GetEncoderFactory(pattern);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:DisconnectToFrameProvider, empty, type=" << pattern);
        return -1;
    }
    return factory->DisconnectToFrameProvider(provider, codec);
}

void QxsEncoderManger::SetMixModeToEncoder(void* mode)
{
    QxsEncoderFactory* factory = GetEncoderFactory(VSP_CAMERA_VIDEO);
    if (factory == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SetMixModeToEncoder, facptr=null");
        return;
    }
    factory->SetMixModeToEncoder(*static_cast<unsigned long long*>(mode));
}

IQxsLocalCodingDelivery* QxsEncoderManger::GetRecordDeliveryPtr() const
{
    return m_localRecording != nullptr ? m_localRecording->GetCodingDeliveryPtr() : nullptr;
}

void QxsEncoderManger::DestroyLocalRecording()
{
    if (m_localRecording != nullptr)
        IQxsLocalCodingInterface::DestroyInstance(m_localRecording);
}

int QxsEncoderManger::CreateLocalRecordingByEndpt(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info)
{
    COM_ASSERTE_RETURN(m_localRecording == nullptr, -1);
    m_localRecording = IQxsLocalCodingInterface::CreateInstance(QXS_LOCAL_CODING_RECORDING);
    if (m_localRecording == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateLocalRecordingByEndpt, localrecording=null");
        return -1;
    }
    const int r = m_localRecording->Init(delivery, info);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateLocalRecordingByEndpt, init failed");
    return r;
}

int QxsEncoderManger::StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info)
{
    if (QxsEncoderFactory* factory = GetEncoderFactory(VSP_CAMERA_VIDEO))
        return factory->StartRecording(delivery, info);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StartRecord, no call ongoing");
    return CreateLocalRecordingByEndpt(delivery, info);
}

void QxsEncoderManger::StopRecord()
{
    DestroyLocalRecording();
    if (QxsEncoderFactory* factory = GetEncoderFactory(VSP_CAMERA_VIDEO))
        factory->StopRecording();
    else
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StopRecord, facptr=null");
}

// ---- Factory --------------------------------------------------------------------

QxsEncoderFactory::QxsEncoderFactory(QXS_VIDEO_STREAM_PATTERN pattern, QxsEncoderManger* owner)
    : m_enStreamType(pattern), m_pOwner(owner)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:QxsEncoderFactory");
}

QxsEncoderFactory::~QxsEncoderFactory()
{
    // Whatever a failed clear left is shut down here, so that no work thread
    // outlives the factory.
    ClearAllEncoders();
}

unsigned QxsEncoderFactory::CodecToEncodeCodecPattern(QXS_VIDEO_CODEC_TYPE codec)
{
    switch (codec)
    {
    case QXS_VIDEO_CODEC_H264:
        return 0;
    case QXS_VIDEO_CODEC_H263:
    case QXS_VIDEO_CODEC_H263P:
        return 1;
    case QXS_VIDEO_CODEC_VP8:
        return 2;
    case QXS_VIDEO_CODEC_OTHER:
        return 3;
    default:
        COM_TRACE(MTRACE_LEVEL_ERROR, "[ENCM]:CodecToEncodeCodecPattern, codec=" << codec);
        return 4;
    }
}

unsigned long QxsEncoderFactory::MakeKeyByLayerId(QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_ENCODER_LAYER_TYPE layer)
{
    return static_cast<unsigned long>(CodecToEncodeCodecPattern(codec) & 0xff) |
           (static_cast<unsigned long>(layer & 0xff) << 8);
}

unsigned long QxsEncoderFactory::MakeEncodeKey(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE& size) const
{
    return MakeKeyByLayerId(codec, QxsHdmComFuns::VideoSizeToEncoderLayer(size, m_enStreamType));
}

IQxsEncodeInterface* QxsEncoderFactory::Find(unsigned long key) const
{
    auto it = m_Encoders.find(key);
    return it == m_Encoders.end() ? nullptr : it->second.GetPtr();
}

bool QxsEncoderFactory::IsMcuModeByCameraSession() const
{
    COM_ASSERTE_RETURN(m_enStreamType == VSP_CAMERA_VIDEO, false);
    return m_senderNums >= 2 || (m_senderNums == 1 && m_ulSourceType == QXS_INPUT_MCU);
}

int QxsEncoderFactory::CreateEncPtrPrivate(QXS_ENCODER_IMPL_TYPE kind, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                                           unsigned long key, QXS_VIDEO_CODEC_TYPE codec,
                                           CRefCountAutoPtr<IQxsEncodeInterface>& out)
{
    out = nullptr;
    if (Find(key) != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncPtrPrivate, has existed");
        return -1;
    }
    out = IQxsEncodeInterface::CreateInstace(kind, layer, m_pOwner->GetOwner());
    if (out.GetPtr() == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncPtrPrivate, encoder=null");
        return -1;
    }
    if (out->Init(m_enStreamType, codec) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncPtrPrivate, init failed");
        out->DeInit();
        out = nullptr;
        return -1;
    }
    m_Encoders[key] = out;
    return 0;
}

int QxsEncoderFactory::CreateEncoder(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                                     IQxsEncodingCallBack* callback, IQxsCodingSenderInterface*& sender,
                                     const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                                     const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp)
{
    sender = nullptr;
    const QXS_VIDEO_STREAM_PATTERN pattern = stream.m_enSessType;
    if (callback == nullptr || pattern != m_enStreamType)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, enccbptr=null");
        return -1;
    }
    const int profile = codec.m_enProfile;
    if (codec.m_enCodecType == QXS_VIDEO_CODEC_H264 && profile != 0 && profile != 1 && profile != 3)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, H264, profile=" << profile);
        return -1;
    }
    if (codec.m_enCodecType != QXS_VIDEO_CODEC_H264 && profile != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, H263, profile=" << profile);
        return -1;
    }
    const QXS_VIDEO_ENCODER_LAYER_TYPE layer = QxsHdmComFuns::VideoSizeToEncoderLayer(codec.m_stVideoSize, pattern);
    QxsEncodePtrProvider provider;
    const unsigned long key = MakeEncodeKey(codec.m_enCodecType, codec.m_stVideoSize);
    CRefCountAutoPtr<IQxsEncodeInterface> chosen;
    bool made = false;
    if (Find(key) == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:CreateEncoder, new, enckey="
                                            << key << ", codec=" << codec.m_enCodecType
                                            << ", size=" << codec.m_stVideoSize.Packed() << ", layer=" << layer
                                            << ", streamtype=" << pattern << ", currmode=" << m_currMixMode);
        const int r = CreateEncPtrPrivate(QXS_ENCODER_IMPL_DEFAULT, layer, key, codec.m_enCodecType, chosen);
        if (r != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, create failed");
            return r;
        }
        made = true;
    }
    else
    {
        chosen = Find(key);
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:CreateEncoder, existed, streamtype="
                                            << pattern << ", enckey=" << key << ", codec=" << codec.m_enCodecType
                                            << ", size=" << codec.m_stVideoSize.Packed() << ", layer=" << layer
                                            << ", senders=" << m_senderNums << ", currmode=" << m_currMixMode);
        if (chosen->GetEncoderType() != QXS_ENCODER_IMPL_DEFAULT)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, et=0, nt=" << chosen->GetEncoderType());
            return -1;
        }
    }
    if (pattern == VSP_CONTENT_VIDEO)
    {
        IQxsEncodeInterface* e = Find(MakeEncodeKey(codec.m_enCodecType, VS_VAL_1080P));
        if (e == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, failed for data sharing");
            if (made)
                ClearEncodersByCodecType(codec.m_enCodecType);
            return -1;
        }
        provider.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, CRefCountAutoPtr<IQxsEncodeInterface>(e));
    }
    else
    {
        for (unsigned long l = 0; l < QxsEncodePtrProvider::kLayerCount; ++l)
        {
            const auto lay = static_cast<QXS_VIDEO_ENCODER_LAYER_TYPE>(l);
            const unsigned long lkey = MakeKeyByLayerId(codec.m_enCodecType, lay);
            CRefCountAutoPtr<IQxsEncodeInterface> e(Find(lkey));
            if (e.GetPtr() == nullptr &&
                CreateEncPtrPrivate(QXS_ENCODER_IMPL_DEFAULT, lay, lkey, codec.m_enCodecType, e) != 0)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, encoder=null");
                continue;
            }
            provider.AddEncAutoPtr(lay, e);
        }
    }
    m_senderNums += 1;

    IQxsLocalCodingDelivery* delivery = nullptr;
    const bool camera = pattern == VSP_CAMERA_VIDEO;
    if (camera && m_pOwner->GetLocalRecordingPtr() != nullptr && IsMcuModeByCameraSession())
    {
        delivery = m_pOwner->GetRecordDeliveryPtr();
        if (delivery == nullptr)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, delivery=null");
        m_pOwner->DestroyLocalRecording();
    }
    bool switched = false;
    if (m_currMixMode == INE_ENDPT && camera && IsMcuModeByCameraSession())
    {
        m_currMixMode = INE_MIX;
        m_pOwner->SetMixModeToEncoder(&m_currMixMode);
        switched = true;
    }
    const int r = chosen->AddCodingSender(callback, stream, codec, sender, provider, layer, priv, payloads, restore,
                                          rtcp);
    if (r != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, add stream failed");
        if (made)
        {
            auto it = m_Encoders.find(key);
            COM_ASSERTE(it != m_Encoders.end()); // "eitr != m_Encoders.end()"
            if (it != m_Encoders.end())
            {
                chosen = nullptr;
                it->second->DeInit();
                m_Encoders.erase(it);
            }
        }
        m_senderNums -= 1;
        if (switched)
        {
            m_currMixMode = INE_ENDPT;
            m_pOwner->SetMixModeToEncoder(&m_currMixMode);
        }
        if (delivery != nullptr)
            StartRecordingPrivate(delivery);
        return r;
    }
    if (delivery != nullptr)
    {
        IQxsEncodeInterface* rec = GetEncoderPtrForRecording(true);
        if (rec == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, get encptr failed");
            return -1;
        }
        const int u = rec->UpdateLocalCodingDataDelivery(delivery);
        if (u != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CreateEncoder, update delivery failed");
            return u;
        }
    }
    m_CodecClusters[codec.m_enCodecType].m_nMembers += 1;
    CheckBrotherConflict(codec.m_stVideoSize, codec.m_enCodecType, true);
    return 0;
}

int QxsEncoderFactory::DestroyEncoder(const QxsVideoCodecInfo& codec, IQxsCodingSenderInterface*& sender,
                                      QxsVideoSendStatusRestore& restore)
{
    if (sender == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:DestroyEncoder, encptr=null");
        return -1;
    }
    int result = -1;
    IQxsLocalCodingDelivery* delivery = nullptr;
    const int pattern_of_codec = static_cast<int>(CodecToEncodeCodecPattern(codec.m_enCodecType));
    for (auto& kv : m_Encoders)
    {
        if (GetCodecPattByKey(kv.first) != pattern_of_codec)
            continue;
        IQxsCodingSenderInterface* candidate = sender;
        if (kv.second->RemoveCodingSender(candidate) == 0)
            result = 0;
        if (IQxsLocalCodingDelivery* d = kv.second->GetCodingDeliveryPtr())
            delivery = d;
    }
    if (result == 0)
    {
        m_senderNums -= 1;
        sender->RestoreStatus(restore);
        sender->DeInit();
        delete sender;
        sender = nullptr;
    }
    else
    {
        // Held by none of this codec's encoders (the caller named another
        // codec): a failure, reported as one. The endpoint is still taken off
        // whichever encoder feeds it and freed, since the caller lets go of it
        // here: nothing may keep feeding it, and it must not leak.
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:DestroyEncoder, destroy failed");
        QXS_VIDEO_CODEC_TYPE held_by = QXS_VIDEO_CODEC_OTHER;
        bool held = false;
        for (auto& kv : m_Encoders)
        {
            IQxsCodingSenderInterface* candidate = sender;
            if (kv.second->RemoveCodingSender(candidate) == 0)
            {
                held = true;
                held_by = kv.second->GetConfiguredCodecInfo().m_enCodecType;
            }
        }
        sender->RestoreStatus(restore);
        sender->DeInit();
        delete sender;
        sender = nullptr;
        if (held)
        {
            m_senderNums -= 1;
            CodecCluster& owner = m_CodecClusters[held_by];
            owner.m_nMembers = std::max(owner.m_nMembers - 1, 0);
            if (m_senderNums == 0)
                ClearAllEncoders();
        }
    }
    CodecCluster& cluster = m_CodecClusters[codec.m_enCodecType];
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:DestroyEncoder, codec="
                                        << codec.m_enCodecType << ", deliverptr=" << (delivery ? "set" : "null")
                                        << ", senders=" << m_senderNums << ", currmode=" << m_currMixMode
                                        << ", codecmembers=" << cluster.m_nMembers);
    if (result != 0)
        return -1;
    if (m_enStreamType == VSP_CAMERA_VIDEO && m_currMixMode == INE_MIX && !IsMcuModeByCameraSession())
    {
        m_currMixMode = INE_ENDPT;
        m_pOwner->SetMixModeToEncoder(&m_currMixMode);
    }
    cluster.m_nMembers -= 1;
    if (cluster.m_nMembers <= 0)
    {
        CheckBrotherConflict(codec.m_stVideoSize, codec.m_enCodecType, false);
        cluster.m_nMembers = 0;
    }
    if (m_senderNums == 0)
        ClearAllEncoders();
    if (delivery != nullptr && StartRecordingPrivate(delivery) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:DestroyEncoder, update record failed");
    return 0;
}

void QxsEncoderFactory::ClearAllEncoders()
{
    m_CodecClusters.clear();
    m_ulSourceType = 0;
    // An encoder still held by live endpoints is shut down all the same: its
    // DeInit stops its work thread and finishes its endpoints, which drops
    // their references, so nothing outlives the factory.
    while (!m_Encoders.empty())
    {
        auto it = m_Encoders.begin();
        if (it->second->GetReferCount() != 1)
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[ENCM]:ClearAllEncoders, still referenced, refs="
                                                   << it->second->GetReferCount());
        CRefCountAutoPtr<IQxsEncodeInterface> encoder = it->second;
        m_Encoders.erase(it);
        encoder->DeInit();
    }
}

void QxsEncoderFactory::ClearEncodersByCodecType(QXS_VIDEO_CODEC_TYPE codec)
{
    const int wanted = static_cast<int>(CodecToEncodeCodecPattern(codec));
    for (auto it = m_Encoders.begin(); it != m_Encoders.end();)
    {
        if (GetCodecPattByKey(it->first) != wanted)
        {
            ++it;
            continue;
        }
        CRefCountAutoPtr<IQxsEncodeInterface> encoder = it->second;
        it = m_Encoders.erase(it);
        encoder->DeInit();
    }
}

void QxsEncoderFactory::CheckBrotherConflict(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec, bool create)
{
    const QXS_VIDEO_CODEC_TYPE brother = codec == QXS_VIDEO_CODEC_H264 ? QXS_VIDEO_CODEC_H263 : QXS_VIDEO_CODEC_H264;
    IQxsEncodeInterface* pair = Find(MakeEncodeKey(brother, size));
    if (pair == nullptr)
        return;
    IQxsEncodeInterface* mine = Find(MakeEncodeKey(codec, size));
    if (mine == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:CheckBrotherConflict, impossible");
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:CheckBrotherConflict, myvs=" << size.Packed() << ", mycodec=" << codec
                                                                          << ", create=" << create);
    QxsBrotherActionInfo to_pair;
    to_pair.m_bCreate = create;
    to_pair.m_stVideoSize = size;
    to_pair.m_enCodecType = codec;
    pair->UpdateBrotherAction(to_pair);
    if (create)
    {
        QxsBrotherActionInfo to_me;
        to_me.m_bCreate = true;
        to_me.m_enCodecType = brother;
        mine->UpdateBrotherAction(to_me);
    }
}

int QxsEncoderFactory::UpdateEncoderSource(unsigned long source)
{
    if (source > QXS_INPUT_MCU)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, invalid, st=" << source);
        return -1;
    }
    if (source == m_ulSourceType)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, st=" << source);
        return -1;
    }
    if (m_senderNums != 1)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR,
                     "[ENCM]:UpdateEncoderSource, mode=" << m_currMixMode << ", senders=" << m_senderNums);
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:UpdateEncoderSource, source=" << source);
    const unsigned long long old = m_ulSourceType;
    m_ulSourceType = source;
    if (source == QXS_INPUT_MCU)
    {
        if (m_currMixMode == INE_MIX)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, mix mode");
            m_ulSourceType = old;
            return -1;
        }
        m_currMixMode = INE_MIX;
        m_pOwner->SetMixModeToEncoder(&m_currMixMode);
        if (m_pOwner->GetLocalRecordingPtr() != nullptr)
            SwithchRecordingByMcu();
        return 0;
    }
    if (m_currMixMode == INE_MIX)
    {
        m_currMixMode = INE_ENDPT;
        m_pOwner->SetMixModeToEncoder(&m_currMixMode);
        IQxsEncodeInterface* rec = GetEncoderPtrForRecording(false);
        if (rec != nullptr && rec->GetCodingDeliveryPtr() != nullptr)
            StartRecordingPrivate(rec->GetCodingDeliveryPtr());
    }
    int result = 0;
    for (auto& kv : m_Encoders)
    {
        const int r = kv.second->UpdateEncoderSource(source);
        if (r != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:UpdateEncoderSource, failed");
            result = r;
        }
    }
    return result;
}

void QxsEncoderFactory::SetMixModeToEncoder(unsigned long long mode)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:SetMixModeToEncoder, mode=" << mode);
    QxsMcuSettingManger* mcu = QxsMcuSettingManger::GetInstance();
    if (mode == INE_MIX)
    {
        if (mcu->EnableMixMode() != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SetMixModeToEncoder, set mix mode failed");
    }
    else if (mode == INE_ENDPT)
    {
        if (mcu->DisableMixMode() != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:SetMixModeToEncoder, disable mix mode failed");
    }
    else
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCIM]:SetMixModeToEncoder, mode=" << mode);
}

int QxsEncoderFactory::ConnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_CODEC_TYPE codec)
{
    const int wanted = static_cast<int>(CodecToEncodeCodecPattern(codec));
    int result = -1;
    for (auto& kv : m_Encoders)
        if (GetCodecPattByKey(kv.first) == wanted)
        {
            kv.second->ConnectToFrameProvider(provider);
            result = 0;
        }
    return result;
}

int QxsEncoderFactory::DisconnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_CODEC_TYPE codec)
{
    const int wanted = static_cast<int>(CodecToEncodeCodecPattern(codec));
    int result = -1;
    for (auto& kv : m_Encoders)
        if (GetCodecPattByKey(kv.first) == wanted)
        {
            kv.second->DisconnectToFrameProvider(provider);
            result = 0;
        }
    return result;
}

void QxsEncoderFactory::UpdateFrameRate(QXS_VIDEO_FRAMERATE_TYPE rate)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:UpdateFrameRate, fr=" << rate);
    for (auto& kv : m_Encoders)
        kv.second->UpdateTargetFrameRate(rate, true);
}

// ---- Recording hand-over ---------------------------------------------------------

int QxsEncoderFactory::StartRecording(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info)
{
    if (delivery == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecording, delivery=null");
        return -1;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StartRecording, codec=" << info.m_enCodecType << ", size="
                                                                     << info.m_stVideoSize.Packed()
                                                                     << ", framerate=" << info.m_ulFrameRate);
    m_RecordInfo = info;
    const int r = StartRecordingPrivate(delivery);
    if (r != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecording, start record failed");
    return r;
}

int QxsEncoderFactory::StartRecordingPrivate(IQxsLocalCodingDelivery* delivery)
{
    if (m_pOwner->GetLocalRecordingPtr() != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecordingPrivate, localrecording existed");
        return -1;
    }
    if (IsMcuModeByCameraSession())
    {
        IQxsEncodeInterface* rec = GetEncoderPtrForRecording(true);
        if (rec == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecordingPrivate, get encoder failed");
            return -1;
        }
        if (rec->GetCodingDeliveryPtr() != nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StartRecordingPrivate, record has existed");
            return 0;
        }
        const int r = rec->UpdateLocalCodingDataDelivery(delivery);
        if (r != 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecordingPrivate, update failed");
        return r;
    }
    IQxsEncodeInterface* rec = GetEncoderPtrForRecording(false);
    if (rec != nullptr && rec->GetCodingDeliveryPtr() != nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StartRecordingPrivate, reset delivery");
        rec->UpdateLocalCodingDataDelivery(nullptr);
    }
    if (m_pOwner->CreateLocalRecordingByEndpt(delivery, m_RecordInfo) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:StartRecordingPrivate, create local record failed");
        return -1;
    }
    return 0;
}

IQxsEncodeInterface* QxsEncoderFactory::GetEncoderPtrForRecording(bool create)
{
    const unsigned long key = MakeEncodeKey(m_RecordInfo.m_enCodecType, m_RecordInfo.m_stVideoSize);
    if (IQxsEncodeInterface* e = Find(key))
        return e;
    if (!create)
        return nullptr;
    CRefCountAutoPtr<IQxsEncodeInterface> out;
    const QXS_VIDEO_ENCODER_LAYER_TYPE layer =
        QxsHdmComFuns::VideoSizeToEncoderLayer(m_RecordInfo.m_stVideoSize, m_enStreamType);
    if (CreateEncPtrPrivate(QXS_ENCODER_IMPL_DEFAULT, layer, key, m_RecordInfo.m_enCodecType, out) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:GetEncoderPtrForRecording, create failed");
        return nullptr;
    }
    return out.GetPtr(); // the map keeps its reference
}

void QxsEncoderFactory::StopRecording()
{
    IQxsEncodeInterface* rec = GetEncoderPtrForRecording(false);
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:StopRecording, encptr=" << (rec ? "set" : "null"));
    if (rec != nullptr && rec->GetCodingDeliveryPtr() != nullptr)
        rec->UpdateLocalCodingDataDelivery(nullptr);
}

void QxsEncoderFactory::SwithchRecordingByMcu()
{
    IQxsEncodeInterface* rec = GetEncoderPtrForRecording(true);
    if (rec == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SwithchRecordingByMcu, get failed");
        return;
    }
    if (m_pOwner->GetLocalRecordingPtr() == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SwithchRecordingByMcu, localrecord=null");
        return;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[ENCM]:SwithchRecordingByMcu, localrecptr=set");
    IQxsLocalCodingDelivery* delivery = m_pOwner->GetRecordDeliveryPtr();
    m_pOwner->DestroyLocalRecording();
    if (delivery == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SwithchRecordingByMcu, deliveryptr=null");
        return;
    }
    if (rec->UpdateLocalCodingDataDelivery(delivery) != 0)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[ENCM]:SwithchRecordingByMcu, update failed");
}
