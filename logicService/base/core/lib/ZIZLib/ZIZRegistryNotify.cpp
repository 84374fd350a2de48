// The registry's binding to the message system: write requests to the
// RegistryD thread and change notices to the groups of registry objects.
#include <vector>

#include "ZIZRegistryHandle.h"
#include "_chMessage.h"
#include "_chMsgGroup.h"
#include "_chThreadSnap.h"

namespace
{
class regMessageScheduler : public regWriteScheduler
{
public:
    bool IsTaskAlive(int idTask) override
    {
        chThreadSnap snap(idTask);
        return snap.IsThreadAlive();
    }
    void PostWriteRequest(int idTask, int nDelay) override
    {
        chThreadSnap snap(idTask);
        snap.CancelThreadMsg(regMessageWrite);
        snap.PostThreadMsgEx(regMessageWrite, 0, 0, 0, nullptr, nDelay);
    }
    void PostChangeNotices(const void* const* arrObjects, int nCount) override
    {
        std::vector<chReferenceStringT<char>> listName;
        std::vector<long> listOffset;
        for (int i = 0; i < nCount; ++i)
        {
            listName.push_back(registryGetGroupName(arrObjects[i]));
            listOffset.push_back(registryGetObjectOffset(arrObjects[i]));
        }
        std::vector<int> listTask;
        {
            msgAutoLock lock;
            for (int i = 0; i < nCount; ++i)
                g_uCSystemMessage.groups().QueueGroupMessage(chConstStringT<char>(listName[i]), regMessageWrite,
                                                             (uintptr_t)listOffset[i], (intptr_t)listOffset[i], 0,
                                                             nullptr, listTask);
        }
        g_uCSystemMessage.AwakeTaskList(listTask);
    }
};
} // namespace

regWriteScheduler* registryDefaultScheduler()
{
    static regMessageScheduler s_scheduler;
    return &s_scheduler;
}
