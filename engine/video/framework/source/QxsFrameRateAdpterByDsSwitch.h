// The data-share switch: on while a content stream is received. Meanwhile the
// content decoder reports the frame rate it receives and the content encoder
// asks which frame rate to send, so that both ends of a relayed share run at
// the same rate. Shared by channels, the content decoder's thread and the
// encoder: every field is read and written under m_Lock.
#pragma once

#include "com_lock.h"

class QxsFrameRateAdpterByDsSwitch
{
public:
    // 0 switches the mode on, any other value off; each switch clears the rates.
    void NotifyDataSharingSwithOpt(int opt);
    // The content decoder's received frame rate (kept when within 3 fps).
    void SetRecvingFrameRate(unsigned long fps);
    bool IsDataShareSwitchMode() const;
    // The frame rate the content encoder should use for its desired rate.
    unsigned long QueryDataShareSwitchFrameRate(unsigned long desired);

private:
    bool m_bMode = false;
    bool m_bUpdateFlag = false;
    mutable CMyMutex m_Lock;
    unsigned long m_ulRecvFrameRate = 0;
    unsigned long m_ulLastDesired = 0;
    unsigned long _switched_result = 0;
};
