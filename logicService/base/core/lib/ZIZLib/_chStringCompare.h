#pragma once
// Text comparison, exact or ignoring ASCII case, and the key phrase.
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include "_chString.h"

// A name folded to ASCII lower case: the key of an index that finds names the
// way the comparison that ignores case (below) matches them.
inline std::string chAsciiLowerKey(const chConstStringT<char>& strName)
{
    std::string strKey(strName.c_ptr(), (size_t)strName.length());
    for (char& c : strKey)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return strKey;
}

template <class T, bool bCaseSensitive> class uCTextHelper;

template <bool bCaseSensitive> class uCTextHelper<char, bCaseSensitive>
{
public:
    static int strncmp(const char* s1, const char* s2, int nCount)
    {
        chASSERT_AT(szStringHeader, s1 != NULL && s2 != NULL && nCount >= 0);
        if (s1 == s2 || nCount == 0)
            return 0;
        return bCaseSensitive ? ::strncmp(s1, s2, (size_t)nCount) : ::strncasecmp(s1, s2, (size_t)nCount);
    }
    static bool equ(const chConstStringT<char>& a, const chConstStringT<char>& b)
    {
        if (a.length() != b.length())
            return false;
        // Names in one list often share their start and differ at the end
        // (key_1, key_2, ...): the last character settles most mismatches,
        // folded as the full comparison folds it.
        const int nLast = a.length() - 1;
        if (nLast >= 0 && a.c_ptr() != b.c_ptr() && !sameChar(a.c_ptr()[nLast], b.c_ptr()[nLast]))
            return false;
        return strncmp(a.c_ptr(), b.c_ptr(), a.length()) == 0;
    }
    // False only where the full comparison would find the characters differ.
    static bool sameChar(char c1, char c2)
    {
        if (bCaseSensitive || c1 == c2)
            return c1 == c2;
        const unsigned char u1 = (unsigned char)c1, u2 = (unsigned char)c2;
        if (u1 < 0x80 && u2 < 0x80)
            return (u1 | 0x20) == (u2 | 0x20) && (u1 | 0x20) >= 'a' && (u1 | 0x20) <= 'z';
        return ::tolower(u1) == ::tolower(u2);
    }
    static bool equ(const chConstStringT<char>& a, const char* s2)
    {
        return strncmp(a.c_ptr(), s2, a.length()) == 0 && s2[a.length()] == '\0';
    }
    static int diff(const chConstStringT<char>& a, const chConstStringT<char>& b)
    {
        if (a.c_ptr() == b.c_ptr())
            return a.length() - b.length();
        if (a.length() == b.length())
            return strncmp(a.c_ptr(), b.c_ptr(), a.length());
        int nResult = strncmp(a.c_ptr(), b.c_ptr(), a.length() < b.length() ? a.length() : b.length());
        return nResult != 0 ? nResult : a.length() - b.length();
    }
    static int diff(const chConstStringT<char>& a, const char* s2)
    {
        int nResult = strncmp(a.c_ptr(), s2, a.length());
        return nResult != 0 ? nResult : -(int)(signed char)s2[a.length()];
    }
};

// A view for configuration keys and values; a phrase with white space at
// either end would never match a stored key, so it is reported (and used).
class phraseConstStringA : public chConstStringT<char>
{
public:
    phraseConstStringA(const char* const& lpszText) : chConstStringT<char>(lpszText) { checkPhrase(); }
    phraseConstStringA(const chReferenceStringT<char>& str) : chConstStringT<char>(str) { checkPhrase(); }
    phraseConstStringA(const chConstStringT<char>& str) : chConstStringT<char>(str) { checkPhrase(); }
    phraseConstStringA(const baseShareStringA& str);
    phraseConstStringA(const phraseConstStringA&) = default;
    phraseConstStringA& operator=(phraseConstStringA&& other) = default;

    bool isValidPhraseStringA() const
    {
        return empty() || (!chIsWhiteSpace(m_lpszText[0]) && !chIsWhiteSpace(m_lpszText[m_nCount - 1]));
    }

private:
    void checkPhrase() const;
};

inline bool sameString(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return uCTextHelper<char, true>::equ(a, b);
}
inline bool sameStringNC(const chConstStringT<char>& a, const chConstStringT<char>& b)
{
    return uCTextHelper<char, false>::equ(a, b);
}
// XML names are case-sensitive, INI section and key names are not.
inline bool sameXmlKeyName(const chReferenceStringT<char>& a, const phraseConstStringA& b)
{
    return uCTextHelper<char, true>::equ(chConstStringT<char>(a), b);
}
inline bool sameIniKeyName(const chReferenceStringT<char>& a, const phraseConstStringA& b)
{
    return uCTextHelper<char, false>::equ(chConstStringT<char>(a), b);
}
