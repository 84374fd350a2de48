#pragma once

// Marks what leaves libvcodec. Everything else in the library is hidden.
#if defined(VCODEC_BUILDING)
#define VCODEC_API __attribute__((visibility("default")))
#else
#define VCODEC_API
#endif
