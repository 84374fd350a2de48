// Reads a peer's private capability text ("zr-capset=15;zr-ver=1;zr-ext=19")
// back into its three numbers.
#pragma once

#include "vcodec_export.h"

class VCODEC_API QxsVideoPrivParamsParser
{
public:
    // Sets all three to 0, then looks each key up independently; a missing key
    // or a key without a number leaves its output at 0. Only `length` bytes of
    // `text` are read.
    static void GetPrivParams(unsigned long long& capset, unsigned long long& version, unsigned long long& ext,
                              const char* text, unsigned long long length);
    // The decimal number after the first occurrence of `key`, past any run of
    // '=', ' ' and ':'. 0, or -1 with `value` unchanged.
    static int RetrieveVal(const char* text, unsigned long long length, const char* key,
                           unsigned long long key_length, unsigned long long& value);
};
