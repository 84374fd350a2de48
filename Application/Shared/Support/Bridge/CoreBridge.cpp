#include "CoreBridge.h"

CoreBridge& CoreBridge::shared()
{
    static CoreBridge s_bridge;
    return s_bridge;
}
