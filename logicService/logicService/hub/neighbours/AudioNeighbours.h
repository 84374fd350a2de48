#pragma once
// The audio halves of the bridge's stream functions (LogicNeighbours.h):
// the program's StartMediaStream, mediaDestroySession and
// mediaGetSessionStatistics run these beside VideoD's halves.
#include "LogicNeighbours.h"

// Starts the audio stream of a talking call unless bVideoOnly; false when the
// call is missing. A failed start hangs the call up.
bool audioStartMediaStream(int idCall, bool bVideoOnly);
void audioDestroySession(int idCall);
// Fills the audio send and receive entries of info.
void audioGetSessionStatistics(int idCall, SessionInfo& info);
