#pragma once
// The call-log recorder: hears "talkGroup" on the thread that creates it and
// turns every finished or refused call into one call-log entry (dialled,
// received or missed), raising user.ini [MissCalls] "nMissCallCount" for
// each missed one. "bSaveCallHistory" = 0 in user.ini [CallControl] turns
// it off.
//
// Each call keeps its own established time and video flag; an incoming call
// the core declined by itself is logged as missed at once.
//
// The class has the shape the core's bridge knows; the recorder itself is a
// message handler behind it.
#include "TalkCalls.h"
#include "_chString.h"

class CallLogManager
{
public:
    static CallLogManager* getInstance();
    static void releaseInstance();
};

bool callLogManagerHasInstance();

// The number a finished call is logged under.
chReferenceStringT<char> getCallLogNumber(const talk::CallCopy& call);
