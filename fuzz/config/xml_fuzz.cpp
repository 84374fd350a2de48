// XML text: parse, export, and parse the export again (tag names are stored
// as read but escaped on export, so the texts need not be equal).
#include <stddef.h>
#include <stdint.h>

#include "ZIZXmlObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* pText = reinterpret_cast<const char*>(data);
    bool bFault = false;
    chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(pText, pText + size), &bFault);
    if (bFault)
        return 0;
    chReferenceStringT<char> first = doc.ExportToText(false);
    chXmlDocument again = chXmlDocument::ParseDocument(chConstStringT<char>(first), &bFault);
    again.ExportToText(true);
    return 0;
}
