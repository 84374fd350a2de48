#pragma once
// Thin wrappers over the socket system calls: results and errno as the
// system gives them.
#include <sys/socket.h>

int sockClose(int fd);
int sockSendTo(int fd, const void* pData, int nLength, int nFlags, const sockaddr* pAddress, int nAddressLength);
int sockRecvFrom(int fd, void* pBuffer, int nSize, int nFlags, sockaddr* pAddress, int* pAddressLength);
