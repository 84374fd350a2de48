#pragma once
// Scope traces: an opening line when a scope is entered and a closing line
// when it is left, indented two blanks per nesting level of the calling
// thread, so that the trace shows the call tree.
#include <atomic>
#include "zizTrace.h"

// Copies the function name out of a compiler's pretty function name: the
// word before the first '(' (with the parameter list up to the first ')'
// when bWithParameters), cut to 262 characters. lpszOut holds 263 bytes.
void peekFuncName(const char* lpszPretty, char* lpszOut, bool bWithParameters);

class chTraceStack
{
public:
    static const int kNameBytes = 263;

    chTraceStack(int nLevel, const char* lpszFunction, const char* lpszFormat = nullptr, ...)
        __attribute__((format(printf, 4, 5)));
    ~chTraceStack();

private:
    chTraceStack(const chTraceStack&) = delete;
    chTraceStack& operator=(const chTraceStack&) = delete;

    bool m_bEnabled;
    char m_szName[kNameBytes];
};

// The same lines written straight to the system log, with one depth counter
// shared by all threads.
class simpStackTracer
{
public:
    simpStackTracer(const char* lpszFunction, const char* lpszFormat = nullptr, ...)
        __attribute__((format(printf, 3, 4)));
    ~simpStackTracer();
    static std::atomic<int>& getDepth();

private:
    simpStackTracer(const simpStackTracer&) = delete;
    simpStackTracer& operator=(const simpStackTracer&) = delete;

    char m_szName[chTraceStack::kNameBytes];
};

// A formatted line to the system log.
void simpTRACE(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
