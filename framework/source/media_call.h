// The objects behind a video handle of the flat API: the media call manager
// (the engine, the calls by id, the global bandwidth, one capture per stream
// type, the recording sink, the bound mix source and the local renders) and
// the media call (the camera and content streams of one call, each an engine
// channel with its state, render and options stored for replay after a hold).
//
// Threads: none of their own and no lock; the API caller serialises its calls
// on one handle. Only the recording sink is called on another thread.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IQxsEncoderCreater.h"
#include "IQxsVideoEngine.h"
#include "capture_device_access.h"
#include "mediaapi/VieApi.h"

class MediaCallManager;

// An outside object that composes video from several images (bound by stream
// command 30006). It is a frame provider, so a channel can take it in place of
// a capture.
class IVideoMixSource : public IVideoFrameProvider
{
public:
    virtual int Reserved() = 0; // never called here
    virtual int AddImageQueue(IImageQueueByMixer* queue, int id) = 0;
    virtual int RemoveImageQueue(IImageQueueByMixer* queue) = 0;
    virtual int StartMixing() = 0;
    virtual int StopMixing() = 0;
};

// How a manager makes and gives back its engine; the library's own engine
// unless a test hands in another.
struct VieEngineFactory
{
    int (*create)(IQxsVideoEngine*& engine, unsigned long id) = &IQxsVideoEngine::CreateEngine;
    int (*destroy)(IQxsVideoEngine*& engine) = &IQxsVideoEngine::DestroyEngine;
};

// No option: the command is not stored for replay.
constexpr int CHPAM_NONE = 0;
// The engine's success result.
constexpr int VVR_OK = 0;

class MediaCall
{
public:
    enum Status : int
    {
        kCreated = 0, // or stopped
        kStarted = 1,
        kActiveHeld = 2,
        kPassiveHeld = 3,
    };

    struct ChanStationInfo
    {
        struct OptInfo
        {
            OptInfo(int type, const void* data, unsigned int length) : type(type) { Set(data, length); }
            void Set(const void* data, unsigned int length);
            int type;
            std::vector<unsigned char> value;
        };
        void AddOpt(int type, const void* data, unsigned int length);

        std::list<OptInfo> options;
        IQxsVideoChannel* channel = nullptr;
        int status = kCreated;
        bool share_sender = false;
        IVideoRender* render = nullptr;
    };

    MediaCall(MediaCallManager& owner, int call_id);
    ~MediaCall();
    MediaCall(const MediaCall&) = delete;
    MediaCall& operator=(const MediaCall&) = delete;

    bool CreateStream(tagVIDEO_STREAM_TYPE type, const tagVideoStreamParams& params);
    bool StartStream(tagVIDEO_STREAM_TYPE type, tagVIDEO_STREAM_ORIENTATION orientation);
    int ReconstructStream(tagVIDEO_STREAM_TYPE type, const tagVideoStreamParams& params,
                          tagVIDEO_STREAM_ORIENTATION orientation);
    bool StopStream(tagVIDEO_STREAM_TYPE type);
    bool DestoryStream(tagVIDEO_STREAM_TYPE type);
    bool Stop();
    bool Stopped() const;

    int StartRender(tagVIDEO_STREAM_TYPE type, const tagRenderWindowWithCoordinate& target);
    int UpdateRenderCoordinate(tagVIDEO_STREAM_TYPE type, const tagRenderCoordinate& coordinate);
    int StopRender(tagVIDEO_STREAM_TYPE type);
    IImageQueueByMixer* GetImageQueue(tagVIDEO_STREAM_TYPE type);

    // Commands on one stream's channel.
    bool GetStreamStatis(tagVIDEO_STREAM_TYPE type, uint32_t direction, tagVideoStreamStats& out);
    bool RequestKeyFrame(tagVIDEO_STREAM_TYPE type);
    int FlowControl(tagVIDEO_STREAM_TYPE type, void* data, unsigned int length);
    int UpdateEncoderSource(tagVIDEO_STREAM_TYPE type, void* data, unsigned int length);
    int UpdateCodecParams(tagVIDEO_STREAM_TYPE type, const tagVideoCodecParamUpdate& update);
    int ActiveHold(tagVIDEO_STREAM_TYPE type);
    int PassiveHold(tagVIDEO_STREAM_TYPE type);
    int Unhold(tagVIDEO_STREAM_TYPE type);
    void StopMediaDataTrpt(tagVIDEO_STREAM_TYPE type);
    void StoreChanOpt(tagVIDEO_STREAM_TYPE type, uint32_t command, const void* data, unsigned int length);
    bool NeedStoreAndResume(uint32_t command) const;
    int ResumeCommandCast(uint32_t command) const;
    void ResumeChanOpt(tagVIDEO_STREAM_TYPE type);

    ChanStationInfo* GetChannalsInfo(tagVIDEO_STREAM_TYPE type);
    IQxsVideoChannel* GetChanPtrByType(tagVIDEO_STREAM_TYPE type) const;
    bool CallStarted(tagVIDEO_STREAM_TYPE type) const;
    IQxsVideoChannel* get_video_channel() const { return GetChanPtrByType(VST_CAMERA); }
    IQxsVideoChannel* get_share_channel() const { return GetChanPtrByType(VST_SCREEN); }
    bool share_sender() const;
    int call_id() const { return call_id_; }
    MediaCallManager* GetOwner() const { return &owner_; }

private:
    IQxsVideoChannel* AllocateChannel(tagVIDEO_STREAM_TYPE type);
    void ReleaseChannel(tagVIDEO_STREAM_TYPE type, IQxsVideoChannel* channel);
    int InitReconstructStream(IQxsVideoChannel* channel, bool init, const tagVideoStreamParams& params,
                              tagVIDEO_STREAM_TYPE type, uint32_t orientation);
    void ClearAllChannels();
    void ClearChansOpt(tagVIDEO_STREAM_TYPE type);
    // The record of a stream whose channel exists, else null.
    ChanStationInfo* StreamWithChannel(tagVIDEO_STREAM_TYPE type) const;
    int Hold(tagVIDEO_STREAM_TYPE type, int option, int held_status, const char* name);

    MediaCallManager& owner_;
    const int call_id_;
    std::map<uint32_t, std::unique_ptr<ChanStationInfo>> chans_;
};

// The recording sink: each encoded frame reaches the application's callback
// on the codec library's recording thread.
class RecordDataSink : public IQxsLocalCodingDelivery
{
public:
    RecordDataSink(VieRecordDataCallback callback, void* user) : callback_(callback), user_(user) {}
    void OnDataDelivery(const ComMessageBlock& block, bool key_frame) override;

private:
    VieRecordDataCallback callback_;
    void* user_;
};

class MediaCallManager
{
public:
    // `snapshot`: the camera captures also feed the still-image coder.
    explicit MediaCallManager(VieEngineFactory factory = VieEngineFactory(), bool snapshot = false);
    ~MediaCallManager();
    MediaCallManager(const MediaCallManager&) = delete;
    MediaCallManager& operator=(const MediaCallManager&) = delete;

    MediaCall* CreateCall(int call_id);
    MediaCall* FindCall(int call_id);
    void RemoveCall(int call_id);
    void ClearAllCalls();
    IQxsVideoEngine* GetEngine();
    IQxsVideoChannel* CreateChannel(tagVIDEO_STREAM_TYPE type);
    void DestroyChannel(IQxsVideoChannel* channel);
    bool NeedClearEngines() const { return calls_.empty() && _delivery_sink == nullptr; }
    void ClearEngines();
    int SetIncomingBandwidth(unsigned int bandwidth);
    int SetOutgoingBandwidth(unsigned int bandwidth);
    int GetChannsBySessType(tagVIDEO_STREAM_TYPE type) const;
    bool HasMixer() const { return _mixer != nullptr; }
    void ResetMixer()
    {
        _mixer = nullptr;
        mixer_type_ = VST_CAMERA;
    }

    // Captures per stream type.
    int StartCapture(tagVIDEO_STREAM_TYPE type, const tagVieCaptureSourceInfo& source, MediaCall* call);
    int StopCapture(tagVIDEO_STREAM_TYPE type, MediaCall* call, bool force);
    int SetCameraOrientation(unsigned long rotation);
    bool CaptureExisted(tagVIDEO_STREAM_TYPE type) const;

    // Holds of every call and the recording.
    int ActiveHoldAll(tagVIDEO_STREAM_TYPE type);
    int ActiveUnHoldAll(tagVIDEO_STREAM_TYPE type);
    int StartRecord(VieRecordDataCallback callback, const tagVideoRecordParam* params);
    int StopRecord();
    void DeleteDeliverySink() { _delivery_sink.reset(); }

    // The mix source and the local renders.
    void StopMixer(tagVIDEO_STREAM_TYPE type);
    int BindMixSource(tagVIDEO_STREAM_TYPE type, void* handle);
    int BindMixInSession(MediaCall* call, tagVIDEO_STREAM_TYPE type);
    int UnBindMixSource(tagVIDEO_STREAM_TYPE type);
    int UnBindMixInSession(MediaCall* call, tagVIDEO_STREAM_TYPE type);
    void AddLocalRender(IVideoRender* render);
    bool LocalRenderExisted(IVideoRender* render) const;
    void RemoveLocalRender(IVideoRender* render);

    IQxsVideoEngine* engine() const { return _media_engine; }
    size_t CallCount() const { return calls_.size(); }

private:
    MediaCall* FirstCall() const { return calls_.empty() ? nullptr : calls_.begin()->second; }

    VieEngineFactory factory_;
    const bool snapshot_;
    IQxsVideoEngine* _media_engine = nullptr;
    std::map<int, MediaCall*> calls_;
    unsigned int incoming_bandwidth_ = 0;
    unsigned int outgoing_bandwidth_ = 0;
    std::unique_ptr<RecordDataSink> _delivery_sink;
    IVideoMixSource* _mixer = nullptr;
    tagVIDEO_STREAM_TYPE mixer_type_ = VST_CAMERA;
    std::map<uint32_t, VieCaptureWrapper> captures_;
    std::list<IVideoRender*> local_renders_;
};
