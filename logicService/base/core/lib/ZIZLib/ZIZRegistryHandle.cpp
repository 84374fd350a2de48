// Key, section and document handles over the registry.
#include "ZIZRegistryHandle.h"

#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZRegistryHandle";

regDocumentManager* manager()
{
    return uCRegistryHelper::getInstance()->manager();
}
} // namespace

void registryCountChange(regKey& key, regSection& section, regDocument& document)
{
    if (key.GetChangeCount() >= regMaxChangeCount)
        return;
    key.SetChangeCount(key.GetChangeCount() + 1);
    ++section.m_nChagedCount;
    ++document.m_nChagedCount;
}

// ------------------------------------------------------------------ key

chRegKey::chRegKey(const phraseConstStringA& document, const phraseConstStringA& section,
                   const phraseConstStringA& key)
    : chRegKey()
{
    OpenKey(document, section, key);
}

bool chRegKey::OpenKey(const phraseConstStringA& document, const phraseConstStringA& section,
                       const phraseConstStringA& key)
{
    chASSERT_AT(kSource, m_pHostDocument == NULL);
    regAutoLock lock;
    m_pHostDocument = manager()->GetDocumentObject(document);
    m_pSection = m_pHostDocument->GetSectionObject(section);
    m_pKey = m_pSection->GetKeyObject(key);
    return m_pKey != nullptr;
}

void chRegKey::FlushKey()
{
    if (m_pHostDocument != nullptr && m_nChangedCount != 0)
    {
        m_nChangedCount = 0;
        uCRegistryHelper::getInstance()->FlushDocument(m_pHostDocument);
    }
}

chRegKey& chRegKey::CloseKey()
{
    FlushKey();
    m_pKey = nullptr;
    m_pSection = nullptr;
    m_pHostDocument = nullptr;
    return *this;
}

chConstStringT<char> chRegKey::value() const
{
    return m_pKey != nullptr ? m_pKey->value() : chConstStringT<char>();
}

chReferenceStringT<char> chRegKey::GetTextValue(const phraseConstStringA& strDefault) const
{
    if (m_pKey == nullptr)
        return chReferenceStringT<char>(strDefault);
    regAutoLock lock;
    return m_pKey->GetTextValue(strDefault);
}

int chRegKey::GetIntValue(int nDefault) const
{
    if (m_pKey == nullptr)
        return nDefault;
    regAutoLock lock;
    return m_pKey->GetIntValue(nDefault);
}

double chRegKey::GetFloatValue(double dDefault) const
{
    if (m_pKey == nullptr)
        return dDefault;
    regAutoLock lock;
    return m_pKey->GetFloatValue(dDefault);
}

bool chRegKey::valueChanged(bool bChanged)
{
    if (bChanged)
    {
        ++m_nChangedCount;
        registryCountChange(*m_pKey, *m_pSection, *m_pHostDocument);
    }
    return bChanged;
}

bool chRegKey::SetTextValue(const phraseConstStringA& strValue)
{
    if (m_pKey == nullptr)
        return false;
    regAutoLock lock;
    return valueChanged(m_pKey->SetValue(strValue));
}

bool chRegKey::SetIntValue(const int& nValue)
{
    if (m_pKey == nullptr)
        return false;
    regAutoLock lock;
    return valueChanged(m_pKey->SetValue(nValue));
}

bool chRegKey::SetFloatValue(const double& dValue)
{
    if (m_pKey == nullptr)
        return false;
    regAutoLock lock;
    return valueChanged(m_pKey->SetValue(dValue));
}

// ------------------------------------------------------------------ section

chRegSection::chRegSection(regSection* pSection)
    : m_pRegistrySection(pSection), m_pDocument(pSection ? pSection->GetHostDocument() : nullptr), m_nChangedCount(0)
{
}

chRegSection::chRegSection(const phraseConstStringA& document, const phraseConstStringA& section)
    : m_pRegistrySection(nullptr), m_pDocument(nullptr), m_nChangedCount(0)
{
    OpenSection(document, section);
}

chRegSection::chRegSection(chRegSection&& other) noexcept
    : m_pRegistrySection(other.m_pRegistrySection), m_pDocument(other.m_pDocument),
      m_nChangedCount(other.m_nChangedCount)
{
    other.m_pRegistrySection = nullptr;
    other.m_pDocument = nullptr;
    other.m_nChangedCount = 0;
}

bool chRegSection::OpenSection(const phraseConstStringA& document, const phraseConstStringA& section)
{
    chASSERT_AT(kSource, m_pRegistrySection == NULL);
    regAutoLock lock;
    m_pDocument = manager()->GetDocumentObject(document);
    m_pRegistrySection = m_pDocument->GetSectionObject(section);
    return m_pRegistrySection != nullptr;
}

void chRegSection::FlushSection()
{
    if (m_pDocument != nullptr && m_nChangedCount != 0)
    {
        m_nChangedCount = 0;
        uCRegistryHelper::getInstance()->FlushDocument(m_pDocument);
    }
}

chRegSection& chRegSection::CloseSection()
{
    FlushSection();
    m_pRegistrySection = nullptr;
    m_pDocument = nullptr;
    return *this;
}

chReferenceStringT<char> chRegSection::GetTextValue(const phraseConstStringA& key,
                                                    const phraseConstStringA& strDefault) const
{
    if (m_pRegistrySection == nullptr)
        return chReferenceStringT<char>(strDefault);
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->FindKeyObject(key);
    return pKey ? pKey->GetTextValue(strDefault) : chReferenceStringT<char>(strDefault);
}

int chRegSection::GetIntValue(const phraseConstStringA& key, int nDefault) const
{
    if (m_pRegistrySection == nullptr)
        return nDefault;
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->FindKeyObject(key);
    return pKey ? pKey->GetIntValue(nDefault) : nDefault;
}

double chRegSection::GetFloatValue(const phraseConstStringA& key, double dDefault) const
{
    if (m_pRegistrySection == nullptr)
        return dDefault;
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->FindKeyObject(key);
    return pKey ? pKey->GetFloatValue(dDefault) : dDefault;
}

bool chRegSection::valueChanged(regKey& key, bool bChanged)
{
    if (bChanged)
    {
        ++m_nChangedCount;
        registryCountChange(key, *m_pRegistrySection, *m_pDocument);
    }
    return bChanged;
}

bool chRegSection::SetTextValue(const phraseConstStringA& key, const phraseConstStringA& value)
{
    if (m_pRegistrySection == nullptr)
        return false;
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->GetKeyObject(key);
    return valueChanged(*pKey, pKey->SetValue(value));
}

bool chRegSection::SetIntValue(const phraseConstStringA& key, const int& value)
{
    if (m_pRegistrySection == nullptr)
        return false;
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->GetKeyObject(key);
    return valueChanged(*pKey, pKey->SetValue(value));
}

bool chRegSection::SetFloatValue(const phraseConstStringA& key, const double& value)
{
    if (m_pRegistrySection == nullptr)
        return false;
    regAutoLock lock;
    regKey* pKey = m_pRegistrySection->GetKeyObject(key);
    return valueChanged(*pKey, pKey->SetValue(value));
}

// ------------------------------------------------------------------ document

chRegDocument::chRegDocument(const phraseConstStringA& document) : m_pRegistryDocument(nullptr)
{
    OpenDocument(document);
}

bool chRegDocument::OpenDocument(const phraseConstStringA& document)
{
    chASSERT_AT(kSource, m_pRegistryDocument == NULL);
    regAutoLock lock;
    m_pRegistryDocument = manager()->GetDocumentObject(document);
    return true;
}

void chRegDocument::CloseDocument()
{
    FlushDocument();
    m_pRegistryDocument = nullptr;
}

void chRegDocument::FlushDocument()
{
    if (m_pRegistryDocument != nullptr)
        uCRegistryHelper::getInstance()->FlushDocument(m_pRegistryDocument);
}

chRegSection chRegDocument::GetSection(const phraseConstStringA& section)
{
    if (m_pRegistryDocument == nullptr)
        return chRegSection();
    regAutoLock lock;
    return chRegSection(m_pRegistryDocument->GetSectionObject(section), m_pRegistryDocument);
}

// ------------------------------------------------------------------ groups

chReferenceStringT<char> registryGetGroupName(const void* pObject)
{
    return fmtString<char>("@%lo", (unsigned long)registryGetObjectOffset(pObject));
}

chReferenceStringT<char> registryGetGroupName(const chRegKey& key)
{
    return registryGetGroupName(key.key());
}

chReferenceStringT<char> registryGetGroupName(const chRegSection& section)
{
    return registryGetGroupName(section.section());
}

chReferenceStringT<char> registryGetGroupName(const chRegDocument& document)
{
    return registryGetGroupName(document.document());
}

chReferenceStringT<char> registryGetGroupName(const phraseConstStringA& document, const phraseConstStringA& section)
{
    regSection* pSection;
    {
        regAutoLock lock;
        pSection = manager()->GetDocumentObject(document)->GetSectionObject(section);
    }
    return registryGetGroupName(pSection);
}
