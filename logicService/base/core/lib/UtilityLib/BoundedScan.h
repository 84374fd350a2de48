#pragma once
// A scanner for the "sscanf" and "fscanf" text methods. Their formats come
// from the trigger file, so they are never handed to the C library: this
// reads the scanf format language itself, over a bounded input, and stores
// only into a bounded text.
//
// Accepted: white space (skips any input white space), plain characters
// (must match), "%%", and conversions %[*][width][length]c with c one of
// d i u o x X p f F e E g G a A s c [set]. Exactly one conversion may store,
// and it must store text (s, c or a set); suppressed conversions ("%*d") may
// be of any kind. A format that stores a number, stores twice, uses %n or is
// malformed is refused.
#include "_chString.h"

// Scans nInput bytes at lpszInput (a NUL ends the input early) with the
// format. Returns the number of items stored (0 or 1), or -1 when the format
// is refused or the input ended before the first conversion. The stored text
// holds at most nMaxStored characters.
int boundedScanText(const char* lpszInput, int nInput, const chConstStringT<char>& strFormat,
                    chReferenceStringT<char>& strStored, int nMaxStored);
