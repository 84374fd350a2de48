#pragma once
// Reports of the trace facility that every layer of the base library uses:
// fatal reports of failed checks, warnings, unfiltered lines to the system
// log, console output and the number parsing of the trace descriptors.
// Kept free of the string and container headers so that those can use it.
#include <cstdarg>

// Fatal report: the line (boot time, red "E:", file, line, process and task
// id, message) goes to the trace output and the system log, then the process
// ends with status 6 after SIGABRT.
[[noreturn]] void zizErrorMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The same with a yellow "W:", to the system log only; returns.
void zizWarningMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// A warning line without source position, to the system log; returns.
void zizOutputWarningString(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
// A formatted line to the system log.
void zizOutputDebugString(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
// Formatted text to standard error (bError) or standard output; the number of
// characters written.
int consoleTracePrintf(bool bError, const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));

// The system log of this platform is standard error. Writes the bytes and a
// newline in one call; the text is never read as a format.
void traceSystemLog(const char* lpszText, int nLength);
// The descriptor the system log writes to (standard error unless the output
// capture moved the original standard error elsewhere). Returns the old one.
int traceSetSystemLogFd(int fd);

// strtol with a checked base (2..35); stores the value truncated to 32 bits
// and returns the position after the number (the text itself without digits).
template <class T> const T* chStrtol(const T* lpszText, int* pValue, int ibase);
template <> const char* chStrtol<char>(const char* lpszText, int* pValue, int ibase);
