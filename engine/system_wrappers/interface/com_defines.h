// Result codes shared by every part of the system wrappers.
#pragma once

#define COM_OK 0
#define COM_ERROR_FAILURE 1000001
#define COM_ERROR_TIMEOUT 1000002
