// "CloudD": the thread that hosts the cloud directory and the cloud account,
// so that their timers, replies and settings listeners all arrive there.
#include "CloudAccountWork.h"
#include "CloudHelper.h"
#include "Service.h"
#include "_chMsgGroup.h"
#include "zizTraceStack.h"

namespace
{
class CloudService : public Service
{
public:
    bool AfterServiceStarted() override
    {
        CloudHelper::getInstance();
        cloudAccountCreate();
        msgJoinMessageGroup(chConstStringT<char>("accountGroup"), this,
                            static_cast<msgMethod>(&CloudService::OnSipServiceMessage));
        return true;
    }
    void BeforeServiceStop() override
    {
        LeaveMessageGroup();
        cloudAccountRelease();
        CloudHelper::releaseInstance();
    }
    bool OnSipServiceMessage(msgObject& objMessage)
    {
        if (objMessage.message != 0x300004 || objMessage.wParam != 1)
            return false;
        if (cloudAccountHasInstance())
            cloudAccountImpl()->syncLastAccountState();
        return true;
    }
};

CloudService* s_pCloudService = nullptr;
} // namespace

Service* startCloudService(bool bInHostThread)
{
    if (s_pCloudService == nullptr)
    {
        s_pCloudService = new CloudService();
        s_pCloudService->setupService(chConstStringT<char>("CloudD"), bInHostThread);
    }
    return s_pCloudService;
}

void stopCloudService()
{
    if (s_pCloudService == nullptr)
        return;
    s_pCloudService->cleanupService();
    delete s_pCloudService;
    s_pCloudService = nullptr;
}

void cloud_startService()
{
    chTraceStack trace(9, "void cloud_startService()");
    startCloudService(false)->waitServiceStarted();
}

void cloud_stopService()
{
    stopCloudService();
}
