#pragma once
// Whether a debugger traces this process: non-zero when the kernel reports a
// tracer, and also when that cannot be read; zero otherwise.
extern "C" int check_debugger(void);
