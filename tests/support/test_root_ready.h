#pragma once
// Makes the program's application root before main, so that no singleton
// reads APP_ROOT first; a test that needs the root asserts g_bRootReady.
#include "test_folder.h"

inline const bool g_bRootReady = !testRoot().empty();
