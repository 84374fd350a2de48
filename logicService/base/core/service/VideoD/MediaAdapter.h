#pragma once
// The stream records of a call built from the call manager's record: the
// main video, audio and content records the media services start, and the
// camera list for the user interface. Every read of the call record is made
// under the talk-data lock.

#include "MediaRecords.h"

class dataQxsCall;

// In a namespace of their own: the core's bridge declares a toShareInfo of
// its own (LogicNeighbours.h) with the same arguments.
namespace videod
{

// The records of the call `callId`; a default record (refused by the
// services) when the call or its stream is missing.
media::VideoInfo toVideoInfo(int callId);
media::AudioInfo toAudioInfo(int callId);
media::ShareInfo toShareInfo(int callId, bool bAsSender);

// The same from a call record the caller holds under the talk-data lock.
media::VideoInfo toVideoInfo(const dataQxsCall& call);
media::AudioInfo toAudioInfo(const dataQxsCall& call);
media::ShareInfo toShareInfo(const dataQxsCall& call, bool bAsSender);

// Appends the names of the cameras; leaves `names` alone when the SDK fails.
void getCameraDeviceNameList(chObjList_reference<chReferenceStringT<char>>& names);
} // namespace videod
