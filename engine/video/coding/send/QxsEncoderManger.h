// The encoder manager and its per-pattern encoder factories. The manager
// routes the engine's calls to the factory of the stream's pattern; a factory
// shares one encoder instance between the endpoints of one codec group and
// encoder layer, and moves a running recording between the instance's tap and
// the manager's stand-alone recording.
//
// Threads: one caller at a time (the engine's control path); no lock here.
#pragma once

#include <map>

#include "IQxsEncoderCreater.h"
#include "QxsCodingTrace.h"
#include "QxsEncoderBase.h"
#include "com_ref_count.h"

class IQxsLocalCodingInterface;
class QxsEncoderManger;

enum : unsigned long long
{
    INE_ENDPT = 0,
    INE_MIX = 1,
};

class QxsEncoderFactory
{
public:
    struct CodecCluster
    {
        int m_nMembers = 0;
    };

    QxsEncoderFactory(QXS_VIDEO_STREAM_PATTERN pattern, QxsEncoderManger* owner);
    virtual ~QxsEncoderFactory();

    int CreateEncoder(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream, IQxsEncodingCallBack* callback,
                      IQxsCodingSenderInterface*& sender, const QxsVideoPrivParamsInfo& priv,
                      const QxsPayloadInfoWrapper& payloads, const QxsVideoSendStatusRestore& restore,
                      const QxsVideoRtcpParamsInfo& rtcp);
    int DestroyEncoder(const QxsVideoCodecInfo& codec, IQxsCodingSenderInterface*& sender,
                       QxsVideoSendStatusRestore& restore);
    void ClearAllEncoders();
    void ClearEncodersByCodecType(QXS_VIDEO_CODEC_TYPE codec);
    int UpdateEncoderSource(unsigned long source);
    void SetMixModeToEncoder(unsigned long long mode);
    int ConnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_CODEC_TYPE codec);
    int DisconnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_CODEC_TYPE codec);
    void UpdateFrameRate(QXS_VIDEO_FRAMERATE_TYPE rate);
    unsigned long GetEncodersNum() const { return static_cast<unsigned long>(m_Encoders.size()); }
    bool IsEmpty() const { return m_Encoders.empty(); }
    bool IsMcuModeByCameraSession() const;
    void CheckBrotherConflict(const QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec, bool create);
    int CreateEncPtrPrivate(QXS_ENCODER_IMPL_TYPE kind, QXS_VIDEO_ENCODER_LAYER_TYPE layer, unsigned long key,
                            QXS_VIDEO_CODEC_TYPE codec, CRefCountAutoPtr<IQxsEncodeInterface>& out);
    unsigned long MakeEncodeKey(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE& size) const;
    static unsigned long MakeKeyByLayerId(QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_ENCODER_LAYER_TYPE layer);
    static int GetCodecPattByKey(unsigned long key) { return static_cast<int>(key & 0xff); }
    static unsigned CodecToEncodeCodecPattern(QXS_VIDEO_CODEC_TYPE codec);

    // Recording.
    virtual int StartRecording(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info);
    virtual void StopRecording();
    int StartRecordingPrivate(IQxsLocalCodingDelivery* delivery);
    IQxsEncodeInterface* GetEncoderPtrForRecording(bool create);
    void SwithchRecordingByMcu();

private:
    IQxsEncodeInterface* Find(unsigned long key) const;

    std::map<unsigned long, CRefCountAutoPtr<IQxsEncodeInterface>> m_Encoders;
    QxsVideoRecordInfo m_RecordInfo;
    QXS_VIDEO_STREAM_PATTERN m_enStreamType;
    unsigned long long m_senderNums = 0;
    unsigned long long m_currMixMode = INE_ENDPT;
    unsigned long long m_ulSourceType = 0;
    std::map<QXS_VIDEO_CODEC_TYPE, CodecCluster> m_CodecClusters;
    QxsEncoderManger* m_pOwner;
    QxsTraceId m_TraceId;
};

class QxsEncoderManger : public IQxsEncoderCreater
{
public:
    explicit QxsEncoderManger(QxsEngineHoster* hoster);
    ~QxsEncoderManger() override;

    int CreateEncoder(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream, IQxsEncodingCallBack* callback,
                      IQxsCodingSenderInterface*& sender, const QxsVideoPrivParamsInfo& priv,
                      const QxsPayloadInfoWrapper& payloads, const QxsVideoSendStatusRestore& restore,
                      const QxsVideoRtcpParamsInfo& rtcp) override;
    int DestroyEncoder(QXS_VIDEO_STREAM_PATTERN pattern, const QxsVideoCodecInfo& codec,
                       IQxsCodingSenderInterface*& sender, QxsVideoSendStatusRestore& restore) override;
    int UpdateEncoderSource(unsigned long source) override;
    int StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) override;
    void StopRecord() override;
    void ClearEncoders(QXS_VIDEO_STREAM_PATTERN pattern) override;
    int ConnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                               QXS_VIDEO_CODEC_TYPE codec) override;
    int DisconnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                                  QXS_VIDEO_CODEC_TYPE codec) override;

    QxsEncoderFactory* GetEncoderFactory(QXS_VIDEO_STREAM_PATTERN pattern) const;
    QxsEngineHoster* GetOwner() const { return m_EngineHoster.GetPtr(); }
    void SetMixModeToEncoder(void* mode);
    IQxsLocalCodingInterface* GetLocalRecordingPtr() const { return m_localRecording; }
    IQxsLocalCodingDelivery* GetRecordDeliveryPtr() const;
    void DestroyLocalRecording();
    int CreateLocalRecordingByEndpt(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info);

private:
    void ClearAllEncoders();

    std::map<QXS_VIDEO_STREAM_PATTERN, QxsEncoderFactory*> m_FactoryMap;
    IQxsLocalCodingInterface* m_localRecording = nullptr;
    CRefCountAutoPtr<QxsEngineHoster> m_EngineHoster;
    QxsTraceId m_TraceId;
};
