#include "com_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "com_trace.h"

namespace
{
constexpr unsigned long kMaxVectors = 1024;
constexpr socklen_t kAddressLength = sizeof(sockaddr_in);
} // namespace

// Checks the descriptor of a socket operation: the assertion line, then rv.
#define SOCK_CHECK_HANDLE(rv)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (m_socket == COM_INVALID_SOCKET)                                                                  \
        {                                                                                                    \
            ComAssertFailed(__FILE__, __LINE__, "m_socket != COM_INVALID_SOCKET");                           \
            return rv;                                                                                       \
        }                                                                                                    \
        m_lastError = 0;                                                                                     \
    } while (0)

// Records the failure of a system call and writes its line.
#define SOCK_FAILED(operation, text)                                                                         \
    do                                                                                                       \
    {                                                                                                        \
        attain_err();                                                                                        \
        COM_ERROR_TRACE_THIS("[SOCK]:" << operation << text << m_lastError);                                 \
    } while (0)

ComSocketBase::ComSocketBase() : m_socket(COM_INVALID_SOCKET), m_lastError(0) {}

ComSocketBase::~ComSocketBase() = default;

void ComSocketBase::set_init_state()
{
    m_socket = COM_INVALID_SOCKET;
    m_lastError = 0;
}

int ComSocketBase::assign(int descriptor)
{
    const int previous = m_socket;
    set_init_state();
    m_socket = descriptor;
    return previous;
}

int ComSocketBase::close()
{
    if (m_socket != COM_INVALID_SOCKET)
    {
        ::close(m_socket);
    }
    set_init_state();
    return 0;
}

void ComSocketBase::attain_err()
{
    m_lastError = errno;
}

void ComSocketBase::addr_transfer(const char* ip, unsigned short port, sockaddr_in& address)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ip, &address.sin_addr) != 1)
    {
        address.sin_addr.s_addr = htonl(INADDR_NONE);
    }
}

int ComSocketBase::open(const sockaddr_in* local, int type)
{
    m_lastError = 0;
    m_socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (m_socket == COM_INVALID_SOCKET)
    {
        SOCK_FAILED("open", ", create failed, err=");
        return -1;
    }
    if (local && ::bind(m_socket, reinterpret_cast<const sockaddr*>(local), kAddressLength) == -1)
    {
        SOCK_FAILED("open", ", bind failed, err=");
        return -1;
    }
    return 0;
}

int ComSocketBase::connect(const sockaddr_in* remote)
{
    SOCK_CHECK_HANDLE(-1);
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(remote), kAddressLength) == -1)
    {
        SOCK_FAILED("connect", ", connect failed, err=");
        return -1;
    }
    return 0;
}

int ComSocketBase::shutdowm(int how)
{
    SOCK_CHECK_HANDLE(-1);
    if (::shutdown(m_socket, how) == -1)
    {
        SOCK_FAILED("shutdowm", ", shutdown failed, err=");
        return -1;
    }
    return 0;
}

int ComSocketBase::set_sock_opt(unsigned long, void*)
{
    SOCK_CHECK_HANDLE(-1);
    return 0;
}

int ComSocketBase::set_non_block(unsigned long block)
{
    SOCK_CHECK_HANDLE(-1);
    int non_blocking = block == 0 ? 1 : 0;
    if (::ioctl(m_socket, FIONBIO, &non_blocking) == -1)
    {
        SOCK_FAILED("set_non_block", ", failed, err=");
        return -1;
    }
    return 0;
}

int ComSocketBase::enable_nonblock()
{
    return set_non_block(0);
}

int ComSocketBase::get_local_addr(sockaddr_in& address)
{
    SOCK_CHECK_HANDLE(-1);
    socklen_t length = kAddressLength;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == -1)
    {
        SOCK_FAILED("get_local_addr", ", failed, err=");
        return -1;
    }
    return 0;
}

int ComSocketBase::send(const char* data, int length)
{
    SOCK_CHECK_HANDLE(0);
    // MSG_NOSIGNAL: a closed peer is an error result, never a SIGPIPE.
    const ssize_t sent = ::send(m_socket, data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL);
    if (sent == -1)
    {
        SOCK_FAILED("send", ", send failed, err=");
        return 0;
    }
    return static_cast<int>(sent);
}

int ComSocketBase::send_to(const char* data, unsigned long length, const sockaddr_in* to)
{
    SOCK_CHECK_HANDLE(0);
    const ssize_t sent =
        ::sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), kAddressLength);
    if (sent == -1)
    {
        SOCK_FAILED("send_to", ", send failed, err=");
        return 0;
    }
    return static_cast<int>(sent);
}

int ComSocketBase::send_data(unsigned char* data, unsigned long length, sockaddr_in* to)
{
    if (to)
    {
        return send_to(reinterpret_cast<const char*>(data), length, to);
    }
    return send(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

int ComSocketBase::send_v(IOVECTOR* vectors, unsigned long count)
{
    SOCK_CHECK_HANDLE(0);
    iovec native[kMaxVectors];
    const unsigned long used = std::min(count, kMaxVectors);
    for (unsigned long i = 0; i < used; ++i)
    {
        native[i].iov_base = vectors[i].iov_base;
        native[i].iov_len = vectors[i].iov_len;
    }
    // A gathering write through sendmsg, so that MSG_NOSIGNAL applies.
    msghdr message{};
    message.msg_iov = native;
    message.msg_iovlen = used;
    const ssize_t sent = ::sendmsg(m_socket, &message, MSG_NOSIGNAL);
    if (sent == -1)
    {
        SOCK_FAILED("send_v", ", send failed, err=");
        return 0;
    }
    return static_cast<int>(sent);
}

int ComSocketBase::sendv_to(IOVECTOR*, unsigned long, const sockaddr_in*)
{
    SOCK_CHECK_HANDLE(0);
    return 0;
}

int ComSocketBase::recv(char* buffer, int length)
{
    SOCK_CHECK_HANDLE(0);
    const ssize_t received = ::recv(m_socket, buffer, length > 0 ? static_cast<size_t>(length) : 0, 0);
    if (received == -1)
    {
        SOCK_FAILED("recv", ", recv failed, err=");
        return 0;
    }
    return static_cast<int>(received);
}

int ComSocketBase::recv_from(char* buffer, unsigned long length, sockaddr_in* from)
{
    SOCK_CHECK_HANDLE(0);
    socklen_t address_length = kAddressLength;
    const ssize_t received = ::recvfrom(m_socket, buffer, length, 0, reinterpret_cast<sockaddr*>(from),
                                        from ? &address_length : nullptr);
    if (received == -1)
    {
        SOCK_FAILED("recv_from", ", recv failed, err=");
        return 0;
    }
    return static_cast<int>(received);
}

int ComTcpClient::open_cn(const char* localIp, unsigned short localPort, const sockaddr_in* remote)
{
    sockaddr_in local{};
    if (localIp)
    {
        addr_transfer(localIp, localPort, local);
    }
    const int result = open(localIp ? &local : nullptr, SOCK_STREAM);
    if (result != 0)
    {
        COM_ERROR_TRACE_THIS("[SOCK]:"
                             << "open_cn"
                             << ", open failed");
        return result;
    }
    return connect(remote);
}

int ComTcpClient::open_cn(const char* localIp, unsigned short localPort, const char* remoteIp,
                          unsigned short remotePort)
{
    if (!remoteIp || remotePort == 0)
    {
        COM_ERROR_TRACE_THIS("[SOCK]:"
                             << "open_cn"
                             << ", invalid destaddr");
        return -1;
    }
    sockaddr_in remote{};
    addr_transfer(remoteIp, remotePort, remote);
    const int result = open_cn(localIp, localPort, &remote);
    if (result != 0)
    {
        COM_ERROR_TRACE_THIS("[SOCK]:"
                             << "open_cn"
                             << ", open failed");
        return result;
    }
    return 0;
}

int ComTcpServer::open(const char* ip, unsigned short port)
{
    COM_INFO_TRACE_THIS("[SOCK]:"
                        << "open"
                        << ", addr=" << ip << ", port=" << port);
    sockaddr_in local{};
    addr_transfer(ip, port, local);
    const int result = ComSocketBase::open(&local, SOCK_STREAM);
    if (result != 0)
    {
        COM_ERROR_TRACE_THIS("[SOCK]:"
                             << "open"
                             << ", open failed");
        return result;
    }
    if (::listen(m_socket, 5) == -1)
    {
        attain_err();
        COM_ERROR_TRACE_THIS("[SOCK]:"
                             << "open"
                             << ", listen failed, err=" << m_lastError);
        return -1;
    }
    return 0;
}

int ComTcpServer::accept()
{
    SOCK_CHECK_HANDLE(-1);
    const int descriptor = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor == -1)
    {
        SOCK_FAILED("accept", ", accept failed, err=");
        return -1;
    }
    return descriptor;
}
