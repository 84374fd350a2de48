#include "container_test_util.h"

std::atomic<int> chTracked::s_nLive{0};
std::atomic<int> chTracked::s_nDestroyed{0};
