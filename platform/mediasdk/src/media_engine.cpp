// Start-up, the engine and its sessions over the video engine library: one
// engine channel per session, a window render per session for the received
// video, and the bound capture sources feeding the sessions that send.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ICaptureEngineStation.h"
#include "IQxsEngineGlobalApi.h"
#include "IQxsStillImage.h"
#include "IQxsVideoEngine.h"
#include "IRenderEngineStation.h"
#include "log_syslog.h"
#include "sdk_internal.h"

namespace mediasdk
{
namespace
{
std::mutex g_startLock;
std::atomic<bool> g_started{false};
std::atomic<MediaEngineEventCallback> g_callback{nullptr};

// Engine and camera events reach the application's callback unchanged.
void OnEngineEvent(int event, int stream_type, int stream_id, int size, const void* data)
{
    if (MediaEngineEventCallback cb = g_callback.load())
        cb(event, stream_type, stream_id, size, data);
}

RenderImageCoordinateInfo ToPlacement(const VideoRenderParams& p)
{
    RenderImageCoordinateInfo c;
    c.zOrder = static_cast<unsigned long long>(p.m_lZOrder);
    c.left = p.m_fLeft;
    c.top = p.m_fTop;
    c.right = p.m_fRight;
    c.bottom = p.m_fBottom;
    return c;
}

bool PlacementValid(const VideoRenderParams& p)
{
    return p.m_ulWindow != 0 && p.m_fRight > p.m_fLeft && p.m_fBottom > p.m_fTop;
}
} // namespace

bool Started()
{
    return g_started.load();
}

class VideoSession;

class VideoEngineImpl : public IVideoCommunicationApi
{
public:
    explicit VideoEngineImpl(IQxsVideoEngine* engine) : m_engine(engine) {}
    ~VideoEngineImpl() override;

    int CreateSession(IVideoSessionApi*& session, int call_id, int content) override;
    int DestroySession(IVideoSessionApi*& session) override;
    int BindCaptureSource(IVideoCaptureSource* source, int type) override;
    int UnBindCaptureSource(int type) override;
    int SetGlobalOutgoingBandwidth(uint64_t bit_rate) override
    {
        return m_engine->SetGlobalOutgoingBandWidth(static_cast<unsigned long>(bit_rate)) == 0 ? MEDIASDK_OK
                                                                                                : MEDIASDK_ENGINE_FAILED;
    }
    int SetGlobalIncomingBandwidth(uint64_t bit_rate) override
    {
        return m_engine->SetGlobalIncomingBandWidth(static_cast<unsigned long>(bit_rate)) == 0 ? MEDIASDK_OK
                                                                                                : MEDIASDK_ENGINE_FAILED;
    }

    IQxsVideoEngine* engine() const { return m_engine; }
    IVideoFrameProvider* BoundProvider(int type) const
    {
        IVideoCaptureSource* s = m_bound[type == VSESS_CONTENT ? 1 : 0];
        return s != nullptr ? SourceProvider(s) : nullptr;
    }

private:
    IQxsVideoEngine* m_engine;
    std::vector<std::unique_ptr<VideoSession>> m_sessions;
    IVideoCaptureSource* m_bound[2] = {nullptr, nullptr};
};

class VideoSession : public IVideoSessionApi
{
public:
    VideoSession(VideoEngineImpl& owner, IQxsVideoChannel* channel, int call_id, int content)
        : m_owner(owner), m_channel(channel), m_callId(call_id), m_content(content)
    {
    }
    ~VideoSession() override
    {
        StopRender();
        Stop();
        IQxsVideoChannel* c = m_channel;
        m_owner.engine()->DestroyChannel(c);
    }

    int Init(const VideoSessionParams& params, const MediaVideoCodecArray& codecs,
             const MediaVideoPrivateCapacity& capacity, const MediaTransportAddrInfo& address,
             const MediaVideoRtcpParams& rtcp, const MediaEncryptParams& encrypt) override;
    int Start(int direction) override;
    int AddRender(const VideoRenderParams& render) override;
    int UpdateRender(const VideoRenderParams& render) override;
    int StopRender() override;
    int ResetBitrate(int bit_rate) override;
    int ResetEncodeParams(int reserved, int frame_rate, int width, int height) override;
    int SendKeyFrame() override
    {
        if (!m_initialised)
            return MEDIASDK_NOT_STARTED;
        return m_channel->SetParam(CPT_REQUEST_KEY_FRAME, nullptr, 0) == 0 ? MEDIASDK_OK : MEDIASDK_ENGINE_FAILED;
    }
    int Stop() override;
    int SessionType() override { return m_content; }
    int GetSendStatistics(VideoStatistics& statistics) override { return Statistics(true, statistics); }
    int GetRecvStatistics(VideoStatistics& statistics) override { return Statistics(false, statistics); }
    int UpdateVoiceReport(const MediaVoiceReport& report) override;

    // The bound source of the session's type changed (null: unbound).
    void SourceChanged(IVideoFrameProvider* provider);

private:
    int Statistics(bool send, VideoStatistics& statistics);
    bool ConnectRender()
    {
        m_renderConnected = m_channel->ConnectToDelivery(m_render) == 0;
        return m_renderConnected;
    }

    VideoEngineImpl& m_owner;
    IQxsVideoChannel* m_channel;
    const int m_callId;
    const int m_content;
    bool m_initialised = false;
    int m_direction = 0;
    IVideoFrameProvider* m_provider = nullptr; // the source feeding the encoder
    IVideoRender* m_render = nullptr;
    bool m_renderConnected = false;
    KeyBuffer m_sendKey;
    KeyBuffer m_recvKey;
};

int VideoSession::Init(const VideoSessionParams& params, const MediaVideoCodecArray& codecs,
                       const MediaVideoPrivateCapacity& capacity, const MediaTransportAddrInfo& address,
                       const MediaVideoRtcpParams& rtcp, const MediaEncryptParams& encrypt)
{
    (void)params;
    if (address.m_pLocalIp == nullptr || address.m_pRemoteIp == nullptr || address.m_usRemoteRtpPort == 0 ||
        codecs.m_stSend.m_ulCount > kMediaVideoCodecArrayCapacity ||
        codecs.m_stRecv.m_ulCount > kMediaVideoCodecArrayCapacity ||
        encrypt.m_stSend.m_ulKeyLength > kMaxKeyLength || encrypt.m_stRecv.m_ulKeyLength > kMaxKeyLength)
        return MEDIASDK_BAD_PARAM;
    if (m_initialised)
        Stop();

    QxsVideoStreamInfo stream;
    stream.m_enSessType = m_content != 0 ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO;
    stream.m_enInputType = m_content != 0 ? QXS_INPUT_CONTENT : QXS_INPUT_CAMERA;
    stream.m_ulStreamId = static_cast<unsigned long long>(m_callId);

    const QxsAddressInfo local{address.m_pLocalIp, static_cast<uint32_t>(std::strlen(address.m_pLocalIp)),
                               address.m_usLocalRtpPort, address.m_usLocalRtcpPort};
    const QxsAddressInfo remote{address.m_pRemoteIp, static_cast<uint32_t>(std::strlen(address.m_pRemoteIp)),
                                address.m_usRemoteRtpPort, address.m_usRemoteRtcpPort};

    QxsCodecParamsWrapper wrapper;
    wrapper.m_stSendDefault = ToEngineCodec(codecs.m_stSend.m_stNegotiated);
    wrapper.m_stRecvDefault = ToEngineCodec(codecs.m_stRecv.m_stNegotiated);
    std::vector<QxsVideoCodecInfo> send, recv;
    for (uint32_t i = 0; i < codecs.m_stSend.m_ulCount; ++i)
        send.push_back(ToEngineCodec(codecs.m_stSend.m_arAvailable[i]));
    for (uint32_t i = 0; i < codecs.m_stRecv.m_ulCount; ++i)
        recv.push_back(ToEngineCodec(codecs.m_stRecv.m_arAvailable[i]));
    wrapper.m_pstSendCodec = send.empty() ? nullptr : send.data();
    wrapper.m_ulSendCodecNum = send.size();
    wrapper.m_pstRecvCodec = recv.empty() ? nullptr : recv.data();
    wrapper.m_ulRecvCodecNum = recv.size();

    // The keys are the session's own from here on; the caller may wipe its copy.
    QxsStreamEncryptInfo srtp;
    srtp.m_enSendSuite = ToEngineSuite(encrypt.m_stSend.m_ulSuite);
    srtp.m_enRecvSuite = ToEngineSuite(encrypt.m_stRecv.m_ulSuite);
    m_sendKey.Assign(srtp.m_enSendSuite != QXS_SRTP_NONE ? encrypt.m_stSend.m_pKey : nullptr,
                     encrypt.m_stSend.m_ulKeyLength);
    m_recvKey.Assign(srtp.m_enRecvSuite != QXS_SRTP_NONE ? encrypt.m_stRecv.m_pKey : nullptr,
                     encrypt.m_stRecv.m_ulKeyLength);
    if (srtp.m_enSendSuite != QXS_SRTP_NONE || srtp.m_enRecvSuite != QXS_SRTP_NONE)
    {
        // One side protected and the other not cannot be carried: both or none.
        if (m_sendKey.size() == 0 || m_recvKey.size() == 0)
        {
            m_sendKey.Wipe();
            m_recvKey.Wipe();
            return MEDIASDK_BAD_PARAM;
        }
        srtp.m_bEnabled = 1;
        srtp.m_pSendKey = m_sendKey.data();
        srtp.m_ulSendKeyLen = m_sendKey.size();
        srtp.m_pRecvKey = m_recvKey.data();
        srtp.m_ulRecvKeyLen = m_recvKey.size();
    }

    QxsVideoRtcpParamsInfo rtcpInfo;
    rtcpInfo.m_ulRtcpCapset = 1 | QXS_RTCP_CAP_NACK_GENERIC;
    rtcpInfo.m_enKeyRequestMethod = rtcp.m_ulKeyFrameRequest;
    if (capacity.m_szCapability[0] != '\0')
    {
        // A peer of the same maker: its private capability with ours.
        rtcpInfo.m_ulRtcpCapset |= uint64_t{1} << 31;
        rtcpInfo.m_stPrivCaps.m_ucPayloadType = capacity.m_ucPayloadType;
        std::memcpy(rtcpInfo.m_stPrivCaps.m_arEncodingrName, capacity.m_szPayloadName,
                    sizeof(rtcpInfo.m_stPrivCaps.m_arEncodingrName) - 1);
        rtcpInfo.m_stPrivCaps.m_ulClockRate = capacity.m_ulClockRate;
        std::memcpy(rtcpInfo.m_stPrivCaps.m_arVideoCapacityParams, capacity.m_szCapability,
                    sizeof(rtcpInfo.m_stPrivCaps.m_arVideoCapacityParams) - 1);
    }
    rtcpInfo.m_stKeepAlive.m_bEnabled = rtcp.m_bKeepAlive != 0;
    rtcpInfo.m_stKeepAlive.m_ucPayloadType = rtcp.m_ucKeepAlivePayload;
    rtcpInfo.m_stKeepAlive.m_ulInterval = rtcp.m_ulKeepAliveInterval;

    const int res = m_channel->Init(stream, local, remote, {}, wrapper, srtp, rtcpInfo);
    // The channel copied the keys.
    m_sendKey.Wipe();
    m_recvKey.Wipe();
    if (res != 0)
        return MEDIASDK_ENGINE_FAILED;
    m_initialised = true;
    return MEDIASDK_OK;
}

int VideoSession::Start(int direction)
{
    if (direction < VSESS_DIRECTION_SEND || direction > VSESS_DIRECTION_BOTH)
        return MEDIASDK_BAD_PARAM;
    if (!m_initialised)
        return MEDIASDK_NOT_STARTED;
    if (m_channel->Start(static_cast<QXS_VIDEO_ORIENT_TYPE>(direction)) != 0)
        return MEDIASDK_ENGINE_FAILED;
    m_direction |= direction;
    if ((m_direction & VSESS_DIRECTION_RECV) && m_render != nullptr && !m_renderConnected)
        ConnectRender();
    if (m_direction & VSESS_DIRECTION_SEND)
        SourceChanged(m_owner.BoundProvider(m_content));
    return MEDIASDK_OK;
}

void VideoSession::SourceChanged(IVideoFrameProvider* provider)
{
    if (provider == m_provider)
        return;
    if (m_provider != nullptr)
        m_channel->DisconnectToFrameProvider(m_provider);
    m_provider = nullptr;
    if (provider != nullptr && (m_direction & VSESS_DIRECTION_SEND) && m_channel->ConnectToFrameProvider(provider) == 0)
        m_provider = provider;
}

int VideoSession::AddRender(const VideoRenderParams& render)
{
    if (!PlacementValid(render))
        return MEDIASDK_BAD_PARAM;
    StopRender();
    IVideoRender* r = nullptr;
    if (IRenderEngineStation::Create(r) != 0 || r == nullptr)
        return MEDIASDK_ENGINE_FAILED;
    if (r->StartRender(reinterpret_cast<void*>(render.m_ulWindow), ToPlacement(render)) != 0)
    {
        IRenderEngineStation::Destroy(r);
        return MEDIASDK_ENGINE_FAILED;
    }
    m_render = r;
    // Before the receive side runs the render waits; Start connects it.
    if ((m_direction & VSESS_DIRECTION_RECV) && !ConnectRender())
    {
        StopRender();
        return MEDIASDK_ENGINE_FAILED;
    }
    return MEDIASDK_OK;
}

int VideoSession::UpdateRender(const VideoRenderParams& render)
{
    if (m_render == nullptr)
        return AddRender(render);
    if (!PlacementValid(render))
        return MEDIASDK_BAD_PARAM;
    return m_render->UpdateRenderCoordinte(ToPlacement(render)) == 0 ? MEDIASDK_OK : MEDIASDK_ENGINE_FAILED;
}

int VideoSession::StopRender()
{
    if (m_render == nullptr)
        return MEDIASDK_OK;
    if (m_renderConnected)
        m_channel->DisconnectToDelivery(m_render);
    m_renderConnected = false;
    m_render->StopRender();
    IRenderEngineStation::Destroy(m_render);
    m_render = nullptr;
    return MEDIASDK_OK;
}

int VideoSession::ResetBitrate(int bit_rate)
{
    if (bit_rate <= 0)
        return MEDIASDK_BAD_PARAM;
    if (!m_initialised)
        return MEDIASDK_NOT_STARTED;
    QxsVideoCodecParasUpdater u;
    u.m_ulTargetBitRate = static_cast<unsigned long long>(bit_rate);
    u.m_ulUpdateMask = QxsVideoCodecParasUpdater::kRateSet;
    return m_channel->SetParam(CPT_UPDATE_CODEC_PARAS, &u, sizeof(u)) == 0 ? MEDIASDK_OK : MEDIASDK_ENGINE_FAILED;
}

int VideoSession::UpdateVoiceReport(const MediaVoiceReport& report)
{
    if (!m_initialised)
        return MEDIASDK_NOT_STARTED;
    if (report.m_ulFractionLost > 255)
        return MEDIASDK_BAD_PARAM;
    QxsChannelVoiceReport r;
    r.m_ulRtt = report.m_ulRtt;
    r.m_ulJitter = report.m_ulJitter;
    r.m_ulFractionLost = report.m_ulFractionLost;
    r.m_ulHighestSeq = report.m_ulHighestSeq;
    r.m_ulCumulativeLost = report.m_ulCumulativeLost;
    r.m_ulSendRate = report.m_ulSendRate;
    r.m_ulRxJitter = report.m_ulRxJitter;
    return m_channel->SetParam(CPT_VOICE_REPORT, &r, sizeof(r)) == 0 ? MEDIASDK_OK : MEDIASDK_ENGINE_FAILED;
}

int VideoSession::ResetEncodeParams(int reserved, int frame_rate, int width, int height)
{
    (void)reserved;
    if (frame_rate <= 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return MEDIASDK_BAD_PARAM;
    if (!m_initialised)
        return MEDIASDK_NOT_STARTED;
    QxsVideoCodecParasUpdater u;
    u.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned>(width), static_cast<unsigned>(height));
    u.m_enFrameRate = FrameRateStep(static_cast<uint32_t>(frame_rate));
    u.m_ulUpdateMask = QxsVideoCodecParasUpdater::kSizeSet | QxsVideoCodecParasUpdater::kFrameRateSet;
    return m_channel->SetParam(CPT_UPDATE_CODEC_PARAS, &u, sizeof(u)) == 0 ? MEDIASDK_OK : MEDIASDK_ENGINE_FAILED;
}

int VideoSession::Stop()
{
    if (m_provider != nullptr)
        m_channel->DisconnectToFrameProvider(m_provider);
    m_provider = nullptr;
    if (m_renderConnected)
        m_channel->DisconnectToDelivery(m_render);
    m_renderConnected = false;
    if (m_direction != 0)
        m_channel->Stop(QXS_VIDEO_ORIENT_BOTH);
    m_direction = 0;
    return MEDIASDK_OK;
}

int VideoSession::Statistics(bool send, VideoStatistics& statistics)
{
    if (!m_initialised)
        return MEDIASDK_NOT_STARTED;
    QxsStreamStatisInfo stream;
    QxsMediaCallNetworkStatis network;
    if (m_channel->GetParam(send ? CPT_SEND_STREAM_STATIS : CPT_RECV_STREAM_STATIS, &stream, sizeof(stream)) != 0 ||
        m_channel->GetParam(send ? CPT_SEND_NETWORK_STATIS : CPT_RECV_NETWORK_STATIS, &network, sizeof(network)) != 0)
        return MEDIASDK_ENGINE_FAILED;
    VideoStatistics s;
    s.m_ulCodec = stream.m_enCodecType == QXS_VIDEO_CODEC_H263 ? 1 : 0;
    s.m_ulProfile = stream.m_enProfile <= 3 ? stream.m_enProfile : 0;
    s.m_ulWidth = static_cast<uint32_t>(stream.m_stVideoSize.m_ulWidth);
    s.m_ulHeight = static_cast<uint32_t>(stream.m_stVideoSize.m_ulHeight);
    s.m_ulFrameRate = static_cast<uint32_t>(stream.m_ulFrameRate);
    s.m_ulBitRate = static_cast<uint32_t>(network.m_ulRate);
    s.m_ulLossPercent = static_cast<uint32_t>(network.m_ulLossRate);
    s.m_ulTotalLost = static_cast<uint32_t>(network.m_ulLostPackets);
    s.m_ulJitter = static_cast<uint32_t>(network.m_ulJitter);
    s.m_ulRtt = static_cast<uint32_t>(network.m_ulRtt);
    statistics = s;
    return MEDIASDK_OK;
}

VideoEngineImpl::~VideoEngineImpl()
{
    m_sessions.clear();
    IQxsVideoEngine::DestroyEngine(m_engine);
}

int VideoEngineImpl::CreateSession(IVideoSessionApi*& session, int call_id, int content)
{
    session = nullptr;
    if (content != 0 && content != 1)
        return MEDIASDK_BAD_PARAM;
    IQxsVideoChannel* channel = nullptr;
    if (m_engine->CreateChannel(channel, content != 0 ? VSP_CONTENT_VIDEO : VSP_CAMERA_VIDEO) != 0 ||
        channel == nullptr)
        return MEDIASDK_ENGINE_FAILED;
    m_sessions.push_back(std::make_unique<VideoSession>(*this, channel, call_id, content));
    session = m_sessions.back().get();
    return MEDIASDK_OK;
}

int VideoEngineImpl::DestroySession(IVideoSessionApi*& session)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (it->get() == session)
        {
            m_sessions.erase(it);
            session = nullptr;
            return MEDIASDK_OK;
        }
    return MEDIASDK_BAD_PARAM;
}

int VideoEngineImpl::BindCaptureSource(IVideoCaptureSource* source, int type)
{
    if (source == nullptr || (type != VSESS_CAMERA && type != VSESS_CONTENT))
        return MEDIASDK_BAD_PARAM;
    m_bound[type] = source;
    for (auto& s : m_sessions)
        if (s->SessionType() == type)
            s->SourceChanged(SourceProvider(source));
    return MEDIASDK_OK;
}

int VideoEngineImpl::UnBindCaptureSource(int type)
{
    if (type != VSESS_CAMERA && type != VSESS_CONTENT)
        return MEDIASDK_BAD_PARAM;
    m_bound[type] = nullptr;
    for (auto& s : m_sessions)
        if (s->SessionType() == type)
            s->SourceChanged(nullptr);
    return MEDIASDK_OK;
}
} // namespace mediasdk

using namespace mediasdk;

int MediaEngineGlobal::Startup(MediaEngineEventCallback callback)
{
    std::lock_guard<std::mutex> g(g_startLock);
    if (g_started)
        return MEDIASDK_FAILED;
    if (IQxsEngineGlobalApi::EmbeddedSystemInit() != 0)
        return MEDIASDK_ENGINE_FAILED;
    g_callback = callback;
    const QxsStaticImageSnapshotParams snapshot; // no still-image snapshots
    if (IQxsEngineGlobalApi::AvEngineInit(OnEngineEvent, snapshot) != 0)
    {
        IQxsEngineGlobalApi::EmbeddedSystemUnInit();
        g_callback = nullptr;
        return MEDIASDK_ENGINE_FAILED;
    }
    if (ICaptureEngineStation::InitDevice(OnEngineEvent) != 0)
    {
        IQxsEngineGlobalApi::AvEngineUnInit();
        IQxsEngineGlobalApi::EmbeddedSystemUnInit();
        g_callback = nullptr;
        return MEDIASDK_ENGINE_FAILED;
    }
    g_started = true;
    return MEDIASDK_OK;
}

int MediaEngineGlobal::Shutdown()
{
    std::lock_guard<std::mutex> g(g_startLock);
    if (!g_started)
        return MEDIASDK_NOT_STARTED;
    ICaptureEngineStation::DeinitDevice();
    IQxsEngineGlobalApi::AvEngineUnInit();
    IQxsEngineGlobalApi::EmbeddedSystemUnInit();
    g_callback = nullptr;
    g_started = false;
    return MEDIASDK_OK;
}

void MediaEngineGlobal::SetTraceReceiver(MediaTraceReceiver receiver)
{
    log_syslog_set_hook(receiver);
}

int MediaEngineGlobal::GetPrivateCapset(MediaVideoPrivateCapacity& capacity)
{
    QxsPrivateVideoCapacity caps;
    IQxsEngineGlobalApi::GetPrivateVideoCapacity(caps);
    MediaVideoPrivateCapacity out;
    out.m_ucPayloadType = caps.m_ucPayloadType;
    std::memcpy(out.m_szPayloadName, caps.m_arEncodingrName, sizeof(out.m_szPayloadName) - 1);
    out.m_ulClockRate = static_cast<uint32_t>(caps.m_ulClockRate);
    std::memcpy(out.m_szCapability, caps.m_arVideoCapacityParams, sizeof(out.m_szCapability) - 1);
    capacity = out;
    return MEDIASDK_OK;
}

int IVideoCommunicationApi::CreateInstance(IVideoCommunicationApi*& engine)
{
    engine = nullptr;
    if (!Started())
        return MEDIASDK_NOT_STARTED;
    IQxsVideoEngine* e = nullptr;
    if (IQxsVideoEngine::CreateEngine(e, 0) != 0 || e == nullptr)
        return MEDIASDK_ENGINE_FAILED;
    engine = new VideoEngineImpl(e);
    return MEDIASDK_OK;
}

int IVideoCommunicationApi::DestroyInstance(IVideoCommunicationApi*& engine)
{
    if (engine == nullptr)
        return MEDIASDK_BAD_PARAM;
    delete static_cast<VideoEngineImpl*>(engine);
    engine = nullptr;
    return MEDIASDK_OK;
}
