#pragma once
// The trace lines the engine wrote through log_syslog, each as
// "<level>|<text>\n", since the last clear.
#include <string>

std::string traceLines();
void clearTraceLines();
