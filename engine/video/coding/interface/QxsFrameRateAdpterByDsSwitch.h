// The data-share frame-rate adapter: one per video engine, owned by the
// engine and reached by encoders and decoders through the engine hoster.
// Every field is read and written under its lock (engine, decoder and encoder
// threads all use it).
#pragma once

#include "com_lock.h"
#include "vcodec_export.h"

// One per video engine: the frame rate to encode at while the far end
// switches between content and camera, from the frame rate received.
class VCODEC_API QxsFrameRateAdpterByDsSwitch
{
public:
    // The engine's switch: 0 turns the mode on, anything else off; each real
    // change starts the rates afresh, a repeated value changes nothing.
    void NotifyDataSharingSwithOpt(int opt);
    // The content decoder's received frame rate while the mode is on (kept
    // unless it moved by 4 fps or more).
    void SetRecvingFrameRate(unsigned long fps);
    // The engine turns the mode on or off; both start the rates afresh.
    void SetDataShareSwitchMode(bool on);
    bool IsDataShareSwitchMode() const;
    // The receiver's frame rate of the far end's stream.
    void UpdateRecvFrameRate(unsigned long long fps);
    unsigned long long QueryDataShareSwitchFrameRate(unsigned long long desired);

private:
    mutable CMyMutex m_Mutex;
    bool m_bSwitchMode = false;
    bool m_bUpdatePending = false;
    unsigned long long m_ulRecvFrameRate = 0;
    unsigned long long m_ulLastDesired = 0;
    unsigned long long _switched_result = 0;
};
