#pragma once
// The stream interface the HTTP client reads and writes through: a transport
// that sends bytes, waits a bounded time for bytes, and tells whether the
// peer has ended its side in order.
#include "_chArray.h"

typedef chObjArray_reference<unsigned char, false, 256, true> chByteArray;

class chStream
{
public:
    // True when all nBytes were written.
    virtual bool write(const void* pData, int nBytes)
    {
        (void)pData, (void)nBytes;
        return false;
    }
    // Replaces the buffer with what arrived within the time-out: the byte
    // count; 0 when nothing arrived (see isEof); below 0 on failure.
    virtual int read(chByteArray& arrBuffer, int nTimeoutMs)
    {
        (void)arrBuffer, (void)nTimeoutMs;
        return -1;
    }
    // True once the stream has ended: the peer closed it in order, or it was
    // disconnected.
    virtual bool isEof() { return false; }
    virtual ~chStream() {}
};
