#pragma once
// The message record of the message system.
#include <cstdint>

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
