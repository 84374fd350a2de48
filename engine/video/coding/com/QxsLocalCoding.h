// Local coding objects of the encoder manager: the stand-alone recording (a
// private encoder whose output a thread of its own hands to the caller's
// sink) and the still-image coder.
#pragma once

#include "IQxsEncoder.h"
#include "IQxsEncoderCreater.h"
#include "QxsCodingTrace.h"

class ComUserThread;

enum QXS_LOCAL_CODING_FUN_TYPE : unsigned int
{
    QXS_LOCAL_CODING_RECORDING = 1,
    QXS_LOCAL_CODING_STILL_IMAGE = 2,
};

class IQxsLocalCodingInterface
{
public:
    virtual ~IQxsLocalCodingInterface() = default;
    virtual IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const = 0;
    // The next encoded picture into `buffer` (when given) or the file at
    // `path`; 0 with `length` set, or -1.
    virtual int GetPicutreFrame(unsigned char* buffer, unsigned long buffer_length, unsigned long& length,
                                const char* path) = 0;
    virtual int Init(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) = 0;
    virtual void DeInit() = 0;

    static IQxsLocalCodingInterface* CreateInstance(QXS_LOCAL_CODING_FUN_TYPE kind);
    static void DestroyInstance(IQxsLocalCodingInterface*& obj);
};

class QxsLocalCodingBase : public IQxsLocalCodingInterface
{
public:
    ~QxsLocalCodingBase() override;
    IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const override { return nullptr; }
    int GetPicutreFrame(unsigned char* buffer, unsigned long buffer_length, unsigned long& length,
                        const char* path) override;
    int Init(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) override;
    void DeInit() override;
    // Where frames enter the private encoder (the caller's frame source).
    int Encoding(const webrtc::I420VideoFrame& frame);

protected:
    int InitPrivate(const QxsVideoRecordInfo& recordInfo);
    // The private encoder's parameters from the recording settings.
    void AssignEncodeParams(const QxsVideoRecordInfo& info);
    void DestroyEncoderInstance();

    IQxsEncoder* m_pEncoder = nullptr;
    QXS_LOCAL_CODING_FUN_TYPE m_enKind = QXS_LOCAL_CODING_STILL_IMAGE;
    QxsEncodingParam m_stParam;
    QxsTraceId m_TraceId;
};

class QxsLocalRecording : public QxsLocalCodingBase
{
public:
    QxsLocalRecording();
    ~QxsLocalRecording() override;
    IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const override { return m_pDelivery; }
    int Init(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) override;
    void DeInit() override;

    // Pause before an encoder that failed to open is tried again.
    static constexpr unsigned long kReopenPauseMs = 200;

private:
    static bool ThreadFun(void* arg);
    bool DoWorkLoop();
    void DoRecordPrivate();

    IQxsLocalCodingDelivery* m_pDelivery = nullptr;
    ComUserThread* m_pThread = nullptr;
    QXS_VIDEO_CODEC_TYPE m_enCodec = QXS_VIDEO_CODEC_H264;
    bool m_bWaitKey = false;
};
