#include "netSequencePacket.h"
#include "_chMisc.h"
#include "zizTrace.h"
#include "zizReport.h"

namespace
{
const char szSequenceModule[] = "netSequencePacket.cpp";

unsigned int readNumber(const unsigned char* p)
{
    return ((unsigned int)p[0] << 24) | ((unsigned int)p[1] << 16) | ((unsigned int)p[2] << 8) | p[3];
}

bool matches(bool bRequest, unsigned int uWanted, unsigned int uNumber)
{
    return bRequest ? (uNumber & SequencePacketSocket::responseBit) == 0 : uNumber == uWanted;
}

class scopedLock
{
public:
    explicit scopedLock(chCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~scopedLock() { m_lock.Unlock(); }

private:
    chCriticalSection& m_lock;
};
} // namespace

SequencePacketSocket::SequencePacketSocket() : m_uLastRequest((unsigned int)zizGetTickCount() & numberMask) {}

unsigned int SequencePacketSocket::sendRequestPacket(const void* pData, int nBytes)
{
    scopedLock guard(m_lock);
    m_uLastRequest = (m_uLastRequest + 1) & numberMask;
    sendPacket(m_uLastRequest, pData, nBytes);
    return m_uLastRequest;
}

bool SequencePacketSocket::sendRespondPacket(unsigned int uRequest, const void* pData, int nBytes)
{
    scopedLock guard(m_lock);
    return sendPacket(uRequest | responseBit, pData, nBytes);
}

bool SequencePacketSocket::sendPacket(unsigned int uNumber, const void* pData, int nBytes)
{
    if (nBytes <= 0 || pData == nullptr || nBytes > chSocketPacketTCP::maxPacketBytes - 4)
    {
        zizWarningMessage(szSequenceModule, __LINE__, "%s", "nBytes > 0");
        return false;
    }
    const unsigned int uLength = (unsigned int)nBytes + 4;
    const unsigned char arrHead[8] = {(unsigned char)(uLength >> 24), (unsigned char)(uLength >> 16),
                                      (unsigned char)(uLength >> 8),  (unsigned char)uLength,
                                      (unsigned char)(uNumber >> 24), (unsigned char)(uNumber >> 16),
                                      (unsigned char)(uNumber >> 8),  (unsigned char)uNumber};
    byteArray arrPacket;
    arrPacket.append(arrHead, 8);
    arrPacket.append(static_cast<const unsigned char*>(pData), nBytes);
    return m_objSocket.Send(arrPacket.data(), arrPacket.size());
}

bool SequencePacketSocket::popStashed(bool bRequest, unsigned int uNumber, byteArray& arrPayload,
                                      unsigned int& uFound)
{
    for (auto it = m_listData.begin(); it.hasData(); ++it)
    {
        const byteArray& arrPacket = *static_cast<const decltype(it)&>(it);
        const unsigned int uThis = readNumber(arrPacket.data());
        if (!matches(bRequest, uNumber, uThis))
            continue;
        zizModuleTrace(4, "W:gsNetwork", "pop %x", uThis);
        arrPayload.append(arrPacket.data() + 4, arrPacket.size() - 4);
        uFound = uThis;
        it.remove();
        return true;
    }
    return false;
}

bool SequencePacketSocket::receiveMatching(bool bRequest, unsigned int uNumber, byteArray& arrPayload,
                                           unsigned int& uFound, int nTimeoutMs)
{
    arrPayload.clear();
    if (popStashed(bRequest, uNumber, arrPayload, uFound))
        return true;
    chTimeout deadline(nTimeoutMs);
    for (;;)
    {
        const int nLeft = nTimeoutMs < 0 ? -1 : deadline.GetLeftMillisecond();
        if (nLeft == 0)
            return false;
        byteArray arrPacket;
        if (!m_objSocket.ReceiveOnePacket(arrPacket, nLeft))
            return false;
        if (arrPacket.size() < 4)
            continue; // no number word: dropped
        const unsigned int uThis = readNumber(arrPacket.data());
        if (matches(bRequest, uNumber, uThis))
        {
            arrPayload.append(arrPacket.data() + 4, arrPacket.size() - 4);
            uFound = uThis;
            return true;
        }
        if (bRequest)
            zizModuleTrace(4, "W:gsNetwork", "push %x", uThis);
        m_listData.push_back(arrPacket);
        if (m_listData.size() > 99)
            zizWarningMessage(szSequenceModule, __LINE__, "%s", "m_listData.size() < 100");
    }
}

int SequencePacketSocket::waitRequest(byteArray& arrPayload, int nTimeoutMs)
{
    scopedLock guard(m_lock);
    unsigned int uFound = 0;
    if (!receiveMatching(true, 0, arrPayload, uFound, nTimeoutMs))
        return -1;
    return (int)uFound;
}

bool SequencePacketSocket::waitRespond(unsigned int uRequest, byteArray& arrPayload, int nTimeoutMs)
{
    scopedLock guard(m_lock);
    unsigned int uFound = 0;
    return receiveMatching(false, uRequest | responseBit, arrPayload, uFound, nTimeoutMs);
}
