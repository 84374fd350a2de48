// A recording double of the video engine and its channels: every call the
// flat API makes on them is written as one line into a trace, so that tests
// compare the sequence of engine calls. Results can be set per call.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QxsLocalOperations.h"
#include "media_call.h"

struct EngineTrace
{
    std::vector<std::string> lines;
    // Result of a call by its trace line (or line prefix up to a space), 0 otherwise.
    std::map<std::string, int> results;
    int channels = 0;
    int engines = 0;

    int Result(const std::string& line) const
    {
        auto it = results.find(line);
        if (it != results.end())
            return it->second;
        const auto space = line.find(' ');
        it = results.find(line.substr(0, space));
        return it != results.end() ? it->second : 0;
    }
    int Add(const std::string& line)
    {
        lines.push_back(line);
        return Result(line);
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

class FakeChannel final : public IQxsVideoChannel
{
public:
    FakeChannel(EngineTrace& trace, QXS_VIDEO_STREAM_PATTERN pattern)
        : trace_(trace), pattern_(pattern), name_("ch" + std::to_string(++trace.channels))
    {
    }

    int Init(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
             const QxsAddressMultiplexInfo&, const QxsCodecParamsWrapper& codecs, const QxsStreamEncryptInfo& srtp,
             const QxsVideoRtcpParamsInfo& rtcp) override
    {
        Keep(stream, local, remote, codecs, srtp, rtcp);
        return trace_.Add(name_ + ".Init");
    }
    int Reconstruct(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                    const QxsAddressMultiplexInfo&, const QxsCodecParamsWrapper& codecs,
                    const QxsStreamEncryptInfo& srtp, const QxsVideoRtcpParamsInfo& rtcp,
                    QXS_VIDEO_ORIENT_TYPE orient) override
    {
        Keep(stream, local, remote, codecs, srtp, rtcp);
        return trace_.Add(name_ + ".Reconstruct " + std::to_string(orient));
    }
    int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) override
    {
        std::string line = name_ + ".SetParam " + std::to_string(type);
        if (length == 8 && value != nullptr)
        {
            unsigned long long v = 0;
            std::memcpy(&v, value, 8);
            line += "=" + std::to_string(v);
        }
        else if (type == CPT_UPDATE_CODEC_PARAS && length == sizeof(QxsVideoCodecParasUpdater))
        {
            std::memcpy(&updater, value, sizeof updater);
        }
        else if (type == CPT_DISPLAY_LAYOUT && length == sizeof(QxsVideoDisplayInfo))
        {
            std::memcpy(&layout, value, sizeof layout);
        }
        else
        {
            line += " len=" + std::to_string(length);
        }
        return trace_.Add(line);
    }
    int GetParam(CHANN_PARAM_TYPE type, void*, unsigned long length) override
    {
        return trace_.Add(name_ + ".GetParam " + std::to_string(type) + " len=" + std::to_string(length));
    }
    int Start(QXS_VIDEO_ORIENT_TYPE orient) override { return trace_.Add(name_ + ".Start " + std::to_string(orient)); }
    int Stop(QXS_VIDEO_ORIENT_TYPE orient) override { return trace_.Add(name_ + ".Stop " + std::to_string(orient)); }
    QXS_VIDEO_STREAM_PATTERN GetSessType() override { return pattern_; }

    // Frame side: providers feeding the encoder, sinks of the decoded video.
    int ConnectToFrameProvider(IVideoFrameProvider*) override { return trace_.Add(name_ + ".ConnectToFrameProvider"); }
    int DisconnectToFrameProvider(IVideoFrameProvider*) override
    {
        return trace_.Add(name_ + ".DisconnectToFrameProvider");
    }
    int OnDeliveryFrame(const webrtc::I420VideoFrame&) override { return 0; }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 0; }
    long ConnectToDelivery(IVideoFrameDeliverySink*) override { return trace_.Add(name_ + ".ConnectToDelivery"); }
    long DisconnectToDelivery(IVideoFrameDeliverySink*) override
    {
        return trace_.Add(name_ + ".DisconnectToDelivery");
    }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }

    const std::string& name() const { return name_; }

    // What the last Init or Reconstruct was given (texts copied).
    QxsVideoStreamInfo stream;
    QxsVideoRtcpParamsInfo rtcp;
    QxsStreamEncryptInfo srtp;
    std::string local, remote;
    uint16_t localPort = 0, remotePort = 0;
    std::vector<QxsVideoCodecInfo> send, recv;
    QxsVideoCodecInfo sendDefault;
    QxsVideoCodecParasUpdater updater;
    QxsVideoDisplayInfo layout;

private:
    void Keep(const QxsVideoStreamInfo& s, const QxsAddressInfo& l, const QxsAddressInfo& r,
              const QxsCodecParamsWrapper& codecs, const QxsStreamEncryptInfo& e, const QxsVideoRtcpParamsInfo& c)
    {
        stream = s;
        rtcp = c;
        srtp = e;
        local.assign(l.m_pIpAddr != nullptr ? l.m_pIpAddr : "", l.m_pIpAddr != nullptr ? l.m_ulIpAddrLen : 0);
        remote.assign(r.m_pIpAddr != nullptr ? r.m_pIpAddr : "", r.m_pIpAddr != nullptr ? r.m_ulIpAddrLen : 0);
        localPort = l.m_usRtpPort;
        remotePort = r.m_usRtpPort;
        sendDefault = codecs.m_stSendDefault;
        send.assign(codecs.m_pstSendCodec, codecs.m_pstSendCodec + codecs.m_ulSendCodecNum);
        recv.assign(codecs.m_pstRecvCodec, codecs.m_pstRecvCodec + codecs.m_ulRecvCodecNum);
    }

    EngineTrace& trace_;
    QXS_VIDEO_STREAM_PATTERN pattern_;
    std::string name_;
};

class FakeEngine final : public IQxsVideoEngine
{
public:
    explicit FakeEngine(EngineTrace& trace) : trace_(trace) {}
    ~FakeEngine() override = default;

    int GetVersion() override { return 1; }
    int CreateChannel(IQxsVideoChannel*& channel, QXS_VIDEO_STREAM_PATTERN pattern) override
    {
        const int res = trace_.Add("CreateChannel " + std::to_string(pattern));
        channel = res == 0 ? new FakeChannel(trace_, pattern) : nullptr;
        return res;
    }
    int DestroyChannel(IQxsVideoChannel*& channel) override
    {
        auto* c = static_cast<FakeChannel*>(channel);
        const int res = trace_.Add("DestroyChannel " + c->name());
        delete c;
        channel = nullptr;
        return res;
    }
    long SetGlobalOutgoingBandWidth(unsigned long bit_rate) override
    {
        return trace_.Add("SetGlobalOutgoingBandWidth " + std::to_string(bit_rate));
    }
    long SetGlobalIncomingBandWidth(unsigned long bit_rate) override
    {
        return trace_.Add("SetGlobalIncomingBandWidth " + std::to_string(bit_rate));
    }
    int StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) override
    {
        sink = delivery;
        record = info;
        return trace_.Add("StartRecord");
    }
    void StopRecord() override
    {
        sink = nullptr;
        trace_.Add("StopRecord");
    }
    void Destroy() override {}

    IQxsLocalCodingDelivery* sink = nullptr;
    QxsVideoRecordInfo record;

private:
    EngineTrace& trace_;
};

// The factory a manager under test uses: engines write into the current trace.
inline EngineTrace*& CurrentTrace()
{
    static EngineTrace* trace = nullptr;
    return trace;
}

inline VieEngineFactory FakeEngineFactory()
{
    VieEngineFactory f;
    f.create = [](IQxsVideoEngine*& engine, unsigned long) {
        EngineTrace& t = *CurrentTrace();
        const int res = t.Add("CreateEngine");
        engine = res == 0 ? new FakeEngine(t) : nullptr;
        if (engine != nullptr)
            ++t.engines;
        return res;
    };
    f.destroy = [](IQxsVideoEngine*& engine) {
        EngineTrace& t = *CurrentTrace();
        delete static_cast<FakeEngine*>(engine);
        engine = nullptr;
        --t.engines;
        return t.Add("DestroyEngine");
    };
    return f;
}

// Stream parameters with one H.264 codec each way on loopback addresses.
inline tagVideoStreamParams TestStreamParams(uint32_t codecs = 1)
{
    static const char kLocal[] = "127.0.0.1";
    static const char kRemote[] = "127.0.0.2";
    tagVideoStreamParams p;
    p.m_stSendDefault.m_ucPayloadType = 96;
    p.m_stSendDefault.m_ulSize = 640u << 16 | 360u;
    p.m_stRecvDefault = p.m_stSendDefault;
    for (uint32_t i = 0; i < kVieMaxCodecs; ++i)
    {
        p.m_arSendCodecs[i] = p.m_stSendDefault;
        p.m_arSendCodecs[i].m_ucPayloadType = static_cast<uint8_t>(96 + i);
        p.m_arRecvCodecs[i] = p.m_arSendCodecs[i];
    }
    p.m_ulSendCodecNum = codecs;
    p.m_ulRecvCodecNum = codecs < kVieMaxCodecs ? codecs : kVieMaxCodecs;
    p.m_stTransport.m_pLocalAddr = kLocal;
    p.m_stTransport.m_ulLocalAddrLen = sizeof kLocal - 1;
    p.m_stTransport.m_usLocalRtpPort = 5004;
    p.m_stTransport.m_pRemoteAddr = kRemote;
    p.m_stTransport.m_ulRemoteAddrLen = sizeof kRemote - 1;
    p.m_stTransport.m_usRemoteRtpPort = 6004;
    return p;
}

// A manager over the recording engine double, with its trace.
class ManagerFixture
{
public:
    ManagerFixture() { CurrentTrace() = &trace; }
    ~ManagerFixture()
    {
        delete manager;
        CurrentTrace() = nullptr;
    }
    FakeChannel* Channel(MediaCall* call, tagVIDEO_STREAM_TYPE type)
    {
        return static_cast<FakeChannel*>(call->GetChanPtrByType(type));
    }
    FakeEngine* Engine() { return static_cast<FakeEngine*>(manager->engine()); }

    EngineTrace trace;
    MediaCallManager* manager = new MediaCallManager(FakeEngineFactory());
};
