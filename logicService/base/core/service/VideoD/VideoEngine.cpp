#include "VideoEngine.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "zizTrace.h"

#define VIDEOD_I "I:VideoD"
#define VIDEOD_W "W:VideoD"
#define VIDEOD_E "E:VideoD"

namespace
{
constexpr uint64_t kDefaultBandwidth = 1310720; // 1280 x 1024 bit/s

const char* sessionKind(IVideoSessionApi* session)
{
    return session != nullptr && session->SessionType() == 1 ? "share" : "camera";
}
} // namespace

// ---- record builders -------------------------------------------------------------------

static bool toVideoCodec(const media::CodecInfo& codec, MediaVideoCodecInfo& out, bool send)
{
    out = MediaVideoCodecInfo();
    if (!toVideoCodecType(codec.m_strName.c_str(), out.m_nCodecType))
        return false;
    out.m_ucPayloadType = static_cast<uint8_t>(codec.m_nPayload & 0xff);
    if (codec.m_nBitRate > 0)
        out.m_ulBitRate = static_cast<uint32_t>(codec.m_nBitRate);
    if (send)
    {
        if (codec.m_nSampleRate > 0)
            out.m_ulFrameRate = static_cast<uint32_t>(codec.m_nSampleRate);
        out.m_ulWidth = codec.m_dwVideoSize >> 16;
        out.m_ulHeight = codec.m_dwVideoSize & 0xffff;
    }
    if (codec.m_nPacketMode != 0 && codec.m_nPacketMode != 1 && codec.m_nPacketMode != 2)
        zizModuleTrace(4, VIDEOD_W,
                       "streamInfo.m_nPacketMode == 0 || streamInfo.m_nPacketMode == 1 || "
                       "streamInfo.m_nPacketMode ==2");
    out.m_ulSingleNal = codec.m_nPacketMode == 0 ? 1 : 0;
    out.m_ulProfile = static_cast<uint32_t>(codec.m_nProfile);
    return true;
}

bool toVideoCodec_send(const media::CodecInfo& codec, MediaVideoCodecInfo& out)
{
    return toVideoCodec(codec, out, true);
}

bool toVideoCodec_recv(const media::CodecInfo& codec, MediaVideoCodecInfo& out)
{
    return toVideoCodec(codec, out, false);
}

MediaTransportAddrInfo toTransportAddrInfo(const media::SocketInfo& s)
{
    MediaTransportAddrInfo a;
    a.m_pLocalIp = s.m_strLocalIp.c_str();
    a.m_usLocalRtpPort = static_cast<uint16_t>(s.m_nLocalRtpPort);
    a.m_usLocalRtcpPort = static_cast<uint16_t>(s.m_nLocalRtcpPort);
    a.m_pRemoteIp = s.m_strRemoteIP.c_str();
    a.m_usRemoteRtpPort = static_cast<uint16_t>(s.m_nRemoteRtpPort);
    a.m_usRemoteRtcpPort = static_cast<uint16_t>(s.m_nRemoteRtcpPort);
    return a;
}

media::StreamInfo toVideoStreamInfo(const VideoStatistics& st)
{
    static const char* const profiles[] = {"BP", "MP", "HP", "EP"};
    media::StreamInfo info;
    info.m_strCodecName = st.m_ulCodec == 0 ? "H.264" : st.m_ulCodec == 1 ? "H.263" : "Unknow";
    info.m_dwResolution = st.m_ulWidth << 16 | (st.m_ulHeight & 0xffff);
    info.m_nBandwidth = static_cast<int>(st.m_ulBitRate / 1000);
    info.m_nRate = static_cast<int>(st.m_ulFrameRate);
    info.m_nLostPercent = st.m_ulLossPercent;
    info.m_nTotalLost = st.m_ulTotalLost;
    info.m_nJitter = st.m_ulJitter;
    info.m_strProfile = st.m_ulProfile <= 3 ? profiles[st.m_ulProfile] : "Unknown";
    return info;
}

bool fillCodecSide(MediaVideoCodecSide& side, const media::CodecInfo& negotiated, const media::CodecInfoList& list, bool send,
                   const char* overflowTrace)
{
    side = MediaVideoCodecSide();
    if (!toVideoCodec(negotiated, side.m_stNegotiated, send))
        return false;
    side.m_arAvailable[0] = side.m_stNegotiated;
    uint32_t n = 1;
    for (const auto it = list.begin(); it.hasData(); ++it)
    {
        if (n >= kMediaVideoCodecArrayCapacity)
        {
            zizModuleTrace(4, VIDEOD_W, "%s", overflowTrace);
            break;
        }
        // A listed codec the SDK cannot name is left out of the list.
        if (toVideoCodec(*it, side.m_arAvailable[n], send))
            ++n;
    }
    side.m_ulCount = n;
    return true;
}

// ---- sessions ------------------------------------------------------------------------------

media::StartResult videoSession::Open(VideoEngine& engine, bool content, const MediaVideoCodecArray& codecs,
                                      const media::SocketInfo& socket, const chReferenceStringT<char>& capset,
                                      const chReferenceStringT<char>& rtcp,
                                      const chReferenceStringT<char>& keepAlive,
                                      const chReferenceStringT<char>& sendKey,
                                      const chReferenceStringT<char>& recvKey)
{
    m_engine = &engine;
    MediaVideoPrivateCapacity capacity;
    if (capset.length() > 0)
    {
        capacity = engine.privateCapacity();
        std::memset(capacity.m_szCapability, 0, sizeof capacity.m_szCapability);
        std::strncpy(capacity.m_szCapability, capset.c_str(), sizeof capacity.m_szCapability - 1);
    }
    const MediaTransportAddrInfo address = toTransportAddrInfo(socket);
    MediaVideoRtcpParams rtcpParams;
    setupVideoRtcpParams(rtcpParams, rtcp.c_str(), keepAlive.c_str());
    MediaEncryptParams encrypt;
    setupVideoEncryptParams(encrypt, sendKey.c_str(), recvKey.c_str(), m_keys);
    const bool bSendUnusable = sendKey.length() > 0 && encrypt.m_stSend.m_ulSuite == MEDIA_ENCRYPT_NONE;
    const bool bRecvUnusable = recvKey.length() > 0 && encrypt.m_stRecv.m_ulSuite == MEDIA_ENCRYPT_NONE;
    if (bSendUnusable || bRecvUnusable)
    {
        m_keys.Wipe();
        zizModuleTrace(4, VIDEOD_W, "the session's encryption cannot start: no usable %s key",
                       bSendUnusable ? "send" : "receive");
        return media::StartResult::NoEncryption;
    }
    m_session = engine.CreateVideoChannel(m_callId, content);
    if (m_session == nullptr)
    {
        m_keys.Wipe();
        return media::StartResult::Failed;
    }
    const int res = m_session->Init(VideoSessionParams(), codecs, capacity, address, rtcpParams, encrypt);
    // The SDK copied the keys during Init.
    m_keys.Wipe();
    if (res != 0)
    {
        zizModuleTrace(4, VIDEOD_W, content ? "Fail to init share channel !" : "Media Video Channel Init Failed!");
        engine.DestroyVideoChannel(m_session);
        m_session = nullptr;
        return media::StartResult::Failed;
    }
    return media::StartResult::Ok;
}

bool videoSession::SetRender(void* window, const chRect& rect, int z)
{
    int res = -1; // no call
    if (window == m_render.window())
    {
        if (window != nullptr && m_session != nullptr)
        {
            m_render.fetchRenderInfo(window, rect, z);
            if ((res = m_session->UpdateRender(m_render.record())) != 0)
                zizModuleTrace(4, VIDEOD_W, "Update Peer Video failed, sessionType:%s", sessionKind(m_session));
        }
        return res == 0;
    }
    if (m_render.window() != nullptr)
    {
        if (m_session != nullptr && (res = m_session->StopRender()) != 0)
            zizModuleTrace(4, VIDEOD_W, "Stop Render Peer Video failed, sessionType:%s", sessionKind(m_session));
        m_render.clearWindow();
    }
    if (window != nullptr && m_session != nullptr)
    {
        if (!m_render.fetchRenderInfo(window, rect, z))
            return false; // a window without a size gets no render yet
        if ((res = m_session->AddRender(m_render.record())) != 0)
        {
            zizModuleTrace(4, VIDEOD_W, "Render Peer Video failed, sessionType:%s", sessionKind(m_session));
            m_render.clearWindow();
        }
    }
    return res == 0;
}

media::StartResult videoStream::StartStream(VideoEngine& engine, const media::VideoInfo& info)
{
    StopStream();
    zizModuleTrace(6, VIDEOD_I, "videoStream::StartStream");
    MediaVideoCodecArray codecs;
    if (!fillCodecSide(codecs.m_stSend, info.m_codecEnc, info.m_listAvalidEncCodecs, true,
                       "video: avalid enc codecs > 32") ||
        !fillCodecSide(codecs.m_stRecv, info.m_codecDec, info.m_listAvalidDecCodecs, false,
                       "video: avalid dec codecs > 32"))
        return media::StartResult::Failed;
    const media::StartResult opened =
        Open(engine, false, codecs, info.socket, info.m_strPrivateCapset, info.m_strRtcpParamDec,
             info.m_strH460Param, info.m_strSrtpParamEnc, info.m_strSrtpParamDec);
    if (opened != media::StartResult::Ok)
        return opened;
    // A stream agreed recvonly or inactive sends no picture; its receiver
    // reports go on. Sending again starts a new session, whose encoder
    // opens with a key frame.
    if (m_session->Start(info.m_nSendHeld != 0 ? VSESS_DIRECTION_RECV : VSESS_DIRECTION_BOTH) != 0)
    {
        zizModuleTrace(4, VIDEOD_W, "Media Video Channel Start Failed!");
        StopStream();
        return media::StartResult::Failed;
    }
    return media::StartResult::Ok;
}

void videoStream::StopStream()
{
    if (m_session == nullptr)
        return;
    zizModuleTrace(6, VIDEOD_I, "videoStream::StopStream");
    m_render.clearWindow();
    m_engine->DestroyVideoChannel(m_session);
    m_session = nullptr;
}

bool shareStream::OpenStream(VideoEngine& engine, const media::ShareInfo& info, bool sender)
{
    DestroyStream();
    MediaVideoCodecArray codecs;
    const bool named = sender ? fillCodecSide(codecs.m_stSend, info.m_codecCodec, info.m_listAvalidCodecs, true,
                                              "share: avalid enc codecs > 32")
                              : fillCodecSide(codecs.m_stRecv, info.m_codecCodec, info.m_listAvalidCodecs, false,
                                              "share: avalid dec codecs > 32");
    if (!named)
        return false;
    m_bSender = sender;
    // The content goes one way under the stream's key; the receiver's
    // feedback comes back under the other direction's key. The session is
    // protected both ways or not at all.
    return Open(engine, true, codecs, info.socket, info.m_strPrivateCapset, info.m_strRtcpParamDec,
                info.m_strH460Param, sender ? info.m_strSrtpParam : info.m_strSrtpParamOther,
                sender ? info.m_strSrtpParamOther : info.m_strSrtpParam) == media::StartResult::Ok;
}

bool shareStream::StartStream(VideoEngine& engine, const media::ShareInfo& info, bool sender)
{
    zizModuleTrace(6, VIDEOD_I, "shareStream::StartStream");
    if (!OpenStream(engine, info, sender))
        return false;
    if (m_session->Start(sender ? VSESS_DIRECTION_SEND : VSESS_DIRECTION_RECV) != 0)
    {
        zizModuleTrace(4, VIDEOD_W, "Fail to start share channel bAsSender=%d !", sender);
        return false;
    }
    m_bStarted = true;
    return true;
}

void shareStream::StopStream()
{
    zizModuleTrace(6, VIDEOD_I, "shareStream::StopStream");
    if (m_session == nullptr)
        return;
    m_bStarted = false;
    m_session->StopRender();
    m_render.clearWindow();
    m_session->Stop();
}

void shareStream::DestroyStream()
{
    if (m_session == nullptr)
        return;
    zizModuleTrace(6, VIDEOD_I, "shareStream::DestroyStream");
    m_bStarted = false;
    m_render.clearWindow();
    m_session->Stop();
    m_engine->DestroyVideoChannel(m_session);
    m_session = nullptr;
}

// ---- the adapter -------------------------------------------------------------------------------

VideoEngine::~VideoEngine()
{
    Stop();
    if (m_pVideoEngine != nullptr && IVideoCommunicationApi::DestroyInstance(m_pVideoEngine) != 0)
        zizModuleTrace(4, VIDEOD_W, "res == 0");
    m_pVideoEngine = nullptr;
}

bool VideoEngine::Start(MediaEngineEventCallback callback)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::Start");
    const int res = MediaEngineGlobal::Startup(callback);
    if (res != 0)
    {
        // Reported, and VideoD goes on without video.
        zizModuleTrace(3, VIDEOD_E, "VideoEngine Start failed [%d]", res);
        return false;
    }
    m_bSdkStarted = true;
    if (IVideoCommunicationApi::CreateInstance(m_pVideoEngine) != 0 || m_pVideoEngine == nullptr)
    {
        zizModuleTrace(3, VIDEOD_E, "VideoEngine Start failed: no engine");
        m_pVideoEngine = nullptr;
        MediaEngineGlobal::Shutdown();
        m_bSdkStarted = false;
        return false;
    }
    MediaEngineGlobal::GetPrivateCapset(m_privateCapacity);
    StartSession();
    return true;
}

bool VideoEngine::SetGlobalBandwidth(bool outgoing, uint64_t bitRate)
{
    if (m_pVideoEngine == nullptr)
        return false;
    if (bitRate == 0)
        bitRate = kDefaultBandwidth;
    const int res = outgoing ? m_pVideoEngine->SetGlobalOutgoingBandwidth(bitRate)
                             : m_pVideoEngine->SetGlobalIncomingBandwidth(bitRate);
    zizModuleTrace(6, VIDEOD_I, outgoing ? "SetGlobalOutgoingBandwidth %d result %d" : "SetGlobalIncomingBandwidth %d result %d",
                   static_cast<int>(bitRate), res);
    return res == 0;
}

void VideoEngine::Stop()
{
    if (!m_bSdkStarted)
        return;
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::Stop");
    dropContentSource();
    m_shareStreams.clear();
    m_videoStreams.clear();
    StopSession();
    if (m_pVideoEngine != nullptr)
        IVideoCommunicationApi::DestroyInstance(m_pVideoEngine);
    m_pVideoEngine = nullptr;
    MediaEngineGlobal::Shutdown();
    m_bSdkStarted = false;
}

IVideoSessionApi* VideoEngine::CreateVideoChannel(int callId, bool content)
{
    if (m_pVideoEngine == nullptr)
    {
        zizModuleTrace(3, VIDEOD_E, "m_pVideoEngine != NULL");
        return nullptr;
    }
    IVideoSessionApi* session = nullptr;
    if (m_pVideoEngine->CreateSession(session, callId, content ? 1 : 0) != 0 || session == nullptr)
    {
        zizModuleTrace(3, VIDEOD_E, "Fail to CreateSession(%d, %d)", callId, content ? 1 : 0);
        return nullptr;
    }
    return session;
}

void VideoEngine::DestroyVideoChannel(IVideoSessionApi* session)
{
    if (session == nullptr || m_pVideoEngine == nullptr)
        return;
    zizModuleTrace(6, VIDEOD_I, "DestroyVideoChannel");
    session->StopRender();
    if (session->SessionType() == 0)
    {
        if (m_videoStreams.empty())
        {
            zizModuleTrace(6, VIDEOD_I, "UnBindCaptureSource VSESS_CAMERA");
            m_pVideoEngine->UnBindCaptureSource(VSESS_CAMERA);
            MuteVideoInput(false);
        }
    }
    else if (m_shareStreams.empty() || (m_shareStreams.size() == 1 && m_shareStreams.begin()->second->session() == session))
        dropContentSource();
    session->Stop();
    m_pVideoEngine->DestroySession(session);
}

void VideoEngine::releaseCaptureSource(IVideoCaptureSource*& source)
{
    if (source == nullptr)
        return;
    source->Stop();
    IVideoCaptureSource::DestroyInstance(source);
    source = nullptr;
}

void VideoEngine::dropContentSource()
{
    if (m_pContentSource == nullptr)
        return;
    if (m_pVideoEngine != nullptr)
        m_pVideoEngine->UnBindCaptureSource(VSESS_CONTENT);
    releaseCaptureSource(m_pContentSource);
}

videoStream* VideoEngine::findVideoStreamById(int callId)
{
    auto it = m_videoStreams.find(callId);
    return it == m_videoStreams.end() ? nullptr : it->second.get();
}

shareStream* VideoEngine::findShareStreamById(int callId)
{
    auto it = m_shareStreams.find(callId);
    return it == m_shareStreams.end() ? nullptr : it->second.get();
}

media::StartResult VideoEngine::StartStream(int callId, const media::VideoInfo& info)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::StartStream");
    if (!info.socket.IsValidSocketInfo())
        return media::StartResult::Failed;
    auto& entry = m_videoStreams[callId];
    if (!entry)
        entry = std::make_unique<videoStream>();
    entry->m_callId = callId;
    if (const media::StartResult started = entry->StartStream(*this, info); started != media::StartResult::Ok)
    {
        // A stream that did not start is no stream: the caller hears why.
        m_videoStreams.erase(callId);
        return started;
    }
    if (m_videoStreams.size() == 1 && cameraSource() != nullptr &&
        m_pVideoEngine->BindCaptureSource(cameraSource(), VSESS_CAMERA) != 0)
        zizModuleTrace(4, VIDEOD_W, "res == 0");
    return media::StartResult::Ok;
}

bool VideoEngine::StopStream(int callId)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::StopStream");
    auto it = m_videoStreams.find(callId);
    if (it == m_videoStreams.end())
        return false;
    std::unique_ptr<videoStream> entry = std::move(it->second);
    m_videoStreams.erase(it); // out of the table first, then ended
    entry.reset();
    return true;
}

bool VideoEngine::CreateShareStream(int callId, const media::ShareInfo& info)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::CreateShareStream");
    if (!info.socket.IsValidSocketInfo())
        return false;
    auto& entry = m_shareStreams[callId];
    if (!entry)
        entry = std::make_unique<shareStream>();
    entry->m_callId = callId;
    return entry->OpenStream(*this, info, false);
}

bool VideoEngine::StartShareStream(int callId, const media::ShareInfo& info, bool sender)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::StartShareStream");
    if (!info.socket.IsValidSocketInfo())
        return false; // no content without a peer address
    auto& entry = m_shareStreams[callId];
    if (!entry)
        entry = std::make_unique<shareStream>();
    entry->m_callId = callId;
    if (!entry->StartStream(*this, info, sender))
    {
        m_shareStreams.erase(callId);
        return false;
    }
    return true;
}

bool VideoEngine::StopShareStream(int callId)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::StopShareStream");
    dropContentSource();
    shareStream* s = findShareStreamById(callId);
    if (s == nullptr)
        return false;
    s->StopStream();
    m_env.setShareReceived(0, 0);
    return true;
}

bool VideoEngine::DestroyShareStream(int callId)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEngine::DestroyShareStream");
    dropContentSource();
    auto it = m_shareStreams.find(callId);
    if (it == m_shareStreams.end())
        return false;
    std::unique_ptr<shareStream> entry = std::move(it->second);
    m_shareStreams.erase(it);
    entry.reset();
    return true;
}

bool VideoEngine::SetShareWindow(unsigned long window, const media::ShareInfo& info)
{
    dropContentSource();
    if (window == 0 || m_pVideoEngine == nullptr)
        return false;
    tagVieCaptureSourceInfo record;
    record.m_ulWidth = info.m_codecCodec.m_dwVideoSize >> 16;
    record.m_ulHeight = info.m_codecCodec.m_dwVideoSize & 0xffff;
    record.m_ulFrameRate = static_cast<uint32_t>(info.m_codecCodec.m_nSampleRate > 0 ? info.m_codecCodec.m_nSampleRate : 5);
    record.m_ulOrientation = 180;
    record.m_ulSourceType = VIE_SOURCE_WINDOW;
    record.m_ulWindow = window;
    if (IVideoCaptureSource::CreateInstance(m_pContentSource, record) != 0 || m_pContentSource == nullptr)
    {
        zizModuleTrace(4, VIDEOD_W, "share window capture source not created");
        m_pContentSource = nullptr;
        return false;
    }
    if (m_pContentSource->Start() != 0 || m_pVideoEngine->BindCaptureSource(m_pContentSource, VSESS_CONTENT) != 0)
    {
        zizModuleTrace(4, VIDEOD_W, "res == 0");
        dropContentSource();
        return false;
    }
    return true;
}

bool VideoEngine::ReadSessionStatistics(int callId, media::SessionInfo& info)
{
    bool found = false;
    if (videoStream* v = findVideoStreamById(callId); v != nullptr && v->session() != nullptr)
    {
        found = true;
        VideoStatistics st;
        if (v->session()->GetSendStatistics(st) == 0)
            info.m_stream[media::SessionInfo::VIDEO_SEND] = toVideoStreamInfo(st);
        else
            zizModuleTrace(4, VIDEOD_W, "Media Get Video Send Statis Failed!");
        if (v->session()->GetRecvStatistics(st) == 0)
            info.m_stream[media::SessionInfo::VIDEO_RECV] = toVideoStreamInfo(st);
        else
            zizModuleTrace(4, VIDEOD_W, "Media Get Video Recv Statis Failed!");
    }
    if (shareStream* s = findShareStreamById(callId); s != nullptr && s->started() && s->session() != nullptr)
    {
        found = true;
        VideoStatistics st;
        const int res = s->sender() ? s->session()->GetSendStatistics(st) : s->session()->GetRecvStatistics(st);
        if (res == 0)
            info.m_stream[media::SessionInfo::SHARE] = toVideoStreamInfo(st);
        else
            zizModuleTrace(4, VIDEOD_W, "Media Get Share Statis Failed!");
    }
    return found;
}

IVideoSessionApi* VideoEngine::getRuntimeChannel(int callId, bool main)
{
    if (main)
    {
        videoStream* v = findVideoStreamById(callId);
        return v != nullptr ? v->session() : nullptr;
    }
    shareStream* s = findShareStreamById(callId);
    return s != nullptr && s->started() ? s->session() : nullptr;
}

bool VideoEngine::ResetVideoBitrate(int callId, bool main, int bitRate)
{
    IVideoSessionApi* s = getRuntimeChannel(callId, main);
    if (s == nullptr)
        return false;
    if (s->ResetBitrate(bitRate) != 0)
        zizModuleTrace(4, VIDEOD_W, "res == 0");
    return true;
}

bool VideoEngine::UpdateVoiceReport(int callId, const MediaVoiceReport& report)
{
    IVideoSessionApi* s = getRuntimeChannel(callId, true);
    return s != nullptr && s->UpdateVoiceReport(report) == 0;
}

bool VideoEngine::ResetVideoEncodeParams(int callId, bool main, int width, int height, int frameRate)
{
    IVideoSessionApi* s = getRuntimeChannel(callId, main);
    if (s == nullptr)
        return false;
    if (s->ResetEncodeParams(0, frameRate, width, height) != 0)
        zizModuleTrace(4, VIDEOD_W, "res == 0");
    return true;
}

bool VideoEngine::SendKeyFrame(int callId, bool main)
{
    IVideoSessionApi* s = getRuntimeChannel(callId, main);
    if (s == nullptr)
        return false;
    if (s->SendKeyFrame() != 0)
        zizModuleTrace(4, VIDEOD_W, "res == 0");
    return true;
}

// ---- render placement ----------------------------------------------------------------------------

const media::LayoutWindow* VideoEngine::findSessionOnDispaly(const media::DisplayMonitor& display, int callId, media::LayoutType type)
{
    for (const auto it = display.m_listLayout.begin(); it.hasData(); ++it)
        if (it->m_nCallId == callId && it->m_eType == type)
            return &*it;
    return nullptr;
}

bool VideoEngine::addRenderByLayoutWindow(const media::LayoutWindow& lw, void* window)
{
    switch (lw.m_eType)
    {
    case media::LAYOUT_CALL_VIDEO:
    {
        videoStream* v = findVideoStreamById(lw.m_nCallId);
        return v != nullptr && v->SetRender(window, lw.m_rect, lw.m_nZOrder);
    }
    case media::LAYOUT_CAMERA:
        return findCameraStream()->cameraSession::SetRender(window, lw.m_rect, lw.m_nZOrder);
    default:
    {
        bool res = false;
        for (auto& [id, s] : m_shareStreams)
            res = s->SetRender(window, lw.m_rect, lw.m_nZOrder);
        return res;
    }
    }
}

bool VideoEngine::updateRenderByLayoutWindow(const media::LayoutWindow& lw, void* window)
{
    return addRenderByLayoutWindow(lw, window);
}

void VideoEngine::removeRenderByLayoutWindow(const media::LayoutWindow& lw, void* window)
{
    (void)window;
    addRenderByLayoutWindow(lw, nullptr);
}

bool VideoEngine::SetLayout(const media::DisplayMonitor& display)
{
    if (display.m_nWinHd == 0)
    {
        zizModuleTrace(4, VIDEOD_W, "objNewDisplay.m_nWinHd != 0");
        return false;
    }
    if (display.m_rectWinHd.Width() <= 0 || display.m_rectWinHd.Height() <= 0)
    {
        zizModuleTrace(4, VIDEOD_W, "!objNewDisplay.m_rectWinHd.empty()");
        return false;
    }
    void* window = reinterpret_cast<void*>(display.m_nWinHd);
    for (const auto w = display.m_listLayout.begin(); w.hasData(); ++w)
    {
        for (auto d = m_displays.begin(); d != m_displays.end();)
        {
            media::DisplayMonitor& stored = d->second;
            if (d->first == display.m_nWinHd)
            {
                for (const auto l = stored.m_listLayout.begin(); l.hasData(); ++l)
                    removeRenderByLayoutWindow(*l, window);
                stored.m_listLayout.clear();
            }
            else if (const media::LayoutWindow* moved = findSessionOnDispaly(stored, w->m_nCallId, w->m_eType))
            {
                // The video moves to the new window: only its own entry leaves
                // the old window, whose other renders stay tracked.
                removeRenderByLayoutWindow(*moved, reinterpret_cast<void*>(d->first));
                chObjList_stack<media::LayoutWindow> kept;
                for (const auto l = stored.m_listLayout.begin(); l.hasData(); ++l)
                    if (&*l != moved)
                        kept.push_back(*l);
                stored.m_listLayout = kept;
            }
            if (stored.m_listLayout.empty() && d->first != display.m_nWinHd)
                d = m_displays.erase(d);
            else
                ++d;
        }
    }
    media::DisplayMonitor& stored = m_displays.try_emplace(display.m_nWinHd, display.m_nWinHd).first->second;
    stored.m_nWinHd = display.m_nWinHd;
    for (const auto w = display.m_listLayout.begin(); w.hasData(); ++w)
        if (findSessionOnDispaly(stored, w->m_nCallId, w->m_eType) == nullptr && addRenderByLayoutWindow(*w, window))
            stored.m_listLayout.push_back(*w);
    if (stored.m_listLayout.empty())
        m_displays.erase(display.m_nWinHd);
    return true;
}

bool VideoEngine::UpdateRenderAfterVideoStart()
{
    if (m_displays.empty())
        return false;
    const media::DisplayMonitor& display = m_displays.rbegin()->second;
    if (display.m_nWinHd == 0)
        return false;
    zizModuleTrace(6, VIDEOD_I, "Update render after video start, DisplayMonitor size:%d", display.m_listLayout.size());
    void* window = reinterpret_cast<void*>(display.m_nWinHd);
    for (const auto l = display.m_listLayout.begin(); l.hasData(); ++l)
    {
        removeRenderByLayoutWindow(*l, window);
        addRenderByLayoutWindow(*l, window);
    }
    return true;
}

// ---- SDK events -----------------------------------------------------------------------------------

void VideoEngine::onVideoEngineEvent(videoEngineEnv& env, int event, int streamType, int streamId, int size,
                                     const void* data)
{
    zizModuleTrace(6, VIDEOD_I, "VideoEventCallBack: event_id=%d, stream_type==%d, stream_id=%d, event_data_size=%d",
                   event, streamType, streamId, size);
    const uintptr_t w = static_cast<uintptr_t>(static_cast<intptr_t>(streamId));
    auto word = [&]() {
        int64_t v = 0;
        std::memcpy(&v, data, 8);
        return static_cast<intptr_t>(v);
    };
    switch (event)
    {
    case 1:
    case 2:
        if (data != nullptr && size == 8)
            env.postMedia(event == 1 ? MEDIA_MSG_VIDEO_DEAD : MEDIA_MSG_VIDEO_ALIVE, w, word(), nullptr, 0);
        else
            zizModuleTrace(4, VIDEOD_W, event == 1 ? "EI_VIDEO_DEAD Extra Data invalid" : "EI_VIDEO_ALIVE Extra Data invalid");
        break;
    case 3:
    {
        if (data == nullptr || size != 8)
        {
            zizModuleTrace(3, VIDEOD_E, "EI_VIDEO_RECEIVE_SIZE_CHANGED is not VideoSizeChangeInfo");
            break;
        }
        uint16_t s[4];
        std::memcpy(s, data, sizeof s);
        if (s[3] == 0)
        {
            zizModuleTrace(3, VIDEOD_E, "EI_VIDEO_RECEIVE_SIZE_CHANGED without a height");
            break;
        }
        // The first picture of a stream comes from no size at all (0 x 0):
        // its size is kept and its ratio announced like any other change.
        const double ratios[2] = {s[1] == 0 ? 0.0 : static_cast<double>(s[0]) / s[1],
                                  static_cast<double>(s[2]) / s[3]};
        if (streamType == MEDIASDK_STREAM_MAIN)
            env.setMainStreamReceived(streamId, s[2], s[3]);
        else if (streamType == MEDIASDK_STREAM_CONTENT)
            env.setShareReceived(s[2], s[3]);
        else
        {
            zizModuleTrace(4, VIDEOD_W, "Unknow stream type");
            break;
        }
        zizModuleTrace(6, VIDEOD_I, "EI_VIDEO_RECEIVE_SIZE_CHANGED OldRatio:%f, NewRatio:%f", ratios[0], ratios[1]);
        if (std::fabs(ratios[0] - ratios[1]) > 0.01)
            env.postMedia(MEDIA_MSG_RECV_ASPECT, w, streamType == MEDIASDK_STREAM_CONTENT ? 1 : 0, ratios,
                          sizeof ratios);
        break;
    }
    case 8:
        if (data != nullptr && size == 8)
            env.postMedia(MEDIA_MSG_KEYFRAME_REQUEST, w, word(), nullptr, 0);
        break;
    case 9:
        if (data != nullptr && size == 16)
            env.postMedia(MEDIA_MSG_FLOW_CONTROL, w, word(), static_cast<const unsigned char*>(data) + 8, 4);
        break;
    case MEDIASDK_EVENT_CAMERA_DEVICE_LOST:
        env.postMedia(MEDIA_MSG_CAMERA_LOST, 0, 0, nullptr, 0);
        break;
    case MEDIASDK_EVENT_CAMERA_DEVICE_RESUME:
        env.postMedia(MEDIA_MSG_CAMERA_BACK, 0, 0, nullptr, 0);
        break;
    case 0:
    case 4:
    case 5:
    case 6:
    case 7:
        break;
    default:
        zizModuleTrace(6, VIDEOD_I, "Unknown Video event!");
        break;
    }
}
