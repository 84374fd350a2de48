#pragma once
// The stream records of a call built from the call manager's record: the
// main video, audio and content records the media services start, and the
// camera list for the user interface. They are built from the copy of the
// call TalkD hands out.

#include "MediaRecords.h"
#include "TalkCalls.h"

// In a namespace of their own: the core's bridge declares a toShareInfo of
// its own (LogicNeighbours.h) with the same arguments.
namespace videod
{

// The records of the call `callId`; a default record (refused by the
// services) when the call or its stream is missing.
media::VideoInfo toVideoInfo(int callId);
media::AudioInfo toAudioInfo(int callId);
media::ShareInfo toShareInfo(int callId, bool bAsSender);

// The same from a copy of the call.
media::VideoInfo toVideoInfo(const talk::CallCopy& call);
media::AudioInfo toAudioInfo(const talk::CallCopy& call);
media::ShareInfo toShareInfo(const talk::CallCopy& call, bool bAsSender);

// Appends the names of the cameras; leaves `names` alone when the SDK fails.
void getCameraDeviceNameList(chObjList_reference<chReferenceStringT<char>>& names);
} // namespace videod
