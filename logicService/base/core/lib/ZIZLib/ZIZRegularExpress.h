#pragma once
// Pattern text helpers of the regular-expression engine: set membership,
// prefix test, the backslash class aliases and a bounded number reader.
// They work on terminated texts and never allocate.

// Position just after the first occurrence of c in the terminated text set;
// null when c is not there (the terminator is never found).
const char* reFind(const char* set, int c);
// True when text begins with prefix; an empty prefix always matches.
bool reIsBeginWith(const char* text, const char* prefix);
// When text begins with one of "\d \D \s \S \w \W", stores 2 in *pLength and
// returns the class text the alias stands for; null otherwise.
const char* reGetAdvanceAlias(const char* text, int* pLength);
// Reads a number in base from the start of text (at most 8 characters for
// base 16, 10 otherwise); returns the position after what was read.
const char* reGetDigitValue(const char* text, int& value, int base);
