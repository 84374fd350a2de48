#pragma once
// The call manager's codec entries as the media records' media::CodecInfo, and the
// encoder size and frame rate to restore after content sharing.

#include <stdint.h>

#include "MediaRecords.h"
#include "VideoNegotiation.h"

struct QxsVideoCodec;
struct QxsAudioCodec;

struct VideoCodecE2NameArg
{
    chReferenceStringT<char> name;
    unsigned int size = 0; // packed; 0: none
};

VideoCodecE2NameArg GetVideoNameByCodecE(int codecType);
const char* GetAudioNameByCodecE(int codecType);

void toMediaVideoCodecInfo(const QxsVideoCodec& entry, media::CodecInfo& info);
void toMediaAudioCodecInfo(const QxsAudioCodec& entry, media::CodecInfo& info);

// The negotiation request of a video codec entry.
VideoResolutionNegotiatedParam negotiationRequestOf(const QxsVideoCodec& entry);
// Frame rate in the high 32 bits, packed encoder size in the low ones: the
// video choice when it is not above 1280x720, else 1280x720 at 30.
uint64_t encNegoResolutionOf(const QxsVideoCodec& entry);
// The same for the call's main video; 0 without the call or its video.
uint64_t getEncNegoResolutionById(int callId);
