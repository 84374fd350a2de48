#pragma once
// Reports of the base library (fatal checks and warnings), console output,
// number parsing, socket calls and the message record with its extra data.
// This is the small single-process form of the messaging services that the
// base library relies on.
#include <cstdarg>
#include <cstdint>
#include <sys/socket.h>
#include "xBaseLinux.h"

// The reports (zizErrorMessage, zizWarningMessage, ...) live with the trace.
#include "zizTraceReport.h"

// A failed check of our own invariants: reports the expression and ends the
// process. The expression travels as an argument, so a '%' in it is harmless.
#define chASSERT_AT(szFile, expr)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(szFile, __LINE__, "%s", #expr);                                                  \
    } while (0)

int sockClose(int fd);
int sockSendTo(int fd, const void* pData, int nLength, int nFlags, const sockaddr* pAddress, int nAddressLength);
int sockRecvFrom(int fd, void* pBuffer, int nSize, int nFlags, sockaddr* pAddress, int* pAddressLength);

// A message with an optional block of extra bytes that is copied with it.
// The sender of a message it waits for marks it (SetWaiting), the handling
// side marks it dispatched, and ReplyMessage hands the result back to the
// waiting sender (WaitReply), which then also sees the extra data.
class msgObject
{
public:
    enum
    {
        stateQueued = 0,
        stateDispatched = 1,
        stateReplied = 2,
        stateProcessed = 3,
        stateNew = 14,
    };

    msgObject(unsigned int uMessage = 0, uintptr_t wParam = 0, intptr_t lParam = 0);
    msgObject(const msgObject& other);
    msgObject& operator=(const msgObject& other);
    ~msgObject();

    void* GetExtraData() const { return m_nExtraSize > 0 ? m_pExtraData : nullptr; }
    int GetExtraSize() const { return m_nExtraSize; }
    // Replaces the extra block by nSize bytes (kept when the size is unchanged,
    // removed for 0), copying pData in when it is given.
    void ResetExtraData(int nSize, const void* pData);

    long ReplyMessage(long lResult) { return ReplyMessageEx(lResult, true) ? lResult : -1; }
    // Stores the result of a dispatched message whose sender waits; the first
    // reply wins. True when this call stored the result.
    bool ReplyMessageEx(long lResult, bool bWake);

    void SetWaiting();
    void SetDispatched();
    void SetProcessed();
    int GetState() const;
    bool IsWaiting() const;
    long GetResult() const;
    // Waits (ms, -1 for ever) until the message is replied or processed;
    // true when it was.
    bool WaitReply(int nTimeout) const;

    unsigned int message;
    uintptr_t wParam;
    intptr_t lParam;

private:
    void copyFrom(const msgObject& other);

    unsigned char m_uFlags;
    void* m_pExtraData;
    int m_nExtraSize;
    long m_lResult;
};
