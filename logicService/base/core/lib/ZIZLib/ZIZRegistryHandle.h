#pragma once
// Handles on registry keys, sections and documents: every access under the
// registry mutex, changes counted, write-back requested on flush or close.
// A handle belongs to one thread.
#include "ZIZRegistry.h"

class chRegKey
{
public:
    chRegKey() : m_pKey(nullptr), m_pSection(nullptr), m_pHostDocument(nullptr), m_nChangedCount(0) {}
    chRegKey(const phraseConstStringA& document, const phraseConstStringA& section, const phraseConstStringA& key);
    ~chRegKey() { CloseKey(); }
    chRegKey(const chRegKey&) = delete;
    chRegKey& operator=(const chRegKey&) = delete;

    bool OpenKey(const phraseConstStringA& document, const phraseConstStringA& section, const phraseConstStringA& key);
    chRegKey& CloseKey();
    void FlushKey();

    chConstStringT<char> value() const;
    chReferenceStringT<char> GetTextValue(const phraseConstStringA& strDefault) const;
    int GetIntValue(int nDefault) const;
    double GetFloatValue(double dDefault) const;
    bool SetTextValue(const phraseConstStringA& strValue);
    bool SetIntValue(const int& nValue);
    bool SetFloatValue(const double& dValue);
    bool valueChanged(bool bChanged);

    regKey* key() const { return m_pKey; }
    regSection* section() const { return m_pSection; }
    regDocument* document() const { return m_pHostDocument; }

private:
    regKey* m_pKey;
    regSection* m_pSection;
    regDocument* m_pHostDocument;
    int m_nChangedCount;
};

class chRegSection
{
public:
    chRegSection(regSection* pSection = nullptr);
    chRegSection(const phraseConstStringA& document, const phraseConstStringA& section);
    chRegSection(regSection* pSection, regDocument* pDocument)
        : m_pRegistrySection(pSection), m_pDocument(pDocument), m_nChangedCount(0)
    {
    }
    chRegSection(chRegSection&& other) noexcept;
    ~chRegSection() { CloseSection(); }
    chRegSection(const chRegSection&) = delete;
    chRegSection& operator=(const chRegSection&) = delete;

    bool OpenSection(const phraseConstStringA& document, const phraseConstStringA& section);
    chRegSection& CloseSection();
    void FlushSection();

    chReferenceStringT<char> GetTextValue(const phraseConstStringA& key, const phraseConstStringA& strDefault) const;
    int GetIntValue(const phraseConstStringA& key, int nDefault) const;
    double GetFloatValue(const phraseConstStringA& key, double dDefault) const;
    bool SetTextValue(const phraseConstStringA& key, const phraseConstStringA& value);
    bool SetIntValue(const phraseConstStringA& key, const int& value);
    bool SetFloatValue(const phraseConstStringA& key, const double& value);
    bool valueChanged(regKey& key, bool bChanged);

    regSection* section() const { return m_pRegistrySection; }
    regDocument* document() const { return m_pDocument; }

private:
    regSection* m_pRegistrySection;
    regDocument* m_pDocument;
    int m_nChangedCount;
};

class chRegDocument
{
public:
    chRegDocument() : m_pRegistryDocument(nullptr) {}
    explicit chRegDocument(const phraseConstStringA& document);
    ~chRegDocument() { CloseDocument(); }
    chRegDocument(const chRegDocument&) = delete;
    chRegDocument& operator=(const chRegDocument&) = delete;

    bool OpenDocument(const phraseConstStringA& document);
    void CloseDocument();
    void FlushDocument();
    chRegSection GetSection(const phraseConstStringA& section);

    regDocument* document() const { return m_pRegistryDocument; }

private:
    regDocument* m_pRegistryDocument;
};

// Counts one change of a key on the key, its section and its document. The
// key's 20-bit count stops at its largest value (the key is pending anyway),
// so the sums of a section and a document always add up.
void registryCountChange(regKey& key, regSection& section, regDocument& document);

// "@" and the object's offset in octal: the message group of a registry object.
chReferenceStringT<char> registryGetGroupName(const void* pObject);
chReferenceStringT<char> registryGetGroupName(const chRegKey& key);
chReferenceStringT<char> registryGetGroupName(const chRegSection& section);
chReferenceStringT<char> registryGetGroupName(const chRegDocument& document);
chReferenceStringT<char> registryGetGroupName(const phraseConstStringA& document, const phraseConstStringA& section);
