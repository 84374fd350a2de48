#include "AudioStreamAdapter.h"

#include "ZIZRegistryHandle.h"
#include "_chMsgGroup.h"
#include "zizTrace.h"

#include <climits>
#include <cstring>
#include <mutex>

namespace
{
const char* const kInfo = "I:AudioD";
const char* const kWarn = "W:AudioD";
const char* const kDebug = "D:AudioD";

AudioEngine* g_pInstance = nullptr;
int g_nState = 0; // 0 never created, 1 created, -1 released
std::mutex g_lockCreate;
std::mutex g_lockRelease;

// The key bytes the engine's transport record points into.
audioKeyBuffers& keyBuffers()
{
    static audioKeyBuffers s_keys;
    return s_keys;
}

std::string transTraceText(const mediaTransInf& t)
{
    return std::string("<mediaTransInf name=\"stTransInf\"><UINT name=\"uiIpv4Enable\">") +
           std::to_string(t.uiIpv4Enable) + "</UINT><CHAR_POINT name=\"pcIpAddr\">" +
           (t.pcIpAddr != nullptr ? t.pcIpAddr : "") + "</CHAR_POINT><unsigned short name=\"usLocRtpPort\">" +
           std::to_string(t.usLocRtpPort) + "</unsigned short><unsigned short name=\"usRemRtpPort\">" +
           std::to_string(t.usRemRtpPort) + "</unsigned short></mediaTransInf>";
}

std::string codecTraceText(const mediaCodecInf& c)
{
    auto uint = [](const char* name, uint32_t v) {
        return std::string("<UINT name=\"") + name + "\">" + std::to_string(v) + "</UINT>";
    };
    return std::string("<mediaCodecInf name=\"stCodecInf\">") + uint("rxEventPt", c.rxEventPt) +
           uint("rxPayLoad", c.rxPayLoad) + uint("clockRate", c.clockRate) + uint("rxCodecType", c.rxCodecType) +
           uint("txCodecType", c.txCodecType) + "</mediaCodecInf>";
}
} // namespace

// ---- conversions -----------------------------------------------------------

mediaTransInf toAudioCallParams(const media::AudioInfo& info, audioKeyBuffers& keys)
{
    mediaTransInf trans;
    memset(&trans, 0, sizeof trans);
    trans.uiIpv4Enable = 1;
    trans.pcIpAddr = info.socket.m_strRemoteIP.c_str();
    trans.usLocRtpPort = static_cast<uint16_t>(info.socket.m_nLocalRtpPort);
    trans.usRemRtpPort = static_cast<uint16_t>(info.socket.m_nRemoteRtpPort);
    if (!info.m_strSrtpParamEnc.empty() || !info.m_strSrtpParamDec.empty())
        setupVideoEncryptInfo(trans.stEncryptInf, info.m_strSrtpParamEnc, info.m_strSrtpParamDec, keys);
    // The method and key length only: the texts and keys are secrets.
    zizModuleTrace(6, kInfo, "toAudioCallParams mode:%d", int(trans.stEncryptInf.mode));
    zizModuleTrace(6, kInfo, "send method:%d keylen:%d, receive method:%d keylen:%d",
                   int(trans.stEncryptInf.sendEncryptMethod), int(trans.stEncryptInf.sendKeyLen),
                   int(trans.stEncryptInf.receiveEncryptMethod), int(trans.stEncryptInf.receiveKeyLen));
    return trans;
}

mediaCodecInf toAudioCallCodec(const media::AudioInfo& info)
{
    mediaCodecInf codec;
    memset(&codec, 0, sizeof codec);
    codec.rxEventPt = static_cast<uint32_t>(info.m_payloadDecDtmf);
    codec.txEventPt = static_cast<uint32_t>(info.m_payloadEncDtmf);
    codec.rxPayLoad = static_cast<uint32_t>(info.m_codecDec.m_nPayload);
    codec.txPayLoad = static_cast<uint32_t>(info.m_codecEnc.m_nPayload);
    codec.clockRate = static_cast<uint32_t>(info.m_codecEnc.m_nSampleRate);
    codec.rxCodecType = static_cast<uint32_t>(mediaGetCodecType(info.m_codecDec.m_strName, info.m_codecDec.m_nBitRate));
    codec.txCodecType = static_cast<uint32_t>(mediaGetCodecType(info.m_codecEnc.m_strName, info.m_codecEnc.m_nBitRate));
    codec.dtmfMode = 0;
    codec.byte1 = info.m_strPrivateCapset.empty() ? 0 : 1;
    return codec;
}

int toAudioCodecList(codecList* list, const media::AudioInfo& info)
{
    if (list == nullptr)
        return 0;
    int n = 0;
    for (const auto it = info.m_listAvalidCodecs.begin(); it.hasData() && n < AUDIO_ENGINE_MAX_CODECS; ++it)
    {
        const media::CodecInfo& c = *it;
        codecList& entry = list[n++];
        snprintf(entry.codecName, sizeof entry.codecName, "%s", c.m_strName.c_str());
        entry.codecType = static_cast<uint16_t>(mediaGetCodecType(c.m_strName, c.m_nBitRate));
        entry.codecPayloadType = static_cast<uint16_t>(c.m_nPayload);
        entry.codecBitRate = static_cast<uint16_t>(c.m_nBitRate);
        entry.codecClockRate = static_cast<uint16_t>(c.m_nSampleRate);
    }
    return n;
}

void setupAudioStatistics(media::StreamInfo& send, media::StreamInfo& receive, const audioNetStatInfo& stat,
                          const media::AudioInfo& info)
{
    send.m_strCodecName = info.m_codecEnc.m_strName;
    send.m_nBandwidth = int(stat.txBitRate);
    send.m_nRate = info.m_codecEnc.m_nSampleRate / 1000;
    send.m_dwResolution = 0;
    send.m_nLostPercent = stat.txLossPercent;
    send.m_nTotalLost = stat.txLostPackets;
    send.m_nJitter = stat.txJitter;
    receive.m_strCodecName = info.m_codecDec.m_strName;
    receive.m_nBandwidth = int(stat.rxBitRate);
    receive.m_nRate = info.m_codecDec.m_nSampleRate / 1000;
    receive.m_dwResolution = 0;
    receive.m_nLostPercent = stat.rxLossPercent;
    receive.m_nTotalLost = stat.rxLostPackets;
    receive.m_nJitter = stat.rxJitter;
}

uint32_t streamDtmfMode(int nDtmfType, uint32_t rxEventPt, uint32_t txEventPt)
{
    switch (nDtmfType)
    {
    case 1:
    case 3: // events and SIP INFO
        // Telephone events when the call agreed on them, else tones in the audio.
        return rxEventPt != 0 || txEventPt != 0 ? 1 : 0;
    case 2:
        // Digits go by SIP INFO: the stream carries neither events nor the
        // key tones.
        return 2;
    default:
        return 0;
    }
}

// ---- one call's stream -----------------------------------------------------

namespace
{
// The far end's receiver reports on the call's sound, from the stream's
// receive thread to "mediaGroup": the call's video send rate reads them as
// a second view of the uplink.
void postVoiceReport(void* user, const audioReceiverReport* report)
{
    const MediaVoiceReportMsg msg{report->rttMs,      report->jitterMs,       report->fractionLost,
                                  report->highestSeq, report->cumulativeLost, report->sendRate,
                                  report->rxJitterMs};
    chThreadGroupSnap(chConstStringT<char>("mediaGroup"))
        .PostGroupMessageEx(MEDIA_MSG_VOICE_REPORT, static_cast<uintptr_t>(reinterpret_cast<intptr_t>(user)),
                            0, sizeof(msg), &msg);
}
} // namespace

media::StartResult audioStream::StartStream(const media::AudioInfo& info, audioKeyBuffers& keys)
{
    StopStream();
    m_info = info;
    mediaTransInf trans = toAudioCallParams(m_info, keys);
    mediaCodecInf codec = toAudioCallCodec(m_info);
    zizModuleTrace(7, kDebug, chConstStringT<char>(transTraceText(trans).c_str()));
    zizModuleTrace(7, kDebug, chConstStringT<char>(codecTraceText(codec).c_str()));
    // A direction agreed as encrypted whose crypto text gives no usable suite
    // and key is never sent or taken in the clear: the start fails for it.
    const bool bSendUnusable =
        !m_info.m_strSrtpParamEnc.empty() && trans.stEncryptInf.sendEncryptMethod == AUDIO_ENCRYPTION_NONE;
    const bool bReceiveUnusable =
        !m_info.m_strSrtpParamDec.empty() && trans.stEncryptInf.receiveEncryptMethod == AUDIO_ENCRYPTION_NONE;
    if (bSendUnusable || bReceiveUnusable)
    {
        zizModuleTrace(3, "E:AudioD", "the stream's encryption cannot start: no usable %s key",
                       bSendUnusable ? "send" : "receive");
        return media::StartResult::NoEncryption;
    }

    codec.dtmfMode = streamDtmfMode(chRegKey("account.ini", "1", "dtmf.type").GetIntValue(kDtmfTypeAbsent),
                                    codec.rxEventPt, codec.txEventPt);

    audioEngineUnmuteMic();
    if (m_nCodecCount > 0)
        audioEngineSetCodecList(m_codecs, &codec, unsigned(m_nCodecCount));
    else
        codec.codecNumber = 0;

    const int nResult = audioEngineCreateStream(&codec, &trans);
    m_bStarted = nResult == 0;
    if (!m_bStarted)
        zizModuleTrace(3, "E:AudioD", "fail to audioEngineCreateStream, iResult:%d", nResult);
    // A call the far end holds receives (its music, if any) and sends nothing.
    else if (m_info.m_nSendHeld != 0 && audioEngineHoldSend(1) != 0)
        zizModuleTrace(4, kWarn, "the held call's sending could not be stopped");
    if (m_bStarted)
        return media::StartResult::Ok;
    return nResult == AUDIO_ENGINE_ESRTP ? media::StartResult::NoEncryption : media::StartResult::Failed;
}

void audioStream::StopStream()
{
    if (!m_bStarted)
        return;
    audioEngineSetReportObserver(nullptr, nullptr);
    audioEngineDeleteStream();
    m_bStarted = false;
}

int audioStream::UpdateCodecList(const media::AudioInfo& info)
{
    m_nCodecCount = toAudioCodecList(m_codecs, info);
    return m_nCodecCount;
}

// ---- the adapter -----------------------------------------------------------

AudioEngine* AudioEngine::getInstance()
{
    if (g_pInstance != nullptr)
        return g_pInstance;
    std::lock_guard<std::mutex> lock(g_lockCreate);
    if (g_pInstance == nullptr)
    {
        if (g_nState != 0)
            zizModuleTrace(1, "E:AudioD", "[E:] re-enter AudioEngine::getInstance()");
        g_nState = 1;
        g_pInstance = new AudioEngine;
    }
    return g_pInstance;
}

void AudioEngine::releaseInstance()
{
    if (g_pInstance == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_lockRelease);
    if (g_pInstance != nullptr)
    {
        if (g_nState != 1)
            zizModuleTrace(1, "E:AudioD", "[E:] re-enter AudioEngine::releaseInstance()");
        g_nState = -1;
        delete g_pInstance;
        g_pInstance = nullptr;
    }
}

bool AudioEngine::hasInstance()
{
    return g_pInstance != nullptr && g_nState == 1;
}

AudioEngine::~AudioEngine()
{
    m_timerRemove.KillTimer();
    m_timerReceive.KillTimer();
    m_mapStream.clear();
}

bool AudioEngine::Start()
{
    if (!m_bStarted)
    {
        m_bStarted = true;
        const int nResult = audioEngineInit();
        zizModuleTrace(6, kInfo, "audioEngineInit code:%d", nResult);
    }
    return true;
}

long AudioEngine::Stop()
{
    if (!m_bStarted)
        return 0;
    m_bStarted = false;
    m_timerRemove.KillTimer();
    m_timerReceive.KillTimer();
    m_listPendingRemove.clear();
    m_mapStream.clear();
    return audioEngineDeinit();
}

long AudioEngine::SetAudioRunningStatus(bool bRunning)
{
    if (bRunning)
        return Start() ? 1 : 0;
    return Stop();
}

void AudioEngine::removeDelayCallId(int idCall)
{
    m_listPendingRemove.remove(idCall);
    if (m_listPendingRemove.empty() && m_timerRemove.IsTimerRuning())
        m_timerRemove.KillTimer();
}

media::StartResult AudioEngine::StartStream(int idCall, const media::AudioInfo& info)
{
    removeDelayCallId(idCall);
    if (m_mapStream.count(idCall) != 0)
        zizWarningMessage(__FILE__, __LINE__, "%s", "typeAudioEngineBundle::value_at(idSession) == NULL");
    media::StartResult result = media::StartResult::Failed;
    if (info.socket.IsValidSocketInfo())
    {
        result = m_mapStream[idCall].StartStream(info, keyBuffers());
        if (result == media::StartResult::Ok)
        {
            audioEngineSetReportObserver(&postVoiceReport,
                                         reinterpret_cast<void*>(static_cast<intptr_t>(idCall)));
            if (!m_timerReceive.IsTimerRuning())
                m_timerReceive.SetTimer(kReceiveCheckMs, this,
                                        static_cast<msgMethod>(&AudioEngine::onCheckReceive));
            return result;
        }
    }
    m_mapStream.erase(idCall);
    return result;
}

bool AudioEngine::StopStream(int idCall)
{
    auto it = m_mapStream.find(idCall);
    if (it == m_mapStream.end())
        return false;
    it->second.StopStream();
    m_listPendingRemove.remove(idCall);
    m_listPendingRemove.push_back(idCall);
    m_timerRemove.KillTimer();
    m_timerRemove.SingleShot(kRemoveDelayMs, this, static_cast<msgMethod>(&AudioEngine::onDelayRemoveAudioStream));
    return true;
}

bool AudioEngine::onDelayRemoveAudioStream(msgObject&)
{
    for (int idCall : m_listPendingRemove)
        m_mapStream.erase(idCall);
    m_listPendingRemove.clear();
    return true;
}

bool AudioEngine::onCheckReceive(msgObject&)
{
    bool bRunning = false;
    for (const auto& [idCall, stream] : m_mapStream)
    {
        if (!stream.isStarted())
            continue;
        bRunning = true;
        if (ReceiveIdleMs(idCall) >= kReceiveCheckMs)
            chThreadGroupSnap(chConstStringT<char>("mediaGroup")).PostGroupMessage(kMsgAudioDead, idCall, 0);
    }
    if (!bRunning)
        m_timerReceive.KillTimer();
    return true;
}

bool AudioEngine::UpdateCodecList(int idCall, const media::AudioInfo& info)
{
    zizModuleTrace(6, kInfo, "UpdateTalkCodec idSession=%d", idCall);
    if (m_mapStream.count(idCall) != 0)
        zizWarningMessage(__FILE__, __LINE__, "%s", "typeAudioEngineBundle::value_at(idSession) == NULL");
    m_mapStream[idCall].UpdateCodecList(info);
    return true;
}

const audioStream* AudioEngine::findStream(int idCall) const
{
    auto it = m_mapStream.find(idCall);
    return it == m_mapStream.end() ? nullptr : &it->second;
}

bool AudioEngine::ReadSessionStatistics(int idCall, media::SessionInfo& info)
{
    auto it = m_mapStream.find(idCall);
    if (it == m_mapStream.end())
        return true;
    audioNetStatInfo stat;
    memset(&stat, 0, sizeof stat);
    if (audioEngineGetStatistics(&stat) != 0)
    {
        zizModuleTrace(4, kWarn, "Media Get Audio Statistics Failed!");
        return true;
    }
    setupAudioStatistics(info.m_stream[media::SessionInfo::AUDIO_SEND], info.m_stream[media::SessionInfo::AUDIO_RECV],
                         stat, it->second.getAudioInfo());
    return true;
}

int AudioEngine::ReceiveIdleMs(int idCall) const
{
    const audioStream* p = findStream(idCall);
    uint32_t uIdle = 0;
    if (p == nullptr || !p->isStarted() || audioEngineGetReceiveIdle(&uIdle) != 0)
        return -1;
    return uIdle > uint32_t(INT_MAX) ? INT_MAX : int(uIdle);
}

bool AudioEngine::SendDTMFKey(int idCall, char cKey, bool)
{
    auto it = m_mapStream.find(idCall);
    // Only a started stream can carry the digit; the digit itself is never
    // written to a trace.
    if (it == m_mapStream.end() || !it->second.isStarted())
        return false;
    const bool bSent = audioEngineSendDTMF(cKey) == 0;
    zizModuleTrace(6, kInfo, "SendDTMFKey call:%d sent:%d", idCall, int(bSent));
    return bSent;
}

bool AudioEngine::PlayDTMF(char cKey)
{
    zizModuleTrace(6, kInfo, "AudioEngine::PlayDTMF");
    audioEnginePlayKeySound(cKey);
    return true;
}

bool AudioEngine::PlayRingFile(const chConstStringT<char>& strPath, bool)
{
    const int nResult = audioEngineStartPlayfile(strPath.c_str());
    zizModuleTrace(6, kInfo, "audioEngine: StartPlayfile:%d %s", nResult, strPath.c_str());
    return nResult == 0;
}

void AudioEngine::StopPlayRing()
{
    audioEngineStopPlayfile();
    zizModuleTrace(6, kInfo, "audioEngine: StopPlayfile");
}

void AudioEngine::SetVolumn(int nVolume)
{
    zizModuleTrace(6, kInfo, "SetVolumn %d", nVolume);
    if (audioEngineCfgPlayVol(nVolume) != 0)
        zizModuleTrace(4, kWarn, "ipvp_set_volume failed");
}

int AudioEngine::GetVolumn()
{
    unsigned uVolume = 0;
    audioEngineGetPlayVol(&uVolume);
    return int(uVolume);
}

bool AudioEngine::SetMicMute(bool bMute)
{
    if (bMute)
        audioEngineMuteMic();
    else
        audioEngineUnmuteMic();
    return true;
}

namespace
{
bool fillNames(int nResult, const audioDevList& devices, media::AudioDeviceNameList& list)
{
    if (nResult != 0)
        return false;
    for (uint32_t i = 0; i < devices.devCount && i < AUDIO_ENGINE_MAX_DEVICES; ++i)
    {
        char name[sizeof devices.devInfo[i].devName + 1];
        memcpy(name, devices.devInfo[i].devName, sizeof devices.devInfo[i].devName);
        name[sizeof devices.devInfo[i].devName] = '\0';
        list.push_back(name);
    }
    return true;
}

int findDevice(const audioDevList& devices, const chConstStringT<char>& strName)
{
    for (uint32_t i = 0; i < devices.devCount && i < AUDIO_ENGINE_MAX_DEVICES; ++i)
    {
        const char* name = devices.devInfo[i].devName;
        const size_t nLength = strnlen(name, sizeof devices.devInfo[i].devName);
        if (nLength == size_t(strName.length()) && memcmp(name, strName.c_str(), nLength) == 0)
            return int(i);
    }
    return -1;
}
} // namespace

bool AudioEngine::GetAudioInputDeviceList(media::AudioDeviceNameList& list)
{
    return fillNames(audioEngineGetInputDeviceList(&m_listInput), m_listInput, list);
}

bool AudioEngine::GetAudioOutputDeviceList(media::AudioDeviceNameList& list)
{
    return fillNames(audioEngineGetOutputDeviceList(&m_listOutput), m_listOutput, list);
}

bool AudioEngine::SetAudioInputDevice(const chConstStringT<char>& strName)
{
    const int i = findDevice(m_listInput, strName);
    return i >= 0 && audioEngineSetInputDevice(int(m_listInput.devInfo[i].devId)) == 0;
}

bool AudioEngine::SetAudioOutputDevice(const chConstStringT<char>& strName)
{
    const int i = findDevice(m_listOutput, strName);
    return i >= 0 && audioEngineSetOutputDevice(int(m_listOutput.devInfo[i].devId)) == 0;
}

namespace
{
bool usingName(int nResult, const audioDevInUse& dev, chReferenceStringT<char>& strName)
{
    if (nResult != 0)
        return false;
    char name[sizeof dev.devName + 1];
    memcpy(name, dev.devName, sizeof dev.devName);
    name[sizeof dev.devName] = '\0';
    strName = chReferenceStringT<char>(name);
    return true;
}
} // namespace

bool AudioEngine::GetAudioInputDeviceName(chReferenceStringT<char>& strName)
{
    audioDevInUse dev = {};
    return usingName(audioEngineGetUsingInputDevice(&dev), dev, strName);
}

bool AudioEngine::GetAudioOutputDeviceName(chReferenceStringT<char>& strName)
{
    audioDevInUse dev = {};
    return usingName(audioEngineGetUsingOutputDevice(&dev), dev, strName);
}

bool AudioEngine::StartAudioInputRecord()
{
    return audioEngineStartGetCapingVolLevel() == 0;
}

void AudioEngine::StopAudioInputRecord()
{
    audioEngineStopGetCapingVolLevel();
}

int AudioEngine::GetAudioInputDeviceVol()
{
    int nLevel = 0;
    return audioEngineGetCapingVolLevel(&nLevel) == 0 ? nLevel : 0;
}

int AudioEngine::GetAudioOutputDeviceVol()
{
    int nLevel = 0;
    return audioEngineGetPlayingVolLevel(&nLevel) == 0 ? nLevel : 0;
}
