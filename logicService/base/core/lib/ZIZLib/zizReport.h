#pragma once
// Reports of the base library (fatal checks and warnings), console output,
// number parsing.
#include <cstdarg>
#include <cstdint>
#include "xBaseLinux.h"

// Fatal report: writes the line (boot time, red "E:", file, line, process and
// task id, message) to the trace and the system log, then ends the process.
[[noreturn]] void zizErrorMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The same with a yellow "W:"; returns.
void zizWarningMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// A warning line without source position; returns.
void zizOutputWarningString(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
// Formatted text to standard error (bError) or standard output.
int consoleTracePrintf(bool bError, const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));

// A failed check of our own invariants: reports the expression and ends the
// process. The expression travels as an argument, so a '%' in it is harmless.
#define chASSERT_AT(szFile, expr)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(szFile, __LINE__, "%s", #expr);                                                  \
    } while (0)

// strtol with a checked base (2..35); returns the position after the number.
template <class T> const T* chStrtol(const T* lpszText, int* pValue, int ibase);
template <> const char* chStrtol<char>(const char* lpszText, int* pValue, int ibase);
