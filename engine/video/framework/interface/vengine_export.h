#pragma once
#if defined(VENGINE_BUILDING)
#define VENGINE_API __attribute__((visibility("default")))
#else
#define VENGINE_API
#endif
