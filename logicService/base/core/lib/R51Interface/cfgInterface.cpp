// Dotted-key configuration over the registry's key handles.
#include "cfgInterface.h"

#include "ZIZRegistryHandle.h"
#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/R51Interface/cfgInterface";
} // namespace

namespace
{
// The words of a dotted key as views into it; the file without its ".ini".
struct cfgWordViews
{
    chConstStringT<char> strFile;
    chConstStringT<char> strSection;
    chConstStringT<char> strKey;
};

cfgWordViews splitRegistryWords(const chConstStringT<char>& strKeyIn)
{
    static constexpr chAssicTable tabDot(".");
    chConstStringT<char> strKey = strKeyIn;
    strKey.trimLeft(tabDot);
    chSplitResultT<char> first = strKey.splitBy('.');
    chSplitResultT<char> second = first.m_strRight.splitBy('.');
    chASSERT_SAYS(kSource, !first.m_strLeft.empty(), "!resultFile.first.empty()");
    cfgWordViews words;
    chConstStringT<char> strName;
    if (second.m_strLeft.empty())
    {
        words.strFile = chConstStringT<char>("default");
        words.strSection = chConstStringT<char>("default");
        strName = first.m_strLeft;
    }
    else if (second.m_strRight.empty())
    {
        words.strFile = chConstStringT<char>("default");
        words.strSection = first.m_strLeft;
        strName = second.m_strLeft;
    }
    else
    {
        words.strFile = first.m_strLeft;
        words.strSection = second.m_strLeft;
        strName = second.m_strRight;
    }
    strName.trimRight(tabDot);
    words.strKey = strName;
    // The file name gets ".ini" and is never empty.
    chASSERT_SAYS(kSource, !(words.strSection.empty() || words.strKey.empty()),
                  "!file.empty() && !section.empty() && !key.empty()");
    return words;
}
} // namespace

cfgRegistryWords fetchRegistryWords(const chConstStringT<char>& strKey)
{
    const cfgWordViews views = splitRegistryWords(strKey);
    cfgRegistryWords words;
    words.strFile = views.strFile;
    words.strFile += chConstStringT<char>(".ini");
    words.strSection = views.strSection;
    words.strKey = views.strKey;
    return words;
}

namespace
{
// The registry's names of a dotted key. The file name is made on the stack
// when it fits, so that a read makes no heap block.
struct cfgKeyNames
{
    explicit cfgKeyNames(const char* lpszKey)
    {
        chASSERT_SAYS(kSource, !(lpszKey == nullptr || lpszKey[0] == 0), "!textEMPTY(key)");
        const cfgWordViews words = splitRegistryWords(chConstStringT<char>(lpszKey));
        const int nFile = words.strFile.length();
        if (nFile + 5 <= (int)sizeof(szFile))
        {
            memcpy(szFile, words.strFile.c_ptr(), (size_t)nFile);
            memcpy(szFile + nFile, ".ini", 5);
            strFile = chConstStringT<char>(szFile, nFile + 4);
        }
        else
        {
            strLongFile = words.strFile;
            strLongFile += chConstStringT<char>(".ini");
            strFile = chConstStringT<char>(strLongFile);
        }
        strSection = words.strSection;
        strKey = words.strKey;
    }

    char szFile[256];
    chReferenceStringT<char> strLongFile;
    chConstStringT<char> strFile;
    chConstStringT<char> strSection;
    chConstStringT<char> strKey;
};

// Opens the key a dotted key names (creating it in memory when missing).
bool openKey(chRegKey& key, const char* lpszKey)
{
    const cfgKeyNames names(lpszKey);
    return key.OpenKey(phraseConstStringA(names.strFile), phraseConstStringA(names.strSection),
                       phraseConstStringA(names.strKey)) &&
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
    // A read changes nothing: the key is found and copied under one hold of
    // the registry mutex (the key is made in memory when missing, as
    // opening it does).
    const cfgKeyNames names(key);
    const phraseConstStringA strFile(names.strFile);
    const phraseConstStringA strSection(names.strSection);
    const phraseConstStringA strKey(names.strKey);
    const phraseConstStringA strDefault(def != nullptr ? def : "");
    regAutoLock lock;
    regDocument* pDocument = uCRegistryHelper::getInstance()->manager()->GetDocumentObject(strFile);
    regKey* pKey = pDocument->GetSectionObject(strSection)->GetKeyObject(strKey);
    if (pKey == nullptr)
        return -1;
    pKey->PeekTextValue(buffer, size, strDefault);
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
