// One end of a benchmark call: our audio engine on the PulseAudio server of
// PULSE_SERVER (its default source and sink), one PCMU stream with RFC 2833
// events between a local and a remote RTP port on 127.0.0.1, echo
// cancellation on as in a call. Prints "ready" once the stream runs and ends
// the call when its standard input closes.
//
//   audio_call_peer <local RTP port> <remote RTP port>
#include "audio_engine_interface.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The engine's trace goes nowhere here.
extern "C" int log_syslog(int, const char*, int)
{
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <local RTP port> <remote RTP port>\n", argv[0]);
        return 2;
    }
    const long local = std::strtol(argv[1], nullptr, 10), remote = std::strtol(argv[2], nullptr, 10);
    if (local <= 0 || local > 65534 || remote <= 0 || remote > 65534)
    {
        std::fprintf(stderr, "ports out of range\n");
        return 2;
    }
    if (audioEngineInit() != AUDIO_ENGINE_OK)
    {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
    }
    mediaCodecInf codec{};
    codec.rxEventPt = codec.txEventPt = 101;
    codec.clockRate = 8000;
    codec.rxCodecType = codec.txCodecType = AUDIO_CODEC_PCMU;
    codec.dtmfMode = 1;
    mediaTransInf trans{};
    trans.uiIpv4Enable = 1;
    trans.pcIpAddr = "127.0.0.1";
    trans.usLocRtpPort = static_cast<uint16_t>(local);
    trans.usRemRtpPort = static_cast<uint16_t>(remote);
    trans.usRemRtcpPort = static_cast<uint16_t>(remote + 1);
    if (audioEngineCreateStream(&codec, &trans) != AUDIO_ENGINE_OK)
    {
        std::fprintf(stderr, "stream did not start\n");
        audioEngineDeinit();
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0)
    {
    }
    audioEngineDeleteStream();
    audioEngineDeinit();
    return 0;
}
