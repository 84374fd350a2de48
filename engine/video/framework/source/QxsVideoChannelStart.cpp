// Starting, stopping and tearing down a channel's directions and transport.
#include <string.h>

#include "QxsVideoChannel.h"
#include "QxsVideoChannelTrace.h"
#include "process_thread.h"

int CQxsVideoChannel::Start(QXS_VIDEO_ORIENT_TYPE orient)
{
    if (!m_bInited)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Start" << ", not inited");
        return QXS_VENGINE_NOT_READY;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "Start" << ", sesstype=" << static_cast<int>(m_enChanSessType)
                                         << ", orient=" << static_cast<int>(orient) << ", flag=" << m_bHoldProc);
    m_enOrient = orient;
    if ((orient & QXS_VIDEO_ORIENT_SEND) && !m_bSendStarted)
    {
        m_bSendEnabled = true;
        m_bSendStarted = true;
    }
    if ((orient & QXS_VIDEO_ORIENT_RECV) && !m_bRecvStarted)
        m_bRecvStarted = true;
    _rtp_tpt->Start(orient);
    _rtp_tpt->RegisterRtpFeedBack(this);
    _rtp_tpt->RegisterRtcpFeedBack(this);
    return QXS_VENGINE_OK;
}

int CQxsVideoChannel::Stop(QXS_VIDEO_ORIENT_TYPE orient)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "Stop" << ", orient=" << static_cast<int>(orient)
                                        << ", streamid=" << m_stStreamInfo.m_ulStreamId
                                        << ", sesstype=" << static_cast<int>(m_enChanSessType)
                                        << ", remip=" << m_strRemoteAddr.c_str() << ", flag=" << m_bHoldProc);
    if (_rtp_tpt != nullptr)
    {
        // Both return only after a callback already running has ended.
        _rtp_tpt->RegisterRtpFeedBack(nullptr);
        _rtp_tpt->RegisterRtcpFeedBack(nullptr);
        _rtp_tpt->Stop();
    }
    m_bSendEnabled = false;
    m_bSendStarted = false;
    m_bRecvStarted = false;
    return QXS_VENGINE_OK;
}

void CQxsVideoChannel::DeInitInternal(bool delete_rtp_module)
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "DeInitInternal" << ", delete_rtp_module=" << delete_rtp_module);
    if (m_bSendStarted || m_bRecvStarted)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "DeInitInternal" << " not stopped!, sess=" << static_cast<int>(m_enChanSessType));
        Stop(QXS_VIDEO_ORIENT_BOTH);
    }
    if (_rtp_tpt != nullptr)
    {
        if (m_bModuleRegistered)
        {
            m_rProcessThread.DeRegisterModule(_rtp_tpt);
            m_bModuleRegistered = false;
        }
        if (delete_rtp_module)
        {
            RtpTransportModule::IQxsRtpTransportApi::DestroyRtpTransport(_rtp_tpt);
            _rtp_tpt = nullptr;
            m_bTransportReady = false;
        }
    }
    DestroyAddr();
    DestroyEncryptInfo();
    DeleteCodecParams();
    m_bRemoteKeyRequested = false;
    m_bInited = false;
    m_bHoldProc = false;
    m_ulPendingMaxRecvRate = 0;
}
