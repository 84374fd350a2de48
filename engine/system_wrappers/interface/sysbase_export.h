// Export marker of libsysbase: the library is built with hidden visibility and
// only declarations marked SYSBASE_API are visible to the media libraries.
#pragma once

#if defined(SYSBASE_BUILDING)
#define SYSBASE_API __attribute__((visibility("default")))
#else
#define SYSBASE_API
#endif
