// What every channel of an engine shares below the engine object: the module
// process thread that drives their RTP transports, and the SRTP start.
#pragma once

#include "process_thread.h"

class CQxsVideoSharedData
{
public:
    CQxsVideoSharedData();
    ~CQxsVideoSharedData();
    CQxsVideoSharedData(const CQxsVideoSharedData&) = delete;
    CQxsVideoSharedData& operator=(const CQxsVideoSharedData&) = delete;

    // 0 when the process thread runs (also when it already did); -1 when it
    // could not be made. An SRTP start failure is logged and does not count.
    int Init();
    void UnInit();
    bool IsOK() const { return _ok; }
    webrtc::ProcessThread* GetWorkingThread() const { return _working_thread; }

private:
    webrtc::ProcessThread* _working_thread = nullptr;
    bool _ok = false;
};
