#pragma once
// Stack snapshots: the calling thread's return addresses, turned into
// readable names ("module@ demangled + offset") on first request, for a dump
// to the system log or a text.
#include <algorithm>
#include <cstring>
#include "_chString.h"

// Names of stack frames in one text area allocated on the first store. A
// name that does not fit is cut to the room left, and names beyond the
// table are dropped: a dump never ends the process.
template <int N> class chStackBuffer
{
public:
    static const int kBufferBytes = 65536;

    chStackBuffer() : m_pBuffer(nullptr), m_nUsedBytes(0), m_nStackCount(0) {}
    ~chStackBuffer() { delete[] m_pBuffer; }

    // False when the name was dropped (empty, table full or no room).
    bool pushStackName(const char* lpszName);
    const char* getStackName(int iIndex) const
    {
        return iIndex >= 0 && iIndex < m_nStackCount ? m_aNames[iIndex] : nullptr;
    }
    int getStackCount() const { return m_nStackCount; }

private:
    chStackBuffer(const chStackBuffer&) = delete;
    chStackBuffer& operator=(const chStackBuffer&) = delete;

    char* m_pBuffer;
    int m_nUsedBytes;
    int m_nStackCount;
    const char* m_aNames[N];
};

template <int N> inline bool chStackBuffer<N>::pushStackName(const char* lpszName)
{
    int nLength = lpszName ? (int)strlen(lpszName) : 0;
    if (nLength == 0 || m_nStackCount >= N)
        return false;
    if (!m_pBuffer)
        m_pBuffer = new char[kBufferBytes];
    const int nRoom = kBufferBytes - m_nUsedBytes - 1;
    if (nRoom <= 0)
        return false;
    nLength = std::min(nLength, nRoom);
    char* pName = m_pBuffer + m_nUsedBytes;
    memcpy(pName, lpszName, (size_t)nLength);
    pName[nLength] = 0;
    m_nUsedBytes += nLength + 1;
    m_aNames[m_nStackCount++] = pName;
    return true;
}

// Reads one text of backtrace_symbols ("module(symbol+offset) [address]")
// into "module@ demangled + offset" (or "module: symbol() + offset" when the
// symbol does not demangle); other texts are copied unchanged. The result is
// cut to nOutSize - 1 characters.
void formatStackSymbol(const char* lpszSymbol, char* lpszOut, int nOutSize);

// The return addresses of the thread that builds it; frame 0 is this
// constructor's caller side (dumps start at frame 1).
template <int N> class chStackSnap
{
public:
    chStackSnap();
    // The name of a captured frame, null outside them; the first call fetches
    // all names.
    const char* getStackName(int iIndex);
    int getFrameCount() const { return m_nFrames; }

private:
    chStackSnap(const chStackSnap&) = delete;
    chStackSnap& operator=(const chStackSnap&) = delete;

    void* m_aFrames[N];
    int m_nFrames;
    bool m_bNamed;
    chStackBuffer<N> m_names;
};

// Writes the names of frames 1 .. nDepth-1 of the calling thread to the
// system log, one line each.
void zizDumpStack(int nDepth);
// The same names as one text, each followed by "\n".
chReferenceStringT<char> zizReadStack(int nDepth);

extern template class chStackSnap<256>;
