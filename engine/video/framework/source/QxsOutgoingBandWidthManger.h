// Splits the engine's global outgoing video rate among the sending channels.
// Rate 0 is the auto policy: nothing is registered and every channel sends at
// its own target. Camera legs weigh 1 and reserve 65,536 bit/s each for
// audio; content legs weigh 2. Satisfied legs get their target, the others
// share what remains by weight (water filling), with per-leg caps.
//
// No lock: the callers (channel start/stop/update, the engine's setter)
// serialise the operations. Channels are told of new shares through
// SetParam(CHANN_PARAM_UPDATE_BITRATE) synchronously and must not call back in.
#pragma once

#include <list>

#include "IQxsVideoChannel.h"

class CQxsComOption
{
public:
    // a >= b compared in whole kbit.
    static bool BitRateMoreThanEqual(unsigned long a, unsigned long b) { return a / 1024 >= b / 1024; }
};

class QxsOutgoingBandWidthManger
{
public:
    static constexpr unsigned long kMinRate = 49152;        // floor of a new endpoint
    static constexpr unsigned long kAudioReserve = 65536;   // per camera leg
    static constexpr unsigned long kMaxContentPiece = 2097152;
    static constexpr unsigned long kMaxCameraPiece = 4194304;

    struct SendEndptInfo
    {
        IQxsVideoChannel* sendptr = nullptr;
        unsigned long tbr = 0;
        unsigned long allbr = 0;
        QXS_VIDEO_STREAM_PATTERN sesspatt = VSP_CAMERA_VIDEO;
        QXS_VIDEO_SIZE_TYPE tarsize;
        unsigned long legid = 0;
    };

    unsigned long GetOutgoingRate() const { return m_ulOutgoingRate; }
    bool IsAutoPolicy() const { return m_ulOutgoingRate == 0; }
    long NewOutgoingRate(unsigned long new_rate);
    void AddSendEndpt(IQxsVideoChannel* sendptr, unsigned long tbr, QXS_VIDEO_SIZE_TYPE tarsize,
                      QXS_VIDEO_STREAM_PATTERN sesspatt, unsigned long legid, unsigned long& allbr);
    void RemoveSendEndpt(IQxsVideoChannel* sendptr, unsigned long legid);
    int UpdateTargetBitRate(unsigned long tarrate, QXS_VIDEO_SIZE_TYPE tarsize, QXS_VIDEO_STREAM_PATTERN pattern,
                            unsigned long legid, unsigned long& allbr);

    const std::list<SendEndptInfo>& Endpoints() const { return _send_endpts; }

private:
    void AllocateRate(bool isNew, unsigned long tbr, QXS_VIDEO_STREAM_PATTERN pattern, unsigned long& allbr,
                      unsigned long legid);
    void GetPieces(unsigned long budget, unsigned long factors, unsigned long cameras, unsigned long contents,
                   unsigned long& cameraPiece, unsigned long& contentPiece) const;
    void AccountLegs(unsigned long& factors, unsigned long& cameras, unsigned long& contents,
                     QXS_VIDEO_STREAM_PATTERN pattern) const;
    bool NeedReallocated(unsigned long target, unsigned long piece) const { return target > piece; }
    void UpdateAllocatedRate(IQxsVideoChannel* channel, unsigned long rate);
    void CheckCorrect() const;
    // Tells a channel its new share; a share of 0 would stop its encoder, so
    // it is raised to the floor.
    void Tell(SendEndptInfo& entry, unsigned long grant);

    std::list<SendEndptInfo> _send_endpts;
    unsigned long m_ulOutgoingRate = 0;
    unsigned long m_ulPendingRate = 0;
    bool m_bPending = false;
    // The endpoint an update is made for (null outside UpdateTargetBitRate).
    const SendEndptInfo* m_pReference = nullptr;
};
