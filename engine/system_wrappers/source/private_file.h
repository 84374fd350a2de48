// Files created by the wrappers are private to the user (0600).
#pragma once

#include <stdio.h>

namespace sysbase_detail
{

// open(2) flags for a file created with mode 0600.
int OpenPrivateFd(const char* path, int flags);

// A stdio stream over a 0600 file. mode is an fopen mode text ("r", "w",
// "a", with "+" and "b" as usual); an existing file keeps its permissions.
FILE* OpenPrivateStream(const char* path, const char* mode);

} // namespace sysbase_detail
