#pragma once
// Trace test helpers: the system log caught in a pipe, and the process's
// trace option restored after the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "zizTrace.h"

class systemLogCapture
{
public:
    systemLogCapture()
    {
        if (pipe2(m_aFds, O_CLOEXEC | O_NONBLOCK) != 0)
            ADD_FAILURE() << "pipe2";
        fcntl(m_aFds[1], F_SETPIPE_SZ, 1 << 20);
        m_fdOld = traceSetSystemLogFd(m_aFds[1]);
    }
    ~systemLogCapture()
    {
        traceSetSystemLogFd(m_fdOld);
        close(m_aFds[0]);
        close(m_aFds[1]);
    }
    // Everything written so far.
    std::string take()
    {
        std::string strData;
        char buf[4096];
        ssize_t n;
        while ((n = read(m_aFds[0], buf, sizeof(buf))) > 0)
            strData.append(buf, (size_t)n);
        return strData;
    }

private:
    int m_aFds[2];
    int m_fdOld;
};

class traceOptionGuard
{
public:
    traceOptionGuard() : m_option(uCTraceHelper::getInstance().GetProcessTraceOption()) {}
    ~traceOptionGuard()
    {
        uCTraceHelper& trace = uCTraceHelper::getInstance();
        trace.ResetTraceLevel(m_option.nLevel);
        trace.GetProcessTraceOption().nMethod = m_option.nMethod;
        chReferenceStringT<char> strLine;
        while (trace.ReadSystemTraceString(strLine))
        {
        }
    }

private:
    TraceOutputOption m_option;
};
