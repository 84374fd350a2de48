#pragma once

// Marks what leaves libbwestimate. Everything else in the library is hidden.
#if defined(BWESTIMATE_BUILDING)
#define BWESTIMATE_API __attribute__((visibility("default")))
#else
#define BWESTIMATE_API
#endif
