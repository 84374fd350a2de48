// The text methods over the settings registry: read, write and copy keys,
// whole sections' keys and whole sections.
#include "TextMethodRegistry.h"

#include "ZIZFileFilter.h"
#include "ZIZRegistryHandle.h"

namespace
{
typedef chReferenceStringT<char> textResult;

struct keyValue
{
    chReferenceStringT<char> strName;
    chReferenceStringT<char> strValue;
};
typedef chObjArray_stack<keyValue, true, 16> keyValueList;

// The keys of a section that have a value and pass the filter (registry
// mutex held by the caller).
void collectKeysLocked(const regSection& section, chFileFilter* pFilter, keyValueList& listKeys)
{
    for (auto it = section.begin(); it.hasData(); ++it)
    {
        const regKey& key = *it;
        if (!key.hasValue())
            continue;
        const chConstStringT<char> strName(key.name());
        if (pFilter && (pFilter->IsDenyFileName(strName) || !pFilter->IsAcceptFileName(strName)))
            continue;
        if (keyValue* pSlot = listKeys.alloc_push_back())
        {
            pSlot->strName = strName;
            pSlot->strValue = key.value();
        }
    }
}

// Sets the keys into the section; whether any value changed.
bool storeKeys(chRegSection& section, const keyValueList& listKeys)
{
    bool bChanged = false;
    for (int i = 0; i < listKeys.size(); ++i)
    {
        if (section.SetTextValue(listKeys[i].strName, listKeys[i].strValue))
            bChanged = true;
    }
    if (bChanged)
        section.FlushSection();
    return bChanged;
}
} // namespace

bool textMethodDocumentNameValid(const chConstStringT<char>& strDocument)
{
    if (strDocument.empty() || strDocument.indexOf(chConstStringT<char>("..")) != -1)
        return false;
    // A relative name is a bare file name of the configuration folder.
    return strDocument[0] == '/' || strDocument.indexOneOf(chConstStringT<char>("/\\")) == -1;
}

chReferenceStringT<char> regGetStringMethod(const jsParameter& params)
{
    if (!textMethodDocumentNameValid(params[0]))
        return params[3];
    chRegDocument document(params[0]);
    if (document.document() == nullptr)
        return params[3];
    regAutoLock lock;
    const regSection* pSection = document.document()->FindSectionObject(params[1]);
    const regKey* pKey = pSection ? pSection->FindKeyObject(params[2]) : nullptr;
    if (pKey == nullptr || !pKey->hasValue())
        return params[3];
    return pKey->GetTextValue(params[3]);
}

chReferenceStringT<char> regSetStringMethod(const jsParameter& params)
{
    if (!textMethodDocumentNameValid(params[0]))
        return "0";
    chRegKey key(params[0], params[1], params[2]);
    if (!key.SetTextValue(params[3]))
        return "0";
    key.FlushKey();
    return "1";
}

chReferenceStringT<char> regCopyKeyMethod(const jsParameter& params)
{
    if (!textMethodDocumentNameValid(params[0]) || !textMethodDocumentNameValid(params[3]))
        return "0";
    chRegKey source(params[0], params[1], params[2]);
    const chReferenceStringT<char> strValue = source.GetTextValue(chConstStringT<char>());
    chRegKey target(params[3], params.size() > 4 ? params[4] : params[1], params.size() > 5 ? params[5] : params[2]);
    if (!target.SetTextValue(strValue))
        return "0";
    target.FlushKey();
    return "1";
}

chReferenceStringT<char> regCopyKeysMethod(const jsParameter& params)
{
    if (!textMethodDocumentNameValid(params[0]) || !textMethodDocumentNameValid(params[3]))
        return "0";
    chFileFilter filter(params[2]);
    keyValueList listKeys;
    {
        chRegSection source(params[0], params[1]);
        if (source.section() == nullptr)
            return "0";
        regAutoLock lock;
        collectKeysLocked(*source.section(), &filter, listKeys);
    }
    chRegSection target(params[3], params[4]);
    return storeKeys(target, listKeys) ? "1" : "0";
}

chReferenceStringT<char> regCopySectionsMethod(const jsParameter& params)
{
    if (!textMethodDocumentNameValid(params[0]) || !textMethodDocumentNameValid(params[2]))
        return "0";
    chFileFilter filter(params[1]);
    struct sectionCopy
    {
        chReferenceStringT<char> strName;
        keyValueList listKeys;
    };
    chObjArray_stack<sectionCopy, true, 8> listSections;
    {
        chRegDocument source(params[0]);
        if (source.document() == nullptr)
            return "0";
        regAutoLock lock;
        for (auto it = source.document()->begin(); it.hasData(); ++it)
        {
            const regSection& section = *it;
            const chConstStringT<char> strName(section.name());
            if (filter.IsDenyFileName(strName) || !filter.IsAcceptFileName(strName))
                continue;
            sectionCopy copy;
            copy.strName = strName;
            collectKeysLocked(section, nullptr, copy.listKeys);
            if (copy.listKeys.empty())
                continue;
            if (sectionCopy* pSlot = listSections.alloc_push_back())
                *pSlot = copy;
        }
    }
    bool bChanged = false;
    for (int i = 0; i < listSections.size(); ++i)
    {
        chRegSection target(params[2], listSections[i].strName);
        if (storeKeys(target, listSections[i].listKeys))
            bChanged = true;
    }
    return bChanged ? "1" : "0";
}
