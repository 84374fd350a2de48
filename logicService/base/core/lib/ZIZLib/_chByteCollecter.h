// Argument serialisation: a named command and its arguments packed into one
// flat byte buffer (chByteCollecter) and unpacked in the same order
// (chByteBrusher). No header, no tags, no alignment; numbers in host order.
//
// Every packable type T has three free functions, found by overloading:
//   int byteof(const T&)                                  bytes of T's encoding
//   unsigned char* Object2Byte(unsigned char*, const T&)  write, return the position after
//   const unsigned char* Byte2Object(const unsigned char*, T&)  read, return the position after
// Records of other modules build theirs from their fields' functions.
//
// Reading is bounded: while a chByteBrusher reads, every reader of this file
// checks its bytes against the brusher's buffer. A read past the end, or a
// text length outside 0 to 2 MiB, marks the buffer broken: nothing outside the
// buffer is read, the value read becomes its default (0, empty text, empty
// list), later reads give defaults too, and the brusher reports isBroken().
// A record reader that copies raw bytes itself asks zizByteReadable() first.
#pragma once

#include <type_traits>

#include "_chString.h"
#include "_chList.h"
#include "_chGeometry.h"

// Largest text a reader accepts.
#define ZIZ_BYTE_TEXT_LIMIT (2 * 1024 * 1024)

// True when nBytes may be read at pIn. Inside a brusher's read it checks the
// brusher's bounds and marks the buffer broken when they are passed; outside
// one (the library's own callers with their own buffers) it is always true.
bool zizByteReadable(const unsigned char* pIn, int nBytes);
// True when the brusher reading on this thread found its buffer broken.
bool zizByteReadBroken();
// Marks the buffer being read broken (a record reader that finds its data
// invalid); outside a brusher's read it is the fatal report of lpszReason.
void zizByteReadFail(const char* lpszReason);

// The bounds of the buffer that a brusher reads on this thread, while it reads.
struct chByteReadBound
{
    const unsigned char* pEnd;
    // Null while the buffer is sound, else why it is broken.
    const char* lpszReason;
    chByteReadBound* pPrevious;
};

// ---- scalars ------------------------------------------------------------------------

int byteof(const int&);
int byteof(const unsigned int&);
int byteof(const bool&);
int byteof(const char&);
int byteof(const unsigned long&);
int byteof(const double&);
unsigned char* Object2Byte(unsigned char* pOut, const int& value);
unsigned char* Object2Byte(unsigned char* pOut, const unsigned int& value);
unsigned char* Object2Byte(unsigned char* pOut, const bool& value);
unsigned char* Object2Byte(unsigned char* pOut, const char& value);
unsigned char* Object2Byte(unsigned char* pOut, const unsigned long& value);
unsigned char* Object2Byte(unsigned char* pOut, const double& value);
const unsigned char* Byte2Object(const unsigned char* pIn, int& value);
const unsigned char* Byte2Object(const unsigned char* pIn, unsigned int& value);
const unsigned char* Byte2Object(const unsigned char* pIn, bool& value);
const unsigned char* Byte2Object(const unsigned char* pIn, char& value);
const unsigned char* Byte2Object(const unsigned char* pIn, unsigned long& value);
const unsigned char* Byte2Object(const unsigned char* pIn, double& value);

// Enumerations travel as int.
template <class E>
    requires std::is_enum_v<E>
int byteof(const E&)
{
    return 4;
}
template <class E>
    requires std::is_enum_v<E>
unsigned char* Object2Byte(unsigned char* pOut, const E& value)
{
    return Object2Byte(pOut, static_cast<int>(value));
}
template <class E>
    requires std::is_enum_v<E>
const unsigned char* Byte2Object(const unsigned char* pIn, E& value)
{
    int nValue = 0;
    pIn = Byte2Object(pIn, nValue);
    value = static_cast<E>(nValue);
    return pIn;
}

// ---- texts: a 32-bit length, then the bytes without terminator ----------------------

int byteof(const chConstStringT<char>& str);
int byteof(const chReferenceStringT<char>& str);
unsigned char* Object2Byte(unsigned char* pOut, const chConstStringT<char>& str);
unsigned char* Object2Byte(unsigned char* pOut, const chReferenceStringT<char>& str);
// The bytes are taken up to a zero byte, as the string's text copy does.
const unsigned char* Byte2Object(const unsigned char* pIn, chReferenceStringT<char>& str);
// A bare C text would silently pack as a one-byte bool: pass a view instead.
int byteof(const char*) = delete;
unsigned char* Object2Byte(unsigned char* pOut, const char*) = delete;

// ---- rectangles: left, top, right, bottom ---------------------------------------------

int byteof(const chRect&);
unsigned char* Object2Byte(unsigned char* pOut, const chRect& rect);
const unsigned char* Byte2Object(const unsigned char* pIn, chRect& rect);

// ---- lists: a 32-bit count, then each element -------------------------------------------

namespace zizbytes
{
template <class List> int listByteof(const List& list)
{
    int nBytes = 4;
    for (const auto it = list.begin(); it.hasData(); ++it)
        nBytes += byteof(*it);
    return nBytes;
}

template <class List> unsigned char* listToByte(unsigned char* pOut, const List& list)
{
    pOut = Object2Byte(pOut, list.size());
    for (const auto it = list.begin(); it.hasData(); ++it)
        pOut = Object2Byte(pOut, *it);
    return pOut;
}

template <class List> const unsigned char* byteToList(const unsigned char* pIn, List& list)
{
    int nCount = 0;
    pIn = Byte2Object(pIn, nCount);
    list.clear();
    // A broken buffer ends the loop at once, whatever the count said.
    for (int i = 0; i < nCount && !zizByteReadBroken(); ++i)
        pIn = Byte2Object(pIn, *list.alloc_push_back());
    return pIn;
}
} // namespace zizbytes

template <class T, auto N, bool B> int byteof(const chObjList_reference<T, N, B>& list)
{
    return zizbytes::listByteof(list);
}
template <class T, auto N> int byteof(const chObjList_stack<T, N>& list)
{
    return zizbytes::listByteof(list);
}
template <class T, auto N, bool B> unsigned char* Object2Byte(unsigned char* pOut, const chObjList_reference<T, N, B>& list)
{
    return zizbytes::listToByte(pOut, list);
}
template <class T, auto N> unsigned char* Object2Byte(unsigned char* pOut, const chObjList_stack<T, N>& list)
{
    return zizbytes::listToByte(pOut, list);
}
template <class T, auto N, bool B>
const unsigned char* Byte2Object(const unsigned char* pIn, chObjList_reference<T, N, B>& list)
{
    return zizbytes::byteToList(pIn, list);
}
template <class T, auto N> const unsigned char* Byte2Object(const unsigned char* pIn, chObjList_stack<T, N>& list)
{
    return zizbytes::byteToList(pIn, list);
}

// ---- the writer ---------------------------------------------------------------------------

class chByteCollecter : public baseDymicAlloc
{
public:
    // A buffer of exactly nSize bytes of its own.
    explicit chByteCollecter(int nSize);
    // Writes into the caller's nSize bytes at pData (not null).
    chByteCollecter(void* pData, int nSize);
    ~chByteCollecter();
    chByteCollecter(const chByteCollecter&) = delete;
    chByteCollecter& operator=(const chByteCollecter&) = delete;

    // Writes the value's encoding; writing past the buffer is fatal (the
    // buffer is sized with byteof, so the two sides disagree: a defect).
    template <class T> const chByteCollecter& operator<<(const T& value) const
    {
        checkRoom(byteof(value));
        unsigned char* pNext = Object2Byte(m_pDataBegin, value);
        checkRoom(static_cast<int>(pNext - m_pDataBegin));
        m_pDataBegin = pNext;
        return *this;
    }
    const chByteCollecter& append(const void* pData, int nBytes) const;

    const unsigned char* data() const;
    int size() const;

private:
    void checkRoom(int nBytes) const;

    unsigned char* m_pOwnBuffer;
    unsigned char* m_pCallerBuffer;
    mutable unsigned char* m_pDataBegin;
    unsigned char* m_pDataEnd;
};

// ---- the reader ----------------------------------------------------------------------------

class chByteBrusher
{
public:
    chByteBrusher(const void* pData, int nSize);

    // Reads the value's encoding. On a broken buffer the value gets its
    // default and nothing outside the buffer is touched (see above).
    template <class T> const chByteBrusher& operator>>(T& value) const
    {
        readScope scope(*this);
        m_pDataBegin = Byte2Object(m_pDataBegin, value);
        return *this;
    }

    // True once a read found the buffer broken (too short for what was read,
    // or a text length outside 0 to 2 MiB). The caller must discard what it read.
    bool isBroken() const { return m_bBroken; }
    // Bytes not read yet.
    int remain() const { return static_cast<int>(m_pDataEnd - m_pDataBegin); }

private:
    // Installs this brusher's bounds for the per-type readers of the calling
    // thread during one read (reads may nest), and collects the result.
    class readScope
    {
    public:
        explicit readScope(const chByteBrusher& owner);
        ~readScope();
        readScope(const readScope&) = delete;
        readScope& operator=(const readScope&) = delete;

    private:
        const chByteBrusher& m_owner;
        chByteReadBound m_bound;
    };

    mutable const unsigned char* m_pDataBegin;
    const unsigned char* m_pDataEnd;
    mutable bool m_bBroken;
};
