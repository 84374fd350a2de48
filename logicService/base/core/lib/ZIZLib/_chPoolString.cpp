#include "_chPoolString.h"

chConstStringT<char>::chConstStringT(const baseShareStringA& str)
    : chConstStringT(str.c_str(), str.c_str() + str.length())
{
}

phraseConstStringA::phraseConstStringA(const baseShareStringA& str)
    : phraseConstStringA(chConstStringT<char>(str))
{
}
