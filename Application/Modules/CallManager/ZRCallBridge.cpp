#include "ZRCallBridge.h"

ZRCallBridge& ZRCallBridge::shared()
{
    static ZRCallBridge bridge;
    return bridge;
}
