// Text conversions: numbers to text and back, UTF-8 and 16-bit text, views of
// byte blocks, and breaking a text into fields or words.
#pragma once

#include "_chString.h"
#include "_chStringText.h"
#include "_chArray.h"
#include "zizReport.h"
#include "_chMsgObject.h"

// ---- numbers to text ------------------------------------------------------------

chReferenceStringT<char> toString(const int& nValue);           // "%d"
chReferenceStringT<char> toString(const unsigned int& nValue);  // "%u"
chReferenceStringT<char> toString(const unsigned long& nValue); // "0x" and lower-case hex
chReferenceStringT<char> toString(const double& dValue);        // "%lf"
// The C library's text of the calling thread's last system error.
chReferenceStringT<char> zizTransLastError();

chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const int& nValue);
chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const unsigned int& nValue);
chReferenceStringT<char>& operator<<(chReferenceStringT<char>& str, const double& dValue);

// ---- text to numbers --------------------------------------------------------------
// Only the viewed characters are read, never the byte behind the view. A
// leading 0x / 0X selects hexadecimal for the integer forms. False (value
// untouched) when no number was read.

bool toValue(const chConstStringT<char>& str, int& value);
bool toValue(const chConstStringT<char>& str, unsigned int& value);
bool toValue(const chConstStringT<char>& str, unsigned long& value);
bool toValue(const chConstStringT<char>& str, double& value);

// The integer at the start of the text (0x / 0X: hexadecimal), 0 when none.
template <class T> int txtToi(const chConstStringT<T>& str);
template <> int txtToi<char>(const chConstStringT<char>& str);

// ---- text to text --------------------------------------------------------------------

// target takes the view's text (sharing the block when the view shows a whole string).
bool operator>>(const chConstStringT<char>& str, chReferenceStringT<char>& target);

// Copies the view's characters (up to a zero character) and a terminator into
// the caller's array, never more than it holds: true when the whole view fit,
// false when it was cut to nSize - 1 characters.
bool zizCopyToArray(const chConstStringT<char>& str, char* lpszDes, int nSize);
template <int nSize> bool operator>>(const chConstStringT<char>& str, char (&szDes)[nSize])
{
    return zizCopyToArray(str, szDes, nSize);
}

// ---- UTF-8 and 16-bit text -------------------------------------------------------------

// Decodes the character at the view's start; returns the bytes it takes
// (0 for an empty view). Invalid or cut sequences give '?' and one byte.
int fetchWordFromUTF8(const chConstStringT<char>& str, unsigned short& word);
// Encodes one code as 1 to 3 bytes at buf (no terminator); returns their number.
int fetchUTF8FromWord(const unsigned int& code, char* buf);
unsigned short chUTF8Word(const chConstStringT<char>& str);
unsigned short chUTF8Inc(chConstStringT<char>& str);

chReferenceStringT<char> chW2UTF8(const chConstStringT<unsigned short>& str);
chReferenceStringT<unsigned short> chUTF82W(const chConstStringT<char>& str);
chReferenceStringT<char> simpW2A(const chConstStringT<unsigned short>& str);
chReferenceStringT<unsigned short> simpA2W(const chConstStringT<char>& str);
// Not supported on this platform: both stop the process.
chReferenceStringT<char> chW2A(const chConstStringT<unsigned short>& str);
chReferenceStringT<unsigned short> chA2W(const chConstStringT<char>& str);

// ---- views of data -----------------------------------------------------------------------

// A view of the bytes without their trailing zero bytes; holds nothing.
chConstStringT<char> toConstStringA(const void* pData, int nSize);
// Text from a peer, a server or a file made safe for one log line: control
// bytes, DEL and the backslash become \xHH escapes, and text beyond nMax
// bytes is cut and marked with "...".
chReferenceStringT<char> zizPrintableText(const chConstStringT<char>& str, int nMax = 256);
chConstStringT<char> toConstStringA(const msgObject& msg);
chConstStringT<char> toConstStringA(const chTextT<char, 512>& text);
chConstStringT<char> toConstStringA(const chObjArray_reference<unsigned char, false, 256, true>& arr);

// ---- breaking text ---------------------------------------------------------------------------

int zizTextBreak(const chConstStringT<char>& str, char ch,
                 chObjArray_reference<chConstStringT<char>, true, 32, true>& arr);
chObjArray_reference<chConstStringT<char>, true, 32, true> zizTextBreak(const chConstStringT<char>& str, char ch);
int zizGetWords(const chConstStringT<char>& str, chObjArray_reference<chConstStringT<char>, true, 32, true>& arr);
chObjArray_reference<chConstStringT<char>, true, 32, true> zizGetWords(const chConstStringT<char>& str);
