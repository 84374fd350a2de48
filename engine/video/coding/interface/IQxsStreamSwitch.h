// A packet source hands ready-made RTP packets to a stream switcher, which
// forwards them to its sender endpoints; key-frame requests go back to the
// source through its notification interface.
#pragma once

#include "IQxsEncodeInterface.h"

// The kind of data handed to Switch; passed through unchanged.
enum QXS_SWITCH_DATA_TYPE
{
    QXS_SWITCH_DATA_VIDEO_RTP = 0,
};

class IQxsSwitchNotificationInterface
{
public:
    virtual ~IQxsSwitchNotificationInterface() = default;
    // 0: the source is asked for a key frame.
    virtual void OnEventNotify(int event) = 0;
    virtual void OnDataFeedBack(const unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind) = 0;
};

class IQxsStreamSwitchInterface : public CMReferenceCountInterface
{
public:
    virtual int InitSwitcher(IQxsSwitchNotificationInterface* notify) = 0;
    virtual int Switch(const unsigned char* data, unsigned long length, QXS_SWITCH_DATA_TYPE kind) = 0;
};
