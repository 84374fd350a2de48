#include "QxsOutgoingBandWidthManger.h"

#include <algorithm>
#include <vector>

#include "com_trace.h"

#define OUTBW "[OUTBW]:"

long QxsOutgoingBandWidthManger::NewOutgoingRate(unsigned long new_rate)
{
    COM_INFO_TRACE_THIS(OUTBW << "NewOutgoingRate" << ", new_rate=" << new_rate);
    if (_send_endpts.empty())
    {
        m_ulOutgoingRate = new_rate;
        m_ulPendingRate = 0;
        m_bPending = false;
    }
    else
    {
        m_ulPendingRate = new_rate;
        m_bPending = true;
    }
    return 0;
}

void QxsOutgoingBandWidthManger::AddSendEndpt(IQxsVideoChannel* sendptr, unsigned long tbr,
                                              QXS_VIDEO_SIZE_TYPE tarsize, QXS_VIDEO_STREAM_PATTERN sesspatt,
                                              unsigned long legid, unsigned long& allbr)
{
    allbr = tbr;
    if (_send_endpts.empty() && m_bPending)
    {
        m_ulOutgoingRate = m_ulPendingRate;
        m_ulPendingRate = 0;
        m_bPending = false;
    }
    if (m_ulOutgoingRate == 0)
        return;
    COM_ASSERTE_RETURN(sendptr != NULL, );
    for (const auto& e : _send_endpts)
    {
        if (e.sendptr == sendptr)
        {
            COM_ERROR_TRACE_THIS(OUTBW << "AddSendEndpt" << ", has existed, sendptr=" << static_cast<void*>(sendptr));
            return;
        }
    }
    AllocateRate(true, tbr, sesspatt, allbr, 0);
    if (allbr == 0)
    {
        COM_ERROR_TRACE_THIS(OUTBW << "AddSendEndpt" << ", bandwidth limited");
        allbr = kMinRate;
    }
    COM_INFO_TRACE_THIS(OUTBW << "AddSendEndpt" << ", sendptr=" << static_cast<void*>(sendptr) << ", tbr=" << tbr
                              << ", tarsize=" << tarsize.Packed() << ", legid=" << legid << ", sesspatt="
                              << static_cast<unsigned>(sesspatt) << ", allbr=" << allbr
                              << ", size=" << static_cast<unsigned long>(_send_endpts.size())
                              << ", total=" << m_ulOutgoingRate);
    _send_endpts.push_back(SendEndptInfo{sendptr, tbr, allbr, sesspatt, tarsize, legid});
    CheckCorrect();
}

void QxsOutgoingBandWidthManger::RemoveSendEndpt(IQxsVideoChannel* sendptr, unsigned long legid)
{
    if (m_ulOutgoingRate == 0)
    {
        COM_ASSERTE(_send_endpts.empty());
        return;
    }
    auto it = std::find_if(_send_endpts.begin(), _send_endpts.end(),
                           [&](const SendEndptInfo& e) { return e.sendptr == sendptr; });
    if (it == _send_endpts.end())
    {
        COM_ERROR_TRACE_THIS(OUTBW << "RemoveSendEndpt" << ", not found, sendptr=" << static_cast<void*>(sendptr));
        return;
    }
    _send_endpts.erase(it);
    COM_INFO_TRACE_THIS(OUTBW << "RemoveSendEndpt" << ", sendptr=" << static_cast<void*>(sendptr)
                              << ", size=" << static_cast<unsigned long>(_send_endpts.size()) << ", legid=" << legid);
    if (!_send_endpts.empty())
    {
        unsigned long ignored = 0;
        m_pReference = nullptr;
        AllocateRate(false, 0, VSP_CAMERA_VIDEO, ignored, 0);
        CheckCorrect();
    }
}

int QxsOutgoingBandWidthManger::UpdateTargetBitRate(unsigned long tarrate, QXS_VIDEO_SIZE_TYPE tarsize,
                                                    QXS_VIDEO_STREAM_PATTERN pattern, unsigned long legid,
                                                    unsigned long& allbr)
{
    allbr = tarrate;
    if (m_ulOutgoingRate == 0)
    {
        COM_ASSERTE(_send_endpts.empty());
        return 0;
    }
    if (tarrate < kMinRate)
    {
        COM_ERROR_TRACE_THIS(OUTBW << "UpdateTargetBitRate" << ", tarrate=" << tarrate);
        allbr = 0;
        return -1;
    }
    COM_INFO_TRACE_THIS(OUTBW << "UpdateTargetBitRate" << ", size=" << static_cast<unsigned long>(_send_endpts.size())
                              << ", legid=" << legid << ", tarrate=" << tarrate << ", tarsize=" << tarsize.Packed());
    auto it = std::find_if(_send_endpts.begin(), _send_endpts.end(),
                           [&](const SendEndptInfo& e) { return e.legid == legid && e.sesspatt == pattern; });
    if (it == _send_endpts.end())
    {
        COM_ERROR_TRACE_THIS(OUTBW << "UpdateTargetBitRate" << ", not found");
        return -1;
    }
    it->tbr = tarrate;
    m_pReference = &*it;
    AllocateRate(false, 0, pattern, allbr, legid);
    m_pReference = nullptr;
    // With the rate at or below the audio reserve the split grants nothing;
    // the encoder still gets the floor rather than 0.
    if (allbr == 0)
    {
        allbr = kMinRate;
        it->allbr = kMinRate;
    }
    return 0;
}

void QxsOutgoingBandWidthManger::AccountLegs(unsigned long& factors, unsigned long& cameras, unsigned long& contents,
                                             QXS_VIDEO_STREAM_PATTERN pattern) const
{
    if (pattern == VSP_CAMERA_VIDEO)
    {
        factors += 1;
        cameras += 1;
    }
    else
    {
        factors += 2;
        contents += 1;
    }
}

void QxsOutgoingBandWidthManger::GetPieces(unsigned long budget, unsigned long factors, unsigned long cameras,
                                           unsigned long contents, unsigned long& cameraPiece,
                                           unsigned long& contentPiece) const
{
    cameraPiece = contentPiece = 0;
    COM_ASSERTE_RETURN(factors != 0, );
    const unsigned long unit = budget / factors;
    unsigned long contentExcess = 0, cameraExcess = 0;
    if (contents > 0)
    {
        contentPiece = 2 * unit;
        if (contentPiece > kMaxContentPiece)
        {
            contentExcess = (2 * unit - kMaxContentPiece) * contents;
            contentPiece = kMaxContentPiece;
        }
    }
    if (cameras > 0)
    {
        cameraPiece = unit;
        if (cameraPiece > kMaxCameraPiece)
        {
            cameraExcess = (unit - kMaxCameraPiece) * cameras;
            cameraPiece = kMaxCameraPiece;
        }
    }
    if (cameraExcess && !contentExcess && contents > 0)
        contentPiece += cameraExcess / contents;
    else if (contentExcess && !cameraExcess && cameras > 0)
        cameraPiece += contentExcess / cameras;
    contentPiece = std::min(contentPiece, kMaxContentPiece);
    cameraPiece = std::min(cameraPiece, kMaxCameraPiece);
}

void QxsOutgoingBandWidthManger::Tell(SendEndptInfo& entry, unsigned long grant)
{
    if (grant == 0)
        grant = kMinRate;
    if (&entry != m_pReference && grant != entry.allbr)
    {
        QxsUpdateBitRateInfo info;
        info.m_ulBitRate = grant;
        info.m_stVideoSize = entry.tarsize;
        entry.sendptr->SetParam(CHANN_PARAM_UPDATE_BITRATE, &info, sizeof(info));
    }
    UpdateAllocatedRate(entry.sendptr, grant);
}

void QxsOutgoingBandWidthManger::AllocateRate(bool isNew, unsigned long tbr, QXS_VIDEO_STREAM_PATTERN pattern,
                                              unsigned long& allbr, unsigned long legid)
{
    (void)legid; // the reference endpoint is m_pReference
    if (isNew && tbr < kMinRate)
    {
        allbr = 0;
        return;
    }
    unsigned long factors = 0, cameras = 0, contents = 0, allocated = 0;
    if (isNew)
        AccountLegs(factors, cameras, contents, pattern);
    for (const auto& e : _send_endpts)
    {
        AccountLegs(factors, cameras, contents, e.sesspatt);
        allocated += e.allbr;
    }
    const unsigned long reserve = kAudioReserve * cameras;
    if (m_ulOutgoingRate <= reserve)
    {
        allbr = 0;
        return;
    }
    unsigned long budget = m_ulOutgoingRate - reserve;
    if (isNew && CQxsComOption::BitRateMoreThanEqual(budget, allocated + tbr))
    {
        allbr = tbr;
        return;
    }
    unsigned long cameraPiece = 0, contentPiece = 0;
    GetPieces(budget, factors, cameras, contents, cameraPiece, contentPiece);
    auto pieceOf = [&](QXS_VIDEO_STREAM_PATTERN p) { return p == VSP_CAMERA_VIDEO ? cameraPiece : contentPiece; };

    std::vector<SendEndptInfo*> copy;
    for (auto& e : _send_endpts)
        copy.push_back(&e);
    bool newDone = false, progress = true;
    while (budget > 0 && progress && !copy.empty())
    {
        factors = cameras = contents = 0;
        progress = false;
        unsigned long consumed = 0;
        if (isNew && !newDone)
        {
            if (NeedReallocated(tbr, pieceOf(pattern)))
                AccountLegs(factors, cameras, contents, pattern);
            else
            {
                allbr = tbr;
                consumed = tbr;
                progress = true;
                newDone = true;
            }
        }
        for (auto it = copy.begin(); it != copy.end();)
        {
            SendEndptInfo& e = **it;
            if (NeedReallocated(e.tbr, pieceOf(e.sesspatt)))
            {
                AccountLegs(factors, cameras, contents, e.sesspatt);
                ++it;
                continue;
            }
            const unsigned long grant = e.tbr;
            if (&e == m_pReference)
                allbr = grant;
            Tell(e, grant);
            consumed += grant;
            progress = true;
            it = copy.erase(it);
        }
        if (consumed >= budget || factors == 0)
            break;
        if (consumed > 0)
        {
            budget -= consumed;
            GetPieces(budget, factors, cameras, contents, cameraPiece, contentPiece);
        }
    }
    for (SendEndptInfo* e : copy)
    {
        const unsigned long piece = pieceOf(e->sesspatt);
        if (e == m_pReference)
            allbr = piece;
        Tell(*e, piece);
    }
    if (isNew && !newDone)
    {
        const unsigned long piece = pieceOf(pattern);
        allbr = piece < kMinRate ? 0 : piece;
    }
}

void QxsOutgoingBandWidthManger::UpdateAllocatedRate(IQxsVideoChannel* channel, unsigned long rate)
{
    for (auto& e : _send_endpts)
    {
        if (e.sendptr == channel)
        {
            e.allbr = rate;
            return;
        }
    }
    COM_ASSERTE(false);
}

void QxsOutgoingBandWidthManger::CheckCorrect() const
{
    unsigned long factors = 0, cameras = 0, contents = 0, targets = 0, allocated = 0;
    for (const auto& e : _send_endpts)
    {
        AccountLegs(factors, cameras, contents, e.sesspatt);
        targets += e.tbr;
        allocated += e.allbr;
        COM_TRACE_THIS(MTRACE_LEVEL_DEBUG, OUTBW << "CheckCorrect" << ", sess=" << static_cast<unsigned>(e.sesspatt)
                                                 << ", target=" << e.tbr << ", allocated=" << e.allbr);
    }
    const unsigned long audio = cameras * kAudioReserve;
    const unsigned long realtot = audio + allocated;
    if (realtot != m_ulOutgoingRate && targets != allocated)
        COM_ERROR_TRACE_THIS(OUTBW << "CheckCorrect" << ", audio=" << audio << ", allocated=" << allocated
                                   << ", total=" << m_ulOutgoingRate << ", realtot=" << realtot);
}
