#include "SupportBridge.h"

SupportBridge& SupportBridge::shared()
{
    static SupportBridge bridge;
    return bridge;
}
