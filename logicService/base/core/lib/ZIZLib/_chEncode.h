// Byte order, binary-to-text encodings (hex dump, Base16, Base64, quoted
// strings) and rounding to steps.
#pragma once

#include "_chString.h"
#include "_chArray.h"

// ---- byte order -------------------------------------------------------------

// Reverses the nCount bytes at pBuffer in place.
void zizSwapBytes(void* pBuffer, int nCount);
// The value in big-endian (network) order; its own inverse.
unsigned int chHost2BE(unsigned int nValue);
unsigned short chHost2BE(unsigned short nValue);
// The value in little-endian order; its own inverse.
unsigned int chHost2LE(unsigned int nValue);
unsigned short chHost2LE(unsigned short nValue);
// The byte with its eight bits in reverse order.
unsigned char zizSwap8Bit(unsigned char ch);

// ---- hexadecimal and Base16 ---------------------------------------------------

// Each byte as two upper-case digits followed by one space.
chReferenceStringT<char> zizBin2Text(const void* data, int n);
// Reads text written by zizBin2Text (separators between the pairs).
chObjArray_reference<unsigned char, false, 256, true> zizText2Bin(const chConstStringT<char>& str);
// Each byte as two upper-case digits, nothing between.
chReferenceStringT<char> zizBin2Base16(const void* data, int n);
// Pairs the hexadecimal digits of the text, skipping everything else.
chObjArray_reference<unsigned char, false, 256, true> zizBase162Bin(const chConstStringT<char>& str);
// 0 to 15 for a hexadecimal digit, else 255.
unsigned char zizA2HEX(char c);

// ---- Base64 (standard alphabet, "=" padding, no line breaks) -----------------

chReferenceStringT<char> zizBin2Base64(const void* data, int n);
// Skips characters outside the alphabet; stops at the first "=" or the end.
chObjArray_reference<unsigned char, false, 256, true> zizBase642Bin(const chConstStringT<char>& str);
// 0 to 63 for an alphabet character, else 255.
unsigned char zizBase64Index(char c);

// ---- quoted strings ------------------------------------------------------------

// The bytes between double quotes, with \t \n \r \" \\ and \xHH escapes.
chReferenceStringT<char> toQuotaString(const void* data, int n);
// The contents of the quoted string at the front of a copy of the view.
// Text that is not a complete quoted string gives an empty text.
chReferenceStringT<char> fromQuotaString(const chConstStringT<char>& str);
// The reader behind chConstStringT<char>::popupQuotaString(): reads the quoted
// string at the front of the view into strOut and returns the number of view
// characters it took (opening and closing quote included), or 0 when the view
// does not start with a complete quoted string (strOut is then empty).
int zizReadQuotaString(const chConstStringT<char>& str, chReferenceStringT<char>& strOut);

// ---- rounding ------------------------------------------------------------------

double mathFloor(double x, double mod);
int mathFloor(double x);
double mathCeil(double x, double mod);
double mathCeil(double x);
double mathNear(double x, double mod, double dRange);
int mathRound(double x, double dRange);
