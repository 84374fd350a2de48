#include "IQxsEngineGlobalApi.h"

#include <cstdio>
#include <cstring>

#include "QxsEventReport.h"
#include "QxsLocalOperations.h"
#include "com_trace.h"

#define GLOBALINIT "[GLOBALINIT]:"

namespace
{
const char kPrivEncodingName[] = "da-zor";
constexpr unsigned char kPrivPayloadType = 117;
constexpr unsigned long kPrivClockRate = 90000;
constexpr unsigned long kPrivExtension = 19;
} // namespace

int IQxsEngineGlobalApi::EmbeddedSystemInit()
{
    return QxsSystemComFun::SystemInit();
}

int IQxsEngineGlobalApi::EmbeddedSystemUnInit()
{
    return QxsSystemComFun::SystemUninit();
}

int IQxsEngineGlobalApi::AvEngineInit(EventCallback callback, const QxsStaticImageSnapshotParams& snapshot)
{
    (void)snapshot;
    const int res = QxsSystemComFun::AvSubSystemInit();
    if (res != 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, GLOBALINIT << "AvEngineInit" << ", failed, res=" << res);
        return res;
    }
    QxsEventReportImpl::GetInstance().SetCallBackPointer(callback);
    return 0;
}

void IQxsEngineGlobalApi::AvEngineUnInit()
{
    const int res = QxsSystemComFun::AvSubSystemUninit();
    if (res != 0)
        COM_TRACE(MTRACE_LEVEL_ERROR, GLOBALINIT << "AvEngineUnInit" << ", failed, res=" << res);
}

void IQxsEngineGlobalApi::GetPrivateVideoCapacity(QxsPrivateVideoCapacity& outPrivCaps)
{
    size_t slen = std::strlen(kPrivEncodingName);
    if (!(sizeof(outPrivCaps.m_arEncodingrName) > slen))
    {
        ComAssertFailed(__FILE__, __LINE__, "sizeof(outPrivCaps.m_arEncodingrName) > slen");
        return;
    }
    std::memcpy(outPrivCaps.m_arEncodingrName, kPrivEncodingName, slen + 1);
    outPrivCaps.m_ulClockRate = kPrivClockRate;
    outPrivCaps.m_ucPayloadType = kPrivPayloadType;

    char caps[64];
    const int n = std::snprintf(caps, sizeof(caps), "zr-capset=15;zr-ver=1;zr-ext=%lu", kPrivExtension);
    slen = n > 0 ? static_cast<size_t>(n) : 0;
    if (!(sizeof(outPrivCaps.m_arVideoCapacityParams) > slen))
    {
        ComAssertFailed(__FILE__, __LINE__, "sizeof(outPrivCaps.m_arVideoCapacityParams) > slen");
        return;
    }
    std::memcpy(outPrivCaps.m_arVideoCapacityParams, caps, slen + 1);
}
