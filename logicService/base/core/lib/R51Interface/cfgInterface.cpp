// Dotted-key configuration over the registry's key handles.
#include "cfgInterface.h"

#include "ZIZRegistryHandle.h"
#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/R51Interface/cfgInterface";
} // namespace

cfgRegistryWords fetchRegistryWords(const chConstStringT<char>& strKeyIn)
{
    chConstStringT<char> strKey = strKeyIn;
    strKey.trimLeft(chAssicTable("."));
    chSplitResultT<char> first = strKey.splitBy('.');
    chSplitResultT<char> second = first.m_strRight.splitBy('.');
    chASSERT_SAYS(kSource, !first.m_strLeft.empty(), "!resultFile.first.empty()");
    cfgRegistryWords words;
    chConstStringT<char> strName;
    if (second.m_strLeft.empty())
    {
        words.strFile = "default";
        words.strSection = "default";
        strName = first.m_strLeft;
    }
    else if (second.m_strRight.empty())
    {
        words.strFile = "default";
        words.strSection = first.m_strLeft;
        strName = second.m_strLeft;
    }
    else
    {
        words.strFile = first.m_strLeft;
        words.strSection = second.m_strLeft;
        strName = second.m_strRight;
    }
    strName.trimRight(chAssicTable("."));
    words.strKey = strName;
    words.strFile += chConstStringT<char>(".ini");
    chASSERT_SAYS(kSource, !(words.strFile.empty() || words.strSection.empty() || words.strKey.empty()),
                  "!file.empty() && !section.empty() && !key.empty()");
    return words;
}

namespace
{
// Opens the key a dotted key names (creating it in memory when missing).
bool openKey(chRegKey& key, const char* lpszKey)
{
    chASSERT_SAYS(kSource, !(lpszKey == nullptr || lpszKey[0] == 0), "!textEMPTY(key)");
    const cfgRegistryWords words = fetchRegistryWords(chConstStringT<char>(lpszKey));
    return key.OpenKey(phraseConstStringA(words.strFile), phraseConstStringA(words.strSection),
                       phraseConstStringA(words.strKey)) &&
           key.key() != nullptr;
}
} // namespace

int cfg_init(void)
{
    return 0;
}

int cfg_exit(void)
{
    return 0;
}

int cfg_get_string(void*, const char* key, char* buffer, int size, const char* def)
{
    chASSERT_AT(kSource, buffer != NULL && size >= 1);
    chRegKey handle;
    if (!openKey(handle, key))
        return -1;
    const chReferenceStringT<char> strValue = handle.GetTextValue(def != nullptr ? def : "");
    registryCopyToBuffer(strValue, buffer, size);
    return 0;
}

int cfg_get_int(void*, const char* key, int* value, int def)
{
    chASSERT_AT(kSource, value != NULL);
    chRegKey handle;
    if (!openKey(handle, key))
        return -1;
    *value = handle.GetIntValue(def);
    return 0;
}

int cfg_set_string(void*, const char* key, const char* value)
{
    chRegKey handle;
    if (!openKey(handle, key))
        return -1;
    handle.SetTextValue(value != nullptr ? value : "");
    return 0;
}

int cfg_set_int(void*, const char* key, int value)
{
    chRegKey handle;
    if (!openKey(handle, key))
        return -1;
    handle.SetIntValue(value);
    return 0;
}
