// A thin IPv4 socket wrapper: one descriptor and the error number of the last
// failed call. Every failure is written to the engine trace. Sockets are closed
// explicitly with close(); destroying the object leaves the descriptor open.
#pragma once

#include <netinet/in.h>

#include "sysbase_export.h"

#define COM_INVALID_SOCKET (-1)

// One piece of a gathering write; laid out like the system's iovec.
struct IOVECTOR
{
    void* iov_base;
    unsigned long iov_len;
};

class SYSBASE_API ComSocketBase
{
public:
    ComSocketBase();
    virtual ~ComSocketBase();

    void set_init_state();
    // Adopts descriptor; returns the one held so far, which is not closed.
    int assign(int descriptor);
    int get_socket() const { return m_socket; }
    int get_last_error() const { return m_lastError; }
    // Closes the descriptor if one is held; 0.
    int close();
    void attain_err();

    static void addr_transfer(const char* ip, unsigned short port, sockaddr_in& address);

    // Creates a socket of the type, bound to local when given; 0 or -1.
    int open(const sockaddr_in* local, int type);
    int connect(const sockaddr_in* remote);
    int shutdowm(int how);
    // Checks that a descriptor is held; changes nothing.
    int set_sock_opt(unsigned long option, void* value);
    // 0 makes the socket non-blocking, any other value blocking.
    int set_non_block(unsigned long block);
    int enable_nonblock();
    int get_local_addr(sockaddr_in& address);

    // Byte counts: the number transferred, or 0 (see get_last_error).
    int send(const char* data, int length);
    int send_to(const char* data, unsigned long length, const sockaddr_in* to);
    int send_data(unsigned char* data, unsigned long length, sockaddr_in* to);
    // Writes at most the first 1,024 vectors in one gathering write.
    int send_v(IOVECTOR* vectors, unsigned long count);
    int sendv_to(IOVECTOR* vectors, unsigned long count, const sockaddr_in* to);
    int recv(char* buffer, int length);
    int recv_from(char* buffer, unsigned long length, sockaddr_in* from);

protected:
    int m_socket;
    int m_lastError;
};

class SYSBASE_API ComTcpClient : public ComSocketBase
{
public:
    int open_cn(const char* localIp, unsigned short localPort, const sockaddr_in* remote);
    int open_cn(const char* localIp, unsigned short localPort, const char* remoteIp,
                unsigned short remotePort);
};

class SYSBASE_API ComTcpServer : public ComSocketBase
{
public:
    using ComSocketBase::open;
    // Listens on ip and port (0: a free port) with a backlog of 5.
    int open(const char* ip, unsigned short port);
    // A new connection's descriptor, or -1.
    int accept();
};
