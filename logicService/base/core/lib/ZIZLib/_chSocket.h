#pragma once
// The wake-up event of the message threads (a loopback UDP socket that any
// thread can poke with a one-byte datagram) and the descriptor set used to
// wait on sockets with a millisecond timeout.

#include <sys/select.h>
#include <sys/time.h>

#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif

// A millisecond timeout in the form select takes; -1 is "no limit".
struct chTimeval : public timeval
{
    explicit chTimeval(int milliseconds) { setTimeout(milliseconds); }
    void setTimeout(int milliseconds);
};

class chFD_SET
{
public:
    // The system set holds descriptors 0 .. 1023; larger ones are refused.
    enum
    {
        maxDescriptor = FD_SETSIZE
    };

    chFD_SET();
    explicit chFD_SET(int fd);
    ~chFD_SET();

    void clear();
    // Refuses (with a warning) a descriptor outside 0 .. 1023; returns
    // whether it was added.
    bool add(int fd);
    bool isSet(int fd) const;
    int getFdMax() const { return m_nFdMax + 1; }
    fd_set* getFdSet() { return &m_setFd; }

    int readSelect(int milliseconds);
    int writeSelect(int milliseconds);

private:
    fd_set m_setFd;
    int m_nFdMax;
};

class chEvent_Socket
{
public:
    chEvent_Socket();
    ~chEvent_Socket();

    bool OpenEvent();
    void CloseEvent();
    bool SendEvent(int port);
    bool SetEvent();
    bool WaitEvent(int milliseconds);
    void ResetEvent();

    int GetEventSocket() const { return m_hSocket; }
    int GetEventPort() const { return m_nPort; }

private:
    chEvent_Socket(const chEvent_Socket&) = delete;
    chEvent_Socket& operator=(const chEvent_Socket&) = delete;

    int m_hSocket;
    int m_nPort;
};
