#pragma once
// Text kept in the pool of a named shared object: baseShareStringA reads a
// text record through a self-relative offset; chShareStringT<Helper> writes
// private copies into the pool of the Helper's object. Every assignment
// copies; strings are never shared between two holders.

#include "_chString.h"
#include "_chStringCompare.h"
#include "_chAlloc.h"
#include "_chNamedMemory.h"
#include "zizReport.h"

// The views of a shared string (chConstStringT<char>(const baseShareStringA&)
// and phraseConstStringA(const baseShareStringA&)) point at c_str() with
// length() characters and hold nothing: the shared string must not change
// while such a view is used.

// The text record inside a pool.
struct baseShareTextA
{
    int nLength;
    char szText[1];
};

class baseShareStringA
{
public:
    baseShareStringA() : m_iOffsetText(-1) {}
    // A copy refers to the same record from its own address.
    baseShareStringA(const baseShareStringA& other) : m_iOffsetText(-1) { set_Text(other.getRecord()); }

    char* get_Text() const { return (char*)getRecord(); }
    void set_Text(baseShareTextA* p)
    {
        m_iOffsetText = p == NULL ? -1 : (long long)((const char*)p - (const char*)this);
    }

    const char* c_str() const
    {
        const baseShareTextA* p = getRecord();
        return p != NULL ? p->szText : szNULL;
    }
    int length() const
    {
        const baseShareTextA* p = getRecord();
        return p != NULL ? p->nLength : 0;
    }
    bool empty() const { return length() == 0; }

    bool operator==(const baseShareStringA& other) const
    {
        return uCTextHelper<char, true>::equ(chConstStringT<char>(*this), chConstStringT<char>(other));
    }
    bool operator!=(const baseShareStringA& other) const { return !(*this == other); }
    bool operator<(const baseShareStringA& other) const
    {
        return uCTextHelper<char, true>::diff(chConstStringT<char>(*this), chConstStringT<char>(other)) < 0;
    }
    bool operator>(const baseShareStringA& other) const
    {
        return uCTextHelper<char, true>::diff(chConstStringT<char>(*this), chConstStringT<char>(other)) > 0;
    }

protected:
    baseShareTextA* getRecord() const
    {
        return m_iOffsetText == -1 ? NULL : (baseShareTextA*)((char*)this + m_iOffsetText);
    }

    long long m_iOffsetText;

    // Refers to the other string's record from this address (nothing is
    // copied or released: the writing side is chShareStringT).
    baseShareStringA& operator=(const baseShareStringA& other)
    {
        if (this != &other)
        {
            set_Text(other.getRecord());
        }
        return *this;
    }
};

// The configuration store's key names kept in a shared pool compare ignoring
// ASCII case.
inline bool sameRegKeyName(const baseShareStringA& strKey, const phraseConstStringA& strPhrase)
{
    return uCTextHelper<char, false>::equ(chConstStringT<char>(strKey), strPhrase);
}

// How the pool strings of a pool owner find the lock of its object frame: the
// frame's named mutex (the owner is, or forwards to, an ipcObjectFrame). An
// owner laid out otherwise specialises this template.
template <class Helper> struct chPoolOwnerLock
{
    static bool IsLockedByThisThread() { return Helper::getInstance()->mutex.IsLockedByThisThread(); }
};

template <class Helper> class chShareStringT : public baseShareStringA
{
public:
    chShareStringT() {}
    chShareStringT(const chShareStringT& other) : baseShareStringA() { assign(chConstStringT<char>(other)); }
    ~chShareStringT()
    {
        baseShareTextA* p = getRecord();
        if (p == NULL)
        {
            return;
        }
        if (!chPoolOwnerLock<Helper>::IsLockedByThisThread())
        {
            zizOutputWarningString("NOT locked for ~chShareStringT()");
        }
        set_Text(NULL);
        getAlloc()->free(p);
    }

    chShareStringT& operator=(const chConstStringT<char>& s)
    {
        assign(s);
        return *this;
    }
    chShareStringT& operator=(const chShareStringT& other)
    {
        if (this != &other)
        {
            assign(chConstStringT<char>(other));
        }
        return *this;
    }

    static basePoolAlloc* getAlloc() { return chPoolOwnerTraits<Helper>::getPoolAlloc(); }
    bool hasData() const
    {
        const baseShareTextA* p = getRecord();
        return p != NULL && getAlloc()->is_valid_pointer(p);
    }

private:
    void assign(const chConstStringT<char>& s)
    {
        if (uCTextHelper<char, true>::equ(s, chConstStringT<char>(*this)))
        {
            return;
        }
        if (!chPoolOwnerLock<Helper>::IsLockedByThisThread())
        {
            zizOutputWarningString("NOT locked for chShareStringT writing");
        }
        const int nLength = s.length();
        baseShareTextA* pOld = getRecord();
        // A source inside this string's own record (a view of it) is copied
        // out before the record goes back to the pool.
        const bool bSourceInside =
            pOld != NULL && s.c_ptr() >= pOld->szText && s.c_ptr() <= pOld->szText + pOld->nLength;
        if (pOld != NULL && !bSourceInside)
        {
            set_Text(NULL);
            getAlloc()->free(pOld);
            pOld = NULL;
        }
        baseShareTextA* pNew = NULL;
        if (nLength > 0)
        {
            pNew = (baseShareTextA*)getAlloc()->alloc((int)sizeof(baseShareTextA) + nLength);
            chStrncpy<char>(pNew->szText, s.c_ptr(), nLength);
            pNew->nLength = nLength;
        }
        if (pOld != NULL)
        {
            set_Text(NULL);
            getAlloc()->free(pOld);
        }
        set_Text(pNew);
    }
};
