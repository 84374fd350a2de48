#pragma once
// Numbered requests and responses over one packet connection: each packet
// carries a 4-byte big-endian number (bit 31 set for a response) before its
// payload; packets nobody waits for yet are kept until a wait claims them.
#include "_chBaseClass.h"
#include "_chList.h"
#include "_chSocketClass.h"

class SequencePacketSocket
{
public:
    typedef chObjArray_reference<unsigned char, false, 256, true> byteArray;
    enum
    {
        responseBit = 0x80000000u,
        numberMask = 0x7FFFFFFF,
    };

    SequencePacketSocket();

    // Sends a request under the next number, which is returned either way.
    unsigned int sendRequestPacket(const void* pData, int nBytes);
    bool sendRespondPacket(unsigned int uRequest, const void* pData, int nBytes);
    bool sendPacket(unsigned int uNumber, const void* pData, int nBytes);
    // The next request's number and payload; -1 on failure or time-out.
    int waitRequest(byteArray& arrPayload, int nTimeoutMs);
    // The response to the request; false on failure or time-out.
    bool waitRespond(unsigned int uRequest, byteArray& arrPayload, int nTimeoutMs);

    chSocketPacketTCP& connection() { return m_objSocket; }
    int stashedPackets() const { return m_listData.size(); }

private:
    // Takes the first stashed packet that matches; false when none does.
    bool popStashed(bool bRequest, unsigned int uNumber, byteArray& arrPayload, unsigned int& uFound);
    // Receives until a matching packet arrives, stashing the others.
    bool receiveMatching(bool bRequest, unsigned int uNumber, byteArray& arrPayload, unsigned int& uFound,
                         int nTimeoutMs);

    chSocketPacketTCP m_objSocket;
    chCriticalSection m_lock;
    unsigned int m_uLastRequest;
    chObjList_reference<byteArray> m_listData;
};
