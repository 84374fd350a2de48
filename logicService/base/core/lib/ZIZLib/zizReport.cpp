#include "zizReport.h"

#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

int sockClose(int fd)
{
    return close(fd);
}

int sockSendTo(int fd, const void* pData, int nLength, int nFlags, const sockaddr* pAddress, int nAddressLength)
{
    if (nLength < 0 || nAddressLength < 0)
    {
        errno = EINVAL;
        return -1;
    }
    return (int)sendto(fd, pData, (size_t)nLength, nFlags, pAddress, (socklen_t)nAddressLength);
}

int sockRecvFrom(int fd, void* pBuffer, int nSize, int nFlags, sockaddr* pAddress, int* pAddressLength)
{
    if (nSize < 0 || (pAddressLength && *pAddressLength < 0))
    {
        errno = EINVAL;
        return -1;
    }
    socklen_t nAddressLength = pAddressLength ? (socklen_t)*pAddressLength : 0;
    int nResult = (int)recvfrom(fd, pBuffer, (size_t)nSize, nFlags, pAddress, pAddressLength ? &nAddressLength : nullptr);
    if (nResult >= 0 && pAddressLength)
        *pAddressLength = (int)nAddressLength;
    return nResult;
}

// --- messages -------------------------------------------------------------

namespace
{
// One lock and wake-up for all replies of the process: replies are rare and
// short, and a sender waits only for its own message's state.
std::mutex& replyMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}
std::condition_variable& replyCondition()
{
    static std::condition_variable s_condition;
    return s_condition;
}
const unsigned char flagWaiting = 0x01;
int stateOf(unsigned char uFlags)
{
    return (uFlags >> 1) & 0x0F;
}
unsigned char withState(unsigned char uFlags, int nState)
{
    return (unsigned char)((uFlags & flagWaiting) | (nState << 1));
}
} // namespace

msgObject::msgObject(unsigned int uMessage, uintptr_t wP, intptr_t lP)
    : message(uMessage), wParam(wP), lParam(lP), m_uFlags(withState(0, stateNew)), m_pExtraData(nullptr),
      m_nExtraSize(0), m_lResult(-1)
{
}

msgObject::msgObject(const msgObject& other)
    : message(0), wParam(0), lParam(0), m_uFlags(withState(0, stateNew)), m_pExtraData(nullptr), m_nExtraSize(0),
      m_lResult(-1)
{
    copyFrom(other);
}

msgObject& msgObject::operator=(const msgObject& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

msgObject::~msgObject()
{
    free(m_pExtraData);
}

void msgObject::copyFrom(const msgObject& other)
{
    message = other.message;
    wParam = other.wParam;
    lParam = other.lParam;
    {
        std::lock_guard<std::mutex> lock(replyMutex());
        m_uFlags = other.m_uFlags;
        m_lResult = other.m_lResult;
    }
    ResetExtraData(other.m_nExtraSize, other.m_pExtraData);
}

void msgObject::ResetExtraData(int nExtraSize, const void* pData)
{
    chASSERT_AT("base/core/lib/ZIZLib/zizReport", nExtraSize >= 0);
    if (nExtraSize != m_nExtraSize)
    {
        void* pNew = nExtraSize > 0 ? malloc((size_t)nExtraSize) : nullptr;
        chASSERT_AT("base/core/lib/ZIZLib/zizReport", nExtraSize == 0 || pNew != NULL);
        // Copy before the old block goes: the source may lie inside it.
        if (pNew && pData)
            memcpy(pNew, pData, (size_t)nExtraSize);
        free(m_pExtraData);
        m_pExtraData = pNew;
        m_nExtraSize = nExtraSize;
        return;
    }
    if (m_pExtraData && pData && pData != m_pExtraData)
        memmove(m_pExtraData, pData, (size_t)nExtraSize);
}

bool msgObject::ReplyMessageEx(long lResult, bool bWake)
{
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lock(replyMutex());
        if ((m_uFlags & flagWaiting) && stateOf(m_uFlags) == stateDispatched)
        {
            m_lResult = lResult;
            m_uFlags = withState(m_uFlags, stateReplied);
            bChanged = true;
        }
    }
    if (bChanged && bWake)
        replyCondition().notify_all();
    return bChanged;
}

void msgObject::SetWaiting()
{
    std::lock_guard<std::mutex> lock(replyMutex());
    m_uFlags |= flagWaiting;
}

void msgObject::SetDispatched()
{
    std::lock_guard<std::mutex> lock(replyMutex());
    m_uFlags = withState(m_uFlags, stateDispatched);
}

void msgObject::SetProcessed()
{
    {
        std::lock_guard<std::mutex> lock(replyMutex());
        m_uFlags = withState(m_uFlags, stateProcessed);
    }
    replyCondition().notify_all();
}

int msgObject::GetState() const
{
    std::lock_guard<std::mutex> lock(replyMutex());
    return stateOf(m_uFlags);
}

bool msgObject::IsWaiting() const
{
    std::lock_guard<std::mutex> lock(replyMutex());
    return (m_uFlags & flagWaiting) != 0;
}

long msgObject::GetResult() const
{
    std::lock_guard<std::mutex> lock(replyMutex());
    return m_lResult;
}

bool msgObject::WaitReply(int nTimeout) const
{
    std::unique_lock<std::mutex> lock(replyMutex());
    auto done = [this] {
        int nState = stateOf(m_uFlags);
        return nState == stateReplied || nState == stateProcessed;
    };
    if (nTimeout < 0)
    {
        replyCondition().wait(lock, done);
        return true;
    }
    return replyCondition().wait_for(lock, std::chrono::milliseconds(nTimeout), done);
}
