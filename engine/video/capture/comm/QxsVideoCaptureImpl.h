// The camera capture: one per camera, shared by its users through the
// manager; drives one camera module and delivers its frames to the sinks.
#pragma once

#include "QxsVideoCaptureBase.h"
#include "webrtc/video_capture.h"

class CaptureCommonHelper
{
public:
    static webrtc::RawVideoType VideoRawCustomTypeToWebrtc(int type);
    static QXS_VIDEOCON_FRAME_TYPE VideoRawWebrtcTypeToCustom(int type);
};

class QxsVideoCaptureImpl : public IVideoCapture,
                            public webrtc::VideoCaptureDataCallback,
                            public webrtc::VideoCaptureFeedBack,
                            public QxsVideoCaptureBase
{
public:
    explicit QxsVideoCaptureImpl(int id);
    ~QxsVideoCaptureImpl() override;

    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override;
    long RequestByDelivery(IVideoFrameDelivery* delivery, REQUEST_PATTERN pattern, const void* data,
                           unsigned long length) override;
    int StartCapture(const QxsVideoCaptureCapability& capability, IVideoFrameDeliverySink* sink,
                     IMAGE_PROCESS_TYPE flags) override;
    int StopCapture(bool force) override;
    int SetRotateCapturedFrames(ROTATE_IMAGE_TYPE degrees) override;
    int SetCaptureDelay(unsigned int milliseconds) override;

    void OnIncomingCapturedFrame(int32_t id, webrtc::I420VideoFrame& frame) override;
    void OnCaptureDelayChanged(int32_t id, int32_t delay) override;
    void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) override;
    void OnNoPictureAlarm(int32_t id, webrtc::VideoCaptureAlarm alarm) override;

    virtual int StartCaptureInvoke(const QxsVideoCaptureCapability& capability, IVideoFrameDeliverySink* sink,
                                   IMAGE_PROCESS_TYPE flags);
    virtual int StopCaptureInvoke(bool force);

    int AllocateCaptureDevice(const char* unique_id, unsigned int length);
    int ReleaseCaptureDevice();
    int CaptureId() const { return m_Id; }

private:
    int DoCaptureStart(webrtc::VideoCaptureCapability capability);
    int StartCapturePrivate(const webrtc::VideoCaptureCapability& capability);
    void StopCapturePrivate();
    void ReleaseModule();

    int m_Id;
    webrtc::VideoCaptureModule* m_pCapture = nullptr;
};
