#pragma once
// Capture of text that libraries print, into the trace. Standard output (and
// on request standard error) is replaced by a pipe that a capture thread
// reads; the text is cut into lines and each line is classified and traced
// (flushTraceString). The hook_ functions offer the same capture to callers
// of the C library's output functions; nothing in the system calls them and
// no C library symbol is replaced.
#include <cstdarg>
#include <cstdio>
#include <sys/socket.h>
#include "_chString.h"

class uCTraceHelper;

// The capture flag: on when LD_PRELOAD was set and not empty at start, and
// from the moment the process registers its first message thread.
bool zizIsHookPrintf();
void zizEnableHookPrintf();

// Descriptors whose writes are captured (connected to the system log socket).
class FdBitmap
{
public:
    FdBitmap();
    ~FdBitmap();
    bool setBit(int fd, bool bOn);
    bool testBit(int fd) const;
    int size() const { return m_nBytes * 8; }

private:
    FdBitmap(const FdBitmap&) = delete;
    FdBitmap& operator=(const FdBitmap&) = delete;

    unsigned char* m_pBits;
    int m_nBytes;
};
FdBitmap& getFdBitmap();
bool setFdHook(int fd, bool bOn);
bool isHookedFd(int fd);

// Adds captured text to the calling thread's unfinished line and traces each
// completed line; colour sequences and carriage returns are dropped.
void bufferPrintfString(const chConstStringT<char>& strText, uCTraceHelper& trace, bool bFlushAtEnd);

// Replaces standard output (and standard error when bStderr) by the capture
// pipe. The system log then writes to a copy of the original standard error.
// False when the capture runs already or the pipe cannot be made.
bool zizStartOutputCapture(bool bStderr);
// Puts the original descriptors back, traces what is left and ends the
// capture thread.
void zizStopOutputCapture();

extern "C"
{
    int hook_connect(int fd, const struct sockaddr* pAddress, socklen_t nLength);
    int hook_close(int fd);
    ssize_t hook_write(int fd, const void* pData, size_t nCount);
    int hook_putchar(int c);
    int hook_printf(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
    int hook_fprintf(FILE* pStream, const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    size_t hook_fwrite(const void* pData, size_t nSize, size_t nCount, FILE* pStream);
    int hook_fputs(const char* lpszText, FILE* pStream);
    int hook_fflush(FILE* pStream);
    int hook_puts(const char* lpszText);
}
