#include "SupportLogic.h"

#include "LogicInterface.h"
#include "SupportBridge.h"

void installSupportBridge()
{
    SupportBridge& b = SupportBridge::shared();
    b.startDataShare = [](unsigned long handle) { return startDataShare(handle); };
    b.updateDataShare = [](unsigned long handle) { return updateDataShare(handle); };
    b.stopDataShare = [] { stopDataShare(); };
}
