#include "container_test_util.h"

int chTracked::s_nLive = 0;
int chTracked::s_nDestroyed = 0;
