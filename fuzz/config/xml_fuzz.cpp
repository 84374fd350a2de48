// XML text: parse, export, and parse the export again (tag names are stored
// as read but escaped on export, so the texts need not be equal). A text that
// does not parse goes through the damaged-file recovery (as is, and read as
// UTF-16): what it recovers must export to a text that parses.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "ZIZDamagedFile.h"
#include "ZIZXmlFile.h"
#include "ZIZXmlObject.h"

namespace
{
void recoverAndCheck(std::string_view text)
{
    int nRecovered = 0;
    const chXmlDocument recovered =
        chXmlFile::RecoverDocument(chConstStringT<char>(text.data(), text.data() + text.size()), &nRecovered);
    if (!recovered.hasChildren())
        return;
    bool bFault = false;
    chXmlDocument::ParseDocument(chConstStringT<char>(recovered.ExportToText(false)), &bFault);
    if (bFault)
        abort(); // the recovery kept something that is not a whole document
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* pText = reinterpret_cast<const char*>(data);
    bool bFault = false;
    chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(pText, pText + size), &bFault);
    if (bFault)
    {
        const std::string_view text(pText, size);
        recoverAndCheck(text);
        std::string strUtf8;
        if (zizUtf16FileTextToUtf8(text, strUtf8))
            recoverAndCheck(strUtf8);
        return 0;
    }
    chReferenceStringT<char> first = doc.ExportToText(false);
    chXmlDocument again = chXmlDocument::ParseDocument(chConstStringT<char>(first), &bFault);
    again.ExportToText(true);
    return 0;
}
