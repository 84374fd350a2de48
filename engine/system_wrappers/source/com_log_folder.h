// The folder the media libraries write their trace and log files to.
#pragma once

#include <cstdio>
#include <string>

#include "sysbase_export.h"

// $XDG_STATE_HOME/confclient/log, or ~/.local/state/confclient/log. The folder
// and any missing parents are created with mode 0700. Empty when neither
// variable is set or the folder cannot be made.
SYSBASE_API std::string ComGetLogFolder();

// Creates a folder and its missing parents with mode 0700; true when it exists
// afterwards.
SYSBASE_API bool ComMakePrivateFolder(const std::string& path);

// Opens (creating or emptying) a file with mode 0600 for writing through stdio.
// Symbolic links are not followed. Null on failure.
SYSBASE_API FILE* ComOpenPrivateFile(const std::string& path);
