#pragma once
// Trace lines of the network utilities: a level (lower is more important) and
// a module text such as "E:gsNetwork" or "W:SSLSocket".
void netModuleTrace(int nLevel, const char* lpszModule, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
