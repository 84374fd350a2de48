#include "QxsVideoSharedData.h"

#include "com_trace.h"
#include "rtptrans/SrtpModule.h"

#define VEG "[VEG]:"

CQxsVideoSharedData::CQxsVideoSharedData()
{
    COM_INFO_TRACE_THIS(VEG << "CQxsVideoSharedData::Constructor");
}

CQxsVideoSharedData::~CQxsVideoSharedData()
{
    COM_INFO_TRACE_THIS(VEG << "CQxsVideoSharedData::Deconstruct");
    UnInit();
}

int CQxsVideoSharedData::Init()
{
    COM_INFO_TRACE_THIS(VEG << "Init");
    if (_ok)
        return 0;
    const int res = SrtpModule::InitSRTPModule();
    if (res != 0)
        COM_ERROR_TRACE_THIS(VEG << "Init" << ", init SRTP failed, res=" << res);
    _working_thread = webrtc::ProcessThread::CreateProcessThread();
    if (_working_thread == nullptr)
    {
        COM_ERROR_TRACE_THIS(VEG << "Init" << ", threadptr=null");
        return -1;
    }
    _working_thread->Start();
    _ok = true;
    return 0;
}

void CQxsVideoSharedData::UnInit()
{
    COM_INFO_TRACE_THIS(VEG << "UnInit");
    _ok = false;
    SrtpModule::DeinitSRTPModule();
    if (_working_thread)
    {
        _working_thread->Stop();
        webrtc::ProcessThread::DestroyProcessThread(_working_thread);
        _working_thread = nullptr;
    }
}
