// The codec table and the copy of the negotiated codec list into a stream
// request.
#include "audio_debug.h"
#include "audio_engine_interface.h"

#include <cstring>

namespace
{
const char* const kSender = "audio_engine_interface";
}

const char* const codecNameTable[AUDIO_ENGINE_CODEC_TYPES] = {
    "PCMU",           "PCMA",           "G722.16000",     "Speex.8000",     "Speex.16000",    "Speex.32000",
    "G7221.16000.16", "G7221.16000.24", "G7221.16000.32", "G7221.32000.24", "G7221.32000.32", "G7221.32000.48",
};

void audioEngineSetCodecList(const codecList* list, mediaCodecInf* inf, unsigned count)
{
    if (inf == nullptr || (list == nullptr && count > 0))
        return;
    if (count > AUDIO_ENGINE_MAX_CODECS)
    {
        audioDebugInf(kSender, "codec number error : codec number=%u \r\n", count);
        return;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        codecList& entry = inf->codecs[i];
        memcpy(entry.codecName, list[i].codecName, sizeof entry.codecName);
        entry.codecName[sizeof entry.codecName - 1] = '\0';
        entry.codecType = list[i].codecType;
        entry.codecPayloadType = list[i].codecPayloadType;
        entry.codecBitRate = list[i].codecBitRate;
        entry.codecClockRate = list[i].codecClockRate;
        audioDebugInf(kSender, "set codec list : codec number=%u,i=%u codecPayloadType=%d, codecClockRate=%d\r\n",
                      count, i, entry.codecPayloadType, entry.codecClockRate);
    }
    inf->codecNumber = count;
}
