#pragma once
// Media settings of peer families that the signalling does not carry (the
// audio payload's byte order, how to ask for a key frame), looked up by the
// beginning of the peer's user-agent text in
// "<app root>/phone/resource/deviceCompatible.xml". Read on every lookup.

#include "_chString.h"

struct CompatDeviceArg
{
    chReferenceStringT<char> device_name;      // empty: no entry matched
    chReferenceStringT<char> audioByteOrder;   // for the call's protocol
    chReferenceStringT<char> keyframe_content; // key-frame request text
};

// `sip`: the call's protocol is SIP (else H.323). The last matching entry
// of the file wins.
CompatDeviceArg GetCompatDeviceArgByUserAgent(bool sip, const char* userAgent);
// The same over a given file.
CompatDeviceArg GetCompatDeviceArgFromFile(const chConstStringT<char>& file, bool sip, const char* userAgent);
