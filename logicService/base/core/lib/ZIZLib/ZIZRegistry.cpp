// Registry documents, sections and keys in the named block, value rules,
// document loading, and the write-back of changed keys.
#include "ZIZRegistry.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZIZEncryption.h"
#include "ZIZFile.h"
#include "ZIZIniFile.h"
#include "_chConvert.h"
#include "_chNameIndex.h"
#include "_chMisc.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZRegistry";

bool hasLineBreak(const chConstStringT<char>& str)
{
    return str.indexOneOf(chAssicTable("\r\n")) >= 0;
}

// Serialises writes: the merge image and the file must not be shared by two
// writers, also while RegistryD does not run and several threads flush.
std::mutex& writerLock()
{
    static std::mutex s_lock;
    return s_lock;
}

regWriteScheduler* s_pScheduler = nullptr;

// What a file load leaves free in the shared registry block: room for the
// values the program sets at run time and for its other documents. A file
// larger than the block can hold is loaded up to this mark and no further,
// instead of running the block out (which stops the process).
const int kLoadReserveBytes = 64 * 1024;

// The first unsaved flush of the current burst (ms since boot, 0: none).
std::atomic<uint64_t> s_tFirstUnsaved{0};

// Look-up tables over the block's lists, kept in process memory and used
// under the registry mutex only. Lists only ever grow at their end and their
// objects stay in place, so an entry stays right; a list that grew past what
// its table has seen (loaded in bulk) is indexed again on the first miss.
struct regListIndex
{
    chNameIndex<void> index;
    int nIndexed = 0;
};

struct regLookup
{
    // Sections by document, keys by section.
    std::unordered_map<const void*, regListIndex> mapLists;
    // Documents by the name they were asked for (a name always gives the
    // same path in one process).
    std::unordered_map<std::string, regDocument*> mapDocuments;
};

regLookup& lookup()
{
    // Made once and never destroyed: registry calls may come late in exit.
    static regLookup* s_pLookup = new regLookup;
    return *s_pLookup;
}

bool lookupUsable(const chConstStringT<char>& strName)
{
    // Bytes above ASCII fold by the locale in the comparison; such names are
    // looked up by walking the list.
    for (int i = 0; i < strName.length(); ++i)
        if ((unsigned char)strName.c_ptr()[i] >= 0x80)
            return false;
    return uCRegistryHelper::getInstance()->mutex.IsLockedByThisThread();
}

template <class Item, class Owner> Item* scanList(const Owner& owner, const phraseConstStringA& strName)
{
    for (typename Owner::iterator it = owner.begin(); it.hasData(); ++it)
    {
        const Item& item = *static_cast<const typename Owner::iterator&>(it);
        if (sameRegKeyName(item.name(), strName))
            return const_cast<Item*>(&item);
    }
    return nullptr;
}

template <class Item, class Owner> Item* indexedFind(const Owner& owner, const phraseConstStringA& strName)
{
    if (!lookupUsable(strName))
        return scanList<Item>(owner, strName);
    const uint32_t uHash = chNameHashNoCase(strName.c_ptr(), strName.length());
    regListIndex& list = lookup().mapLists[&owner];
    auto named = [](const chConstStringT<char>& str) {
        return [&str](void* p) { return sameRegKeyName(static_cast<Item*>(p)->name(), phraseConstStringA(str)); };
    };
    if (void* pFound = list.index.find(uHash, named(strName)))
        return static_cast<Item*>(pFound);
    if (list.nIndexed == owner.size())
        return nullptr;
    list.index.clear();
    list.nIndexed = 0;
    for (typename Owner::iterator it = owner.begin(); it.hasData(); ++it)
    {
        Item* pItem = const_cast<Item*>(&*static_cast<const typename Owner::iterator&>(it));
        const chConstStringT<char> strItem(pItem->name());
        const uint32_t uItemHash = chNameHashNoCase(strItem.c_ptr(), strItem.length());
        // The first of equal names is the one found, as the walk finds it.
        if (list.index.find(uItemHash, named(strItem)) == nullptr)
            list.index.insert(uItemHash, pItem);
        ++list.nIndexed;
    }
    return static_cast<Item*>(list.index.find(uHash, named(strName)));
}

// A new item at the end of the owner's list, found by name from now on.
template <class Item, class Owner> void indexAppended(const Owner& owner, Item* pItem)
{
    const chConstStringT<char> strName(pItem->name());
    if (!lookupUsable(strName))
        return;
    regListIndex& list = lookup().mapLists[&owner];
    if (list.nIndexed != owner.size() - 1)
        return;
    list.index.insert(chNameHashNoCase(strName.c_ptr(), strName.length()), pItem);
    ++list.nIndexed;
}
} // namespace

// ------------------------------------------------------------------ keys

void registryCopyToBuffer(const chConstStringT<char>& str, char* lpszBuffer, int nSize)
{
    const int nCopy = str.length() < nSize - 1 ? str.length() : nSize - 1;
    if (nCopy > 0)
        memcpy(lpszBuffer, str.c_ptr(), (size_t)nCopy);
    lpszBuffer[nCopy] = 0;
}

chReferenceStringT<char> regKey::GetTextValue(const phraseConstStringA& strDefault) const
{
    if (!hasValue())
        return chReferenceStringT<char>(strDefault);
    return chReferenceStringT<char>(value());
}

bool regKey::PeekTextValue(char* lpszBuffer, int nSize, const phraseConstStringA& strDefault) const
{
    if (lpszBuffer == nullptr || nSize <= 0)
        return false;
    registryCopyToBuffer(hasValue() ? value() : chConstStringT<char>(strDefault), lpszBuffer, nSize);
    return true;
}

int regKey::GetIntValue(int nDefault)
{
    int nValue = nDefault;
    switch (GetKind())
    {
    case regKindNone:
        return nDefault;
    case regKindText:
        if (toValue(value(), nValue))
        {
            m_nValue = nValue;
            SetKind(regKindInt);
            return nValue;
        }
        return nDefault;
    case regKindInt:
        return m_nValue;
    case regKindFloat:
        zizOutputWarningString("Key read dismatch %s double => int", m_strName.c_str());
        toValue(value(), nValue);
        return nValue;
    default:
        zizErrorMessage(kSource, __LINE__, "%s", "FALSE");
    }
}

double regKey::GetFloatValue(double dDefault)
{
    double dValue = dDefault;
    switch (GetKind())
    {
    case regKindNone:
        return dDefault;
    case regKindText:
        if (toValue(value(), dValue))
        {
            m_dValue = dValue;
            SetKind(regKindFloat);
        }
        return dValue;
    case regKindInt:
        zizOutputWarningString("Key read dismatch %s int => double", m_strName.c_str());
        toValue(value(), dValue);
        return dValue;
    case regKindFloat:
        return m_dValue;
    default:
        zizErrorMessage(kSource, __LINE__, "%s", "FALSE");
    }
}

bool regKey::storeText(const chConstStringT<char>& str)
{
    if (sameString(value(), str) && hasValue())
        return false;
    m_strValue = str;
    return true;
}

bool regKey::SetValue(const phraseConstStringA& strValue)
{
    if (hasLineBreak(strValue))
    {
        zizWarningMessage(kSource, __LINE__, "Key %s: value with a line break refused", m_strName.c_str());
        return false;
    }
    const int nKind = GetKind();
    chASSERT_AT(kSource, nKind <= regKindFloat);
    const bool bNew = nKind == regKindNone;
    bool bChanged = storeText(strValue) || bNew;
    // A number key keeps its kind only while the new text is a number too:
    // otherwise it reads as the text says (the caller's default for an empty
    // or wordy one), never as the number it held before.
    if (nKind == regKindInt && toValue(strValue, m_nValue))
        return bChanged;
    if (nKind == regKindFloat && toValue(strValue, m_dValue))
        return bChanged;
    SetKind(regKindText);
    return bChanged;
}

bool regKey::SetValue(const int& nValue)
{
    const int nKind = GetKind();
    chASSERT_AT(kSource, nKind <= regKindFloat);
    const bool bChanged = storeText(fmtString<char>("%d", nValue)) || nKind == regKindNone;
    if (nKind == regKindFloat)
    {
        zizOutputWarningString("Key dismatch %s double => int", m_strName.c_str());
        m_dValue = nValue;
    }
    else
    {
        m_nValue = nValue;
        SetKind(regKindInt);
    }
    return bChanged;
}

bool regKey::SetValue(const double& dValue)
{
    const int nKind = GetKind();
    chASSERT_AT(kSource, nKind <= regKindFloat);
    const bool bChanged = storeText(fmtString<char>("%lf", dValue)) || nKind == regKindNone;
    if (nKind == regKindInt)
    {
        zizOutputWarningString("Key dismatch %s int => double", m_strName.c_str());
        toValue(value(), m_nValue);
    }
    else
    {
        m_dValue = dValue;
        SetKind(regKindFloat);
    }
    return bChanged;
}

// ------------------------------------------------------------------ sections

regKey* regSection::FindKeyObject(const phraseConstStringA& strKey) const
{
    return indexedFind<regKey>(*this, strKey);
}

regKey* regSection::GetKeyObject(const phraseConstStringA& strKey)
{
    if (regKey* pKey = FindKeyObject(strKey))
        return pKey;
    regKey* pKey = alloc_push_back();
    pKey->setName(strKey);
    indexAppended(*this, pKey);
    return pKey;
}

regDocument* regSection::GetHostDocument() const
{
    return m_iHostDocument == -1 ? nullptr : (regDocument*)((char*)this + m_iHostDocument);
}

void regSection::SetHostDocument(const regDocument* pDocument)
{
    m_iHostDocument = pDocument == nullptr ? -1 : (int64_t)((const char*)pDocument - (const char*)this);
}

// ------------------------------------------------------------------ documents

regSection* regDocument::FindSectionObject(const phraseConstStringA& strSection) const
{
    return indexedFind<regSection>(*this, strSection);
}

regSection* regDocument::GetSectionObject(const phraseConstStringA& strSection)
{
    if (regSection* pSection = FindSectionObject(strSection))
        return pSection;
    regSection* pSection = alloc_push_back();
    pSection->setName(strSection);
    pSection->SetHostDocument(this);
    indexAppended(*this, pSection);
    return pSection;
}

bool regIsPasswordKeyName(const chConstStringT<char>& strName)
{
    static const char szSuffix[] = "password";
    const int nSuffix = (int)sizeof(szSuffix) - 1;
    return strName.length() >= nSuffix &&
           strncasecmp(strName.c_ptr() + strName.length() - nSuffix, szSuffix, (size_t)nSuffix) == 0;
}

bool regDocument::CreateFromFile(const phraseConstStringA& strPath)
{
    // A damaged settings file is kept aside and read as far as it goes.
    iniFile ini;
    ini.LoadDataFile(chConstStringT<char>(strPath));
    // Sections and keys by their folded names, so that a large file loads in
    // linear time. Seeded with what the document already holds; the first of
    // equal names is the one found, as FindSectionObject/FindKeyObject do.
    std::unordered_map<std::string, regSection*> mapSections;
    std::unordered_map<regSection*, std::unordered_map<std::string, regKey*>> mapKeys;
    for (iterator it = begin(); it.hasData(); ++it)
    {
        const regSection& section = *static_cast<const iterator&>(it);
        mapSections.emplace(chAsciiLowerKey(chConstStringT<char>(section.name())), const_cast<regSection*>(&section));
    }
    auto sectionObject = [&](const chConstStringT<char>& strName)
    {
        regSection*& pSection = mapSections[chAsciiLowerKey(strName)];
        if (pSection == nullptr)
        {
            pSection = alloc_push_back();
            pSection->setName(strName);
            pSection->SetHostDocument(this);
        }
        return pSection;
    };
    auto keyObject = [&](regSection* pSection, const chConstStringT<char>& strName)
    {
        auto itKeys = mapKeys.find(pSection);
        if (itKeys == mapKeys.end())
        {
            itKeys = mapKeys.emplace(pSection, std::unordered_map<std::string, regKey*>()).first;
            for (regSection::iterator it = pSection->begin(); it.hasData(); ++it)
            {
                const regKey& key = *static_cast<const regSection::iterator&>(it);
                itKeys->second.emplace(chAsciiLowerKey(chConstStringT<char>(key.name())), const_cast<regKey*>(&key));
            }
        }
        regKey*& pKey = itKeys->second[chAsciiLowerKey(strName)];
        if (pKey == nullptr)
        {
            pKey = pSection->alloc_push_back();
            pKey->setName(strName);
        }
        return pKey;
    };
    basePoolAlloc* pPool = chPoolOwnerTraits<uCRegistryHelper>::getPoolAlloc();
    auto hasRoom = [&](int nText) { return pPool->has_room_for(kLoadReserveBytes + nText); };
    bool bWhole = true;
    for (iniObjList::iterator itSection = ini.begin(); bWhole && itSection.hasData(); ++itSection)
    {
        const iniObject* pObject = static_cast<const iniObjList::iterator&>(itSection)->pointer();
        if (pObject->type() != iniLineSection)
            continue;
        const iniSection* pIniSection = static_cast<const iniSection*>(pObject);
        if (!hasRoom(pIniSection->name().length()))
        {
            bWhole = false;
            break;
        }
        regSection* pSection = sectionObject(chConstStringT<char>(pIniSection->name()));
        for (iniObjList::iterator itKey = pIniSection->begin(); itKey.hasData(); ++itKey)
        {
            const iniObject* pLine = static_cast<const iniObjList::iterator&>(itKey)->pointer();
            if (pLine->type() != iniLineKey)
                continue;
            const iniKey* pIniKey = static_cast<const iniKey*>(pLine);
            chConstStringT<char> strName(pIniKey->name());
            if (!hasRoom(strName.length() + pIniKey->GetValue().length()))
            {
                bWhole = false;
                break;
            }
            if (strName.length() >= 2 && strName[0] == ':')
            {
                // ":" + type character + name: a password kept enciphered in the file.
                const int nType = (unsigned char)strName[1];
                chConstStringT<char> strKeyName = strName + 2;
                strKeyName.trimLeftWhiteSpace();
                regKey* pKey = keyObject(pSection, strKeyName);
                pKey->SetEncType(nType);
                pKey->SetValue(phraseConstStringA(pswDecrypt(pIniKey->GetValue())));
            }
            else
                keyObject(pSection, strName)->SetValue(phraseConstStringA(pIniKey->GetValue()));
        }
    }
    setPath(strPath);
    if (!bWhole)
    {
        // The file itself is untouched: a later write merges into it and
        // keeps what was not loaded.
        zizWarningMessage(kSource, __LINE__, "Registry block full: %s loaded only in part",
                          zizPrintableText(chConstStringT<char>(strPath)).c_str());
    }
    return bWhole;
}

// ------------------------------------------------------------------ manager

regDocumentManager::regDocumentManager() : m_idDaemonTask(0)
{
    m_header.InitHeader(regSizeRegistryBlock, regRegistryVersion);
    m_pool.init_pool(this + 1, regSizeRegistryBlock - (int)sizeof(regDocumentManager));
}

chReferenceStringT<char> registryDocumentPath(const phraseConstStringA& strName)
{
    chASSERT_SAYS(kSource, strName.indexOf(chConstStringT<char>("..")) == -1,
                  "pDocumentName->indexOf(\"..\") == -1");
    chReferenceStringT<char> strPath(appRootPath());
    if (!strName.empty() && strName[0] == '/')
        strPath += chConstStringT<char>(pathTidy(strName));
    else
    {
        chASSERT_SAYS(kSource, strName.indexOneOf(chAssicTable("/\\")) == -1,
                      "pDocumentName has no separator");
        strPath += chConstStringT<char>(chConstStringT<char>(appRootPath()).indexOf('/') == -1 ? "\\config\\" : "/config/");
        strPath += strName;
    }
    if (strPath.empty() || (strPath[0] != '/' && !(strPath.length() > 1 && strPath[1] == ':')))
        zizErrorMessage(kSource, __LINE__, "[%s] NOT absolute path", strPath.c_str());
    return strPath;
}

regDocument* regDocumentManager::FindDocumentObject(const phraseConstStringA& strName)
{
    const bool bIndexed = uCRegistryHelper::getInstance()->mutex.IsLockedByThisThread();
    if (bIndexed)
    {
        auto found = lookup().mapDocuments.find(std::string(strName.c_ptr(), (size_t)strName.length()));
        if (found != lookup().mapDocuments.end())
            return found->second;
    }
    regDocument* pDocument = findDocumentByPath(strName);
    if (bIndexed && pDocument != nullptr)
        lookup().mapDocuments.emplace(std::string(strName.c_ptr(), (size_t)strName.length()), pDocument);
    return pDocument;
}

regDocument* regDocumentManager::findDocumentByPath(const phraseConstStringA& strName)
{
    const chReferenceStringT<char> strPath = registryDocumentPath(strName);
    for (chObjList_global<regDocument, uCRegistryHelper>::iterator it = m_listDocument.begin(); it.hasData(); ++it)
    {
        const regDocument& document = *static_cast<const decltype(it)&>(it);
        if (sameString(chConstStringT<char>(document.path()), strPath))
            return const_cast<regDocument*>(&document);
    }
    if (!pathFileExist(strPath))
    {
        zizOutputWarningString("File not exist:%s", strPath.c_str());
        return nullptr;
    }
    regDocument* pDocument = m_listDocument.alloc_push_back();
    pDocument->CreateFromFile(phraseConstStringA(strPath));
    return pDocument;
}

regDocument* regDocumentManager::GetDocumentObject(const phraseConstStringA& strName)
{
    if (regDocument* pDocument = FindDocumentObject(strName))
        return pDocument;
    const chReferenceStringT<char> strPath = registryDocumentPath(strName);
    regDocument* pDocument = m_listDocument.alloc_push_back();
    pDocument->setPath(strPath);
    zizOutputWarningString("Create empty file:%s", strPath.c_str());
    return pDocument;
}

bool regDocumentManager::IsValidDocument(regDocument* pDocument) const
{
    for (chObjList_global<regDocument, uCRegistryHelper>::iterator it = m_listDocument.begin(); it.hasData(); ++it)
        if (&*static_cast<const decltype(it)&>(it) == pDocument)
            return true;
    return false;
}

// ------------------------------------------------------------------ helper

uCRegistryHelper::uCRegistryHelper()
{
    OpenShareObject(chConstStringT<char>(nameRegistryObject), regSizeRegistryBlock);
    getObject()->m_header.AssertHeader(chConstStringT<char>(nameRegistryObject), regSizeRegistryBlock,
                                       regRegistryVersion);
}

uCRegistryHelper* uCRegistryHelper::getInstance()
{
    static std::atomic<uCRegistryHelper*> s_pObj{nullptr};
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta, "uCRegistryHelper s_objGlobleuCRegistryHelper", [] {
        static uCRegistryHelper s_objGlobleuCRegistryHelper;
        return &s_objGlobleuCRegistryHelper;
    });
}

long registryGetObjectOffset(const void* pObject)
{
    if (pObject == nullptr)
        return 0;
    return (long)((const char*)pObject - (const char*)uCRegistryHelper::getInstance()->getObject());
}

void* registryGetObjectByOffset(long nOffset)
{
    return nOffset == 0 ? nullptr : (char*)uCRegistryHelper::getInstance()->getObject() + nOffset;
}

bool uCRegistryHelper::IsValidDocument(regDocument* pDocument)
{
    regAutoLock lock;
    return manager()->IsValidDocument(pDocument);
}

void uCRegistryHelper::SetDaemonTask(int idTask)
{
    regAutoLock lock;
    manager()->m_idDaemonTask = idTask;
}

int uCRegistryHelper::GetDaemonTask()
{
    regAutoLock lock;
    return manager()->m_idDaemonTask;
}

regWriteScheduler* registryDefaultScheduler();

void registrySetScheduler(regWriteScheduler* pScheduler)
{
    s_pScheduler = pScheduler;
}

static regWriteScheduler* scheduler()
{
    return s_pScheduler != nullptr ? s_pScheduler : registryDefaultScheduler();
}

bool uCRegistryHelper::FlushDocument(regDocument* pDocument)
{
    chASSERT_AT(kSource, pDocument != NULL);
    int idTask;
    {
        regAutoLock lock;
        if (pDocument->m_nChagedCount == 0)
            return true;
        idTask = manager()->m_idDaemonTask;
    }
    if (idTask != 0 && scheduler()->IsTaskAlive(idTask))
    {
        // Each flush moves the write 100 ms out, but a steady stream of
        // flushes cannot hold it back more than a second.
        const uint64_t tNow = chTimer::GetTimeFromBoot_ms();
        uint64_t tFirst = 0;
        if (!s_tFirstUnsaved.compare_exchange_strong(tFirst, tNow))
            tFirst = s_tFirstUnsaved.load();
        else
            tFirst = tNow;
        const int64_t nLeft = (int64_t)regWriteLatest - (int64_t)(tNow - tFirst);
        const int nDelay = nLeft < regWriteDelay ? (nLeft < 0 ? 0 : (int)nLeft) : regWriteDelay;
        scheduler()->PostWriteRequest(idTask, nDelay);
        return true;
    }
    zizModuleTrace(4, "W:ZIZRegistry", "RegistryD(%d) NOT valid.", idTask);
    {
        regAutoLock lock;
        manager()->m_idDaemonTask = 0;
    }
    return SaveRegistryDocumentToFile(pDocument);
}

bool uCRegistryHelper::SaveRegistryDocumentToFile(regDocument* pDocument)
{
    chASSERT_AT(kSource, pDocument != NULL);
    std::lock_guard<std::mutex> writer(writerLock());
    chReferenceStringT<char> strPath;
    {
        regAutoLock lock;
        if (pDocument->m_nChagedCount == 0)
            return true;
        strPath = chConstStringT<char>(pDocument->path());
    }
    // The file is read again before every write, so that edits other code
    // made to it directly are kept.
    iniFile image;
    image.LoadDataFile(strPath);

    struct written
    {
        regKey* pKey;
        regSection* pSection;
        int nCount;
    };
    std::vector<written> listWritten;
    std::vector<const void*> listNotice;
    {
        regAutoLock lock;
        for (regDocument::iterator itSection = pDocument->begin();
             itSection.hasData() && pDocument->m_nChagedCount > 0; ++itSection)
        {
            regSection& section = const_cast<regSection&>(*static_cast<const regDocument::iterator&>(itSection));
            bool bSectionNoticed = false;
            const phraseConstStringA strSection(section.name());
            for (regSection::iterator itKey = section.begin(); itKey.hasData() && section.m_nChagedCount > 0; ++itKey)
            {
                regKey& key = const_cast<regKey&>(*static_cast<const regSection::iterator&>(itKey));
                const int nCount = key.GetChangeCount();
                if (nCount == 0)
                    continue;
                bool bChanged;
                // A password key never reaches the file in the clear, also when
                // it was created here rather than loaded in its enciphered form.
                if (key.GetEncType() == 0 && regIsPasswordKeyName(key.name()))
                    key.SetEncType(regPasswordEncType);
                if (key.GetEncType() == 0)
                    bChanged = image.SetTextValue(strSection, phraseConstStringA(key.name()), phraseConstStringA(key.value()));
                else
                {
                    // A plain line of the same name (an old or hand-made one)
                    // goes, or it would keep the password in the clear.
                    iniSection* pImageSection = image.FindSection(strSection);
                    const bool bRemoved =
                        pImageSection != nullptr && pImageSection->RemoveKey(phraseConstStringA(key.name()));
                    chReferenceStringT<char> strName;
                    strName += ':';
                    strName += (char)key.GetEncType();
                    strName += ' ';
                    strName += chConstStringT<char>(key.name());
                    bChanged = image.SetTextValue(strSection, phraseConstStringA(strName),
                                                  phraseConstStringA(pswEncrypt(key.value()))) ||
                               bRemoved;
                }
                if (bChanged)
                {
                    listNotice.push_back(&key);
                    bSectionNoticed = true;
                }
                section.m_nChagedCount -= nCount;
                pDocument->m_nChagedCount -= nCount;
                key.SetChangeCount(0);
                listWritten.push_back({&key, &section, nCount});
            }
            if (bSectionNoticed)
                listNotice.push_back(&section);
            chASSERT_AT(kSource, section.m_nChagedCount == 0);
        }
        chASSERT_AT(kSource, pDocument->m_nChagedCount == 0);
    }
    s_tFirstUnsaved.store(0);
    if (listNotice.empty())
        return true;
    listNotice.push_back(pDocument);
    if (!image.SaveToFile(chConstStringT<char>()))
    {
        // Nothing was written: the changes stay pending and nobody is told.
        regAutoLock lock;
        for (const written& w : listWritten)
        {
            const int nBefore = w.pKey->GetChangeCount();
            const int nNow = nBefore + w.nCount > regMaxChangeCount ? regMaxChangeCount : nBefore + w.nCount;
            w.pKey->SetChangeCount(nNow);
            w.pSection->m_nChagedCount += nNow - nBefore;
            pDocument->m_nChagedCount += nNow - nBefore;
        }
        zizWarningMessage(kSource, __LINE__, "Registry write of %s failed; changes kept", strPath.c_str());
        return false;
    }
    scheduler()->PostChangeNotices(listNotice.data(), (int)listNotice.size());
    return true;
}

bool uCRegistryHelper::SaveDocuments()
{
    std::vector<regDocument*> listDocument;
    {
        regAutoLock lock;
        for (chObjList_global<regDocument, uCRegistryHelper>::iterator it = manager()->m_listDocument.begin();
             it.hasData(); ++it)
            listDocument.push_back(const_cast<regDocument*>(&*static_cast<const decltype(it)&>(it)));
    }
    for (regDocument* pDocument : listDocument)
        SaveRegistryDocumentToFile(pDocument);
    return true;
}
