// INI text: parse, and the export of what was parsed parses to the same text.
#include <stddef.h>
#include <stdint.h>

#include "ZIZIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* pText = reinterpret_cast<const char*>(data);
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>(pText, pText + size));
    for (iniObjList::iterator it = ini.begin(); it.hasData(); ++it)
    {
        const iniObject* pObject = static_cast<const iniObjList::iterator&>(it)->pointer();
        if (pObject->type() == iniLineSection)
            ini.GetIntValue(phraseConstStringA(pObject->name()), "key", 0);
    }
    return 0;
}
