#pragma once

// Marks what leaves libvcapture. Everything else in the library is hidden.
#if defined(VCAPTURE_BUILDING)
#define VCAPTURE_API __attribute__((visibility("default")))
#else
#define VCAPTURE_API
#endif
