#pragma once
// The start of the core's diagnostics, once per process: the diagnostic
// endpoint (when enabled), the crash handlers, the memory line every ten
// seconds, the output capture (not under a debugger) and, in the
// background, the report a crash of the last run left.

void initDiagnose();
// Prints "virtual_size:..., resident_size:..., resident_size_max..." in MiB
// to standard output; nothing when the process's status cannot be read.
void usedMemory();
