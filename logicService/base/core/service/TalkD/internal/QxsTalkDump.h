#pragma once
// The trace dump of a call record as XML. Keys never appear in it: a
// channel's SRTP key is shown as "true" or "false".

#include "ZIZXmlObject.h"
#include "_TalkData.h"

chReferenceStringT<char> toString(CallStateE e);
chReferenceStringT<char> toString(MediaStreamStateE e);
chReferenceStringT<char> toString(AudioCodecE e);
chReferenceStringT<char> toString(VideoCodecE e);
chReferenceStringT<char> toString(bool b);
chReferenceStringT<char> toString(const chTime& t);
chReferenceStringT<char> toString(int n);

chXmlElement Object2Soap(int n, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(bool b, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const chTime& t, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const talkString& s, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(CallStateE e, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(MediaStreamStateE e, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const dataChannel& c, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const dataStream& s, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const QxsAudioCodec& c, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const QxsVideoCodec& c, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const QxsAudioStream& s, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const QxsVideoStream& s, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const dataCall& c, const char* lpszTag, const char* lpszName);
chXmlElement Object2Soap(const dataQxsCall& c, const char* lpszTag, const char* lpszName);

// Writes the call's dump to the trace at level 9.
void traceDumpCall(const dataQxsCall& call);
