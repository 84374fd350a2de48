#include "zizSockCall.h"

#include <cerrno>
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
