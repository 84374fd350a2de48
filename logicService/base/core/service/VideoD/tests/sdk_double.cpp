#include "sdk_double.h"

#include <cstring>

namespace sdk_double
{
namespace
{
Script g_script;
std::vector<SessionRecord> g_sessions;
std::vector<std::string> g_log;
int g_live = 0;

std::string textOf(const tagVieCaptureSourceInfo& info)
{
    return std::string(info.m_szText, info.m_ulTextLength);
}

const char* kindOf(uint32_t type)
{
    return type == VIE_SOURCE_CAMERA ? "camera" : type == VIE_SOURCE_WINDOW ? "window" : "picture";
}

class FakeSource : public IVideoCaptureSource
{
public:
    explicit FakeSource(const tagVieCaptureSourceInfo& info) : m_info(info) { ++g_live; }
    ~FakeSource() override { --g_live; }
    int Start() override
    {
        const bool fail = g_script.failingStarts.count(Name()) != 0;
        g_log.push_back(std::string("start ") + Name() + (fail ? " failed" : ""));
        return fail ? -1 : 0;
    }
    int Stop() override { return 0; }
    int AddPreview(const VideoRenderParams& p) override
    {
        g_log.push_back("preview " + Name() + (p.m_fLeft > p.m_fRight ? " mirrored" : ""));
        return 0;
    }
    int UpdatePreview(const VideoRenderParams& p) override { return AddPreview(p); }
    int RemovePreview(void*) override
    {
        g_log.push_back("remove preview " + Name());
        return 0;
    }
    int UpdateCapturedOrientation(int degrees) override
    {
        g_log.push_back("orientation " + std::to_string(degrees));
        return 0;
    }
    const tagVieCaptureSourceInfo* CaptureSourceInfo() const override { return &m_info; }
    std::string Name() const { return m_info.m_ulSourceType == VIE_SOURCE_WINDOW ? "window" : textOf(m_info); }

private:
    tagVieCaptureSourceInfo m_info;
};

class FakeSession : public IVideoSessionApi
{
public:
    explicit FakeSession(size_t index) : m_index(index) {}
    SessionRecord& rec() { return g_sessions[m_index]; }
    int Init(const VideoSessionParams&, const MediaVideoCodecArray& codecs, const MediaVideoPrivateCapacity&,
             const MediaTransportAddrInfo& address, const MediaVideoRtcpParams& rtcp,
             const MediaEncryptParams& encrypt) override
    {
        rec().codecs = codecs;
        rec().encrypt = encrypt;
        rec().rtcp = rtcp;
        if (encrypt.m_stSend.m_pKey != nullptr)
            rec().sendKey.assign(reinterpret_cast<const char*>(encrypt.m_stSend.m_pKey), encrypt.m_stSend.m_ulKeyLength);
        if (encrypt.m_stRecv.m_pKey != nullptr)
            rec().recvKey.assign(reinterpret_cast<const char*>(encrypt.m_stRecv.m_pKey), encrypt.m_stRecv.m_ulKeyLength);
        rec().remoteIp = address.m_pRemoteIp != nullptr ? address.m_pRemoteIp : "";
        rec().remotePort = address.m_usRemoteRtpPort;
        g_log.push_back("init " + std::to_string(rec().callId));
        return g_script.failInit ? -1 : 0;
    }
    int Start(int direction) override
    {
        g_log.push_back("start session " + std::to_string(rec().callId) + " " + std::to_string(direction));
        if (g_script.failStart)
            return -1;
        rec().started = direction;
        return 0;
    }
    int AddRender(const VideoRenderParams& r) override
    {
        rec().renders.push_back("add " + std::to_string(r.m_ulWindow));
        return 0;
    }
    int UpdateRender(const VideoRenderParams& r) override
    {
        rec().renders.push_back("update " + std::to_string(r.m_ulWindow));
        return 0;
    }
    int StopRender() override
    {
        rec().renders.push_back("stop");
        return 0;
    }
    int ResetBitrate(int) override { return 0; }
    int UpdateVoiceReport(const MediaVoiceReport& r) override
    {
        rec().voiceReports.push_back(r);
        return 0;
    }
    int ResetEncodeParams(int, int, int, int) override { return 0; }
    int SendKeyFrame() override
    {
        g_log.push_back("key frame " + std::to_string(rec().callId));
        return 0;
    }
    int Stop() override
    {
        rec().started = 0;
        return 0;
    }
    int SessionType() override { return rec().content; }
    int GetSendStatistics(VideoStatistics& s) override
    {
        s = rec().send;
        return 0;
    }
    int GetRecvStatistics(VideoStatistics& s) override
    {
        s = rec().recv;
        return 0;
    }

private:
    size_t m_index;
};

class FakeEngine : public IVideoCommunicationApi
{
public:
    int CreateSession(IVideoSessionApi*& session, int callId, int content) override
    {
        session = nullptr;
        if (g_script.refuseSessions)
            return -1;
        SessionRecord r;
        r.callId = callId;
        r.content = content;
        g_sessions.push_back(r);
        session = new FakeSession(g_sessions.size() - 1);
        return 0;
    }
    int DestroySession(IVideoSessionApi*& session) override
    {
        auto* s = static_cast<FakeSession*>(session);
        s->rec().destroyed = true;
        g_log.push_back("destroy session " + std::to_string(s->rec().callId));
        delete s;
        session = nullptr;
        return 0;
    }
    int BindCaptureSource(IVideoCaptureSource* source, int type) override
    {
        g_log.push_back("bind " + std::to_string(type) + " " + static_cast<FakeSource*>(source)->Name());
        return 0;
    }
    int UnBindCaptureSource(int type) override
    {
        g_log.push_back("unbind " + std::to_string(type));
        return 0;
    }
    int SetGlobalOutgoingBandwidth(uint64_t bitRate) override
    {
        g_log.push_back("outgoing " + std::to_string(bitRate));
        return 0;
    }
    int SetGlobalIncomingBandwidth(uint64_t bitRate) override
    {
        g_log.push_back("incoming " + std::to_string(bitRate));
        return 0;
    }
};
FakeEngine g_engine;
} // namespace

Script& script()
{
    return g_script;
}
std::vector<std::string>& log()
{
    return g_log;
}
void reset()
{
    g_script = Script();
    g_log.clear();
    g_sessions.clear();
}
std::vector<SessionRecord>& sessions()
{
    return g_sessions;
}
int liveSources()
{
    return g_live;
}
IVideoCommunicationApi* engine()
{
    return &g_engine;
}
std::string logSince(size_t from)
{
    std::string out;
    for (size_t i = from; i < g_log.size(); ++i)
        out += (out.empty() ? "" : "; ") + g_log[i];
    return out;
}
} // namespace sdk_double

using namespace sdk_double;

int IVideoCaptureSource::CreateInstance(IVideoCaptureSource*& source, const tagVieCaptureSourceInfo& info)
{
    source = nullptr;
    const std::string name = info.m_ulSourceType == VIE_SOURCE_WINDOW ? "window" : textOf(info);
    if (g_script.refusedCreates.count(name) != 0)
    {
        g_log.push_back("create " + name + " refused");
        return -1;
    }
    g_log.push_back(std::string("create ") + kindOf(info.m_ulSourceType) + " " + name);
    source = new FakeSource(info);
    return 0;
}

int IVideoCaptureSource::DestroyInstance(IVideoCaptureSource*& source)
{
    if (source == nullptr)
        return -2;
    g_log.push_back("destroy " + static_cast<FakeSource*>(source)->Name());
    delete static_cast<FakeSource*>(source);
    source = nullptr;
    return 0;
}

int IVideoDeviceAccess::EnumCameraDevices(CameraDeviceName* devices, int capacity, int& count)
{
    count = 0;
    for (const Camera& c : g_script.cameras)
    {
        if (count >= capacity)
            break;
        CameraDeviceName d;
        std::strncpy(d.m_szName, c.name.c_str(), sizeof d.m_szName - 1);
        std::strncpy(d.m_szUniqueId, c.uid.c_str(), sizeof d.m_szUniqueId - 1);
        devices[count++] = d;
    }
    return 0;
}

int IVideoDeviceAccess::GetCameraCapabilityByUniqueId(const char* uid, int length, VideoCaptureParams* params,
                                                      int capacity, int& count)
{
    count = 0;
    const std::string id(uid, static_cast<size_t>(length));
    g_log.push_back("capabilities " + id);
    for (const Camera& c : g_script.cameras)
        if (c.uid == id)
            for (const VideoCaptureParams& p : c.caps)
                if (count < capacity)
                    params[count++] = p;
    return 0;
}

int MediaEngineGlobal::Startup(MediaEngineEventCallback)
{
    g_log.push_back("startup");
    return g_script.startupFails ? -4 : 0;
}

int MediaEngineGlobal::Shutdown()
{
    g_log.push_back("shutdown");
    return 0;
}

int MediaEngineGlobal::GetPrivateCapset(MediaVideoPrivateCapacity& capacity)
{
    capacity = MediaVideoPrivateCapacity();
    capacity.m_ucPayloadType = 117;
    std::strcpy(capacity.m_szPayloadName, "da-zor");
    std::strcpy(capacity.m_szCapability, "zr-capset=15;zr-ver=1;zr-ext=19");
    return 0;
}

int IVideoCommunicationApi::CreateInstance(IVideoCommunicationApi*& engine)
{
    engine = sdk_double::engine();
    return 0;
}

int IVideoCommunicationApi::DestroyInstance(IVideoCommunicationApi*& engine)
{
    engine = nullptr;
    return 0;
}
