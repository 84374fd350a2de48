// INI text: parse, then read back through the typed look-ups. A look-up walks
// the document's lines, so only the first sections are looked up: looking up
// every one of thousands of sections would make each input quadratic and the
// run crawl without reaching more code.
#include <stddef.h>
#include <stdint.h>

#include "ZIZIniFile.h"

namespace
{
const int kSectionsLookedUp = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* pText = reinterpret_cast<const char*>(data);
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>(pText, pText + size));
    int nLookedUp = 0;
    for (iniObjList::iterator it = ini.begin(); it.hasData() && nLookedUp < kSectionsLookedUp; ++it)
    {
        iniObject* pObject = static_cast<const iniObjList::iterator&>(it)->pointer();
        if (pObject->type() != iniLineSection)
            continue;
        ++nLookedUp;
        const phraseConstStringA strName(pObject->name());
        // Every section read must be found again under its own name (the
        // first of equal names wins, so the one found need not be this one).
        const iniSection* pFound = ini.FindSection(strName);
        if (pFound == nullptr || !sameIniKeyName(pFound->name(), strName))
            __builtin_trap();
        iniSection* pSection = static_cast<iniSection*>(pObject);
        for (iniObjList::iterator key = pSection->begin(); key.hasData(); ++key)
        {
            const iniObject* pKey = static_cast<const iniObjList::iterator&>(key)->pointer();
            if (pKey->type() != iniLineKey)
                continue;
            if (pFound == pSection && pSection->FindKey(phraseConstStringA(pKey->name())) == nullptr)
                __builtin_trap();
            break;
        }
        ini.GetIntValue(strName, "key", 0);
    }
    return 0;
}
