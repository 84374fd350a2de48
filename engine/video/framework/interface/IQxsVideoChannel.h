// One RTP video stream of a call as the engine's other parts see it.
#pragma once

#include "QxsVideoEngineDefines.h"

class IQxsVideoChannel
{
public:
    virtual ~IQxsVideoChannel() = default;
    virtual int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) = 0;
    virtual int GetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) = 0;
    virtual int Start(QXS_VIDEO_ORIENT_TYPE orient) = 0;
    virtual int Stop(QXS_VIDEO_ORIENT_TYPE orient) = 0;
    virtual QXS_VIDEO_STREAM_PATTERN GetSessType() = 0;
};
