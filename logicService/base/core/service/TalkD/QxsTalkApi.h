#pragma once
// The talk API: how the rest of the core reaches calls and accounts. Every
// function runs on the caller's thread and takes the talk-data lock itself.
// What a call or an account holds is read through the copies of TalkCalls.h;
// the functions that hand out the records themselves are TalkD's own
// (internal/_QxsTalkRecordsApi.h).

#include "_chList.h"
#include "_chString.h"

enum
{
    ME_EMPTY_DIAL = -98,
    ME_NETWORK_ERROR = -100,
    ME_CALL_PLACING = -97,
    ME_CALL_IN_PROGRESS = -96,
    ME_H323_UNAVAILABLE = -88,
    ME_SIP_UNAVAILABLE = -89,
    ME_NO_SERVICE = -87,
    // At most this many calls are dialled at once for a conference.
    TALK_MAX_CONFERENCE_CALLS = 32,
};

struct tkCallFeatures
{
    chReferenceStringT<char> m_strSiteName;
    chReferenceStringT<char> m_strCallType;
    int32_t m_iUplinkBandwidth = 0;
    int32_t m_iDownlinkBandwidth = 0;
};

typedef chObjList_reference<chReferenceStringT<char>, 32, true> tkDialList;

int tk_getVideoStreamCount();
int tk_getTalkingStreamCount();
long tk_getTalkingStartTime();
bool tk_isCallEncrypt(int idCall);
bool tk_isTalkDnd();
void tk_setTalkDnd(bool b);
// Waits for the TalkD thread, at most talkAnswerDeadlineMs(): false when the
// call was not answered in that time.
bool tk_AnswerCall(int idCall);
void tk_hangupCall(int idCall, bool bFlag);
// Ends a call whose media could not start (its encryption, when bEncryption):
// the BYE carries the reason (RFC 3326).
void tk_hangupCallMediaFailed(int idCall, bool bEncryption);
void tk_refuseCall(int idCall, bool bFlag);
void tk_hangupAllCalls();
bool tk_hasCall();
bool tk_isSipServiceAvailable();
bool tk_isH323ServiceAvailable();
bool tk_hasShareStream();
unsigned long tk_getShareHandle();
bool tk_isShareStreamAsSender();
bool tk_supportDataShare();
void tk_requestKeyFrame(int idCall, bool bVideo);
void tk_requestVideoBitrate(int idCall, bool bVideo, unsigned uBitrate);

// The protocol mask of a dial text: 1 H.323, 2 SIP, 3 either, 4 cloud, 7 all.
int getProtocolByConfigAndUrl(const chConstStringT<char>& strDial, int nDialType);
int tk_makeCall(const chConstStringT<char>& strDial, bool bVideo, int nBandwidth, int nDialType);
int tk_makeConferenceCall(const tkDialList& listDial, bool bVideo, int nBandwidth);

bool tk_startDataShare(unsigned long hHandle);
bool tk_updateDataShare(unsigned long hHandle);
void tk_stopDataShare();
void tk_DataShareDirectionChange(unsigned long hHandle);

bool tk_getCallFeatures(tkCallFeatures& features);
bool tk_setCallFeatures(const tkCallFeatures& features);

// Starts and stops the TalkD service (the core's start and stop).
void tk_startService();
void tk_stopService();
