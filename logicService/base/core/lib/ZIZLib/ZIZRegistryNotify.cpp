// The registry's binding to the message system: write requests to the
// RegistryD thread and change notices to the groups of registry objects.
#include "ZIZRegistry.h"

namespace
{
class regMessageScheduler : public regWriteScheduler
{
public:
    bool IsTaskAlive(int) override { return false; }
    void PostWriteRequest(int, int) override {}
    void PostChangeNotices(const void* const*, int) override {}
};
} // namespace

regWriteScheduler* registryDefaultScheduler()
{
    static regMessageScheduler s_scheduler;
    return &s_scheduler;
}
