// The flat registry and profile interface over the registry and its handles.
#include "ZIZRegistryApi.h"

#include "ZIZIniFile.h"
#include "ZIZRegistryHandle.h"
#include "_chNamedObject.h"
#include "zizTrace.h"

#include <stdarg.h>

namespace
{
regDocumentManager* manager()
{
    return uCRegistryHelper::getInstance()->manager();
}

const char* orEmpty(const char* p)
{
    return p != nullptr ? p : "";
}

// Under the registry mutex: the key if document, section and key all exist.
regKey* findKey(const char* document, const char* section, const char* key)
{
    regDocument* pDocument = manager()->FindDocumentObject(document);
    regSection* pSection = pDocument ? pDocument->FindSectionObject(section) : nullptr;
    return pSection ? pSection->FindKeyObject(key) : nullptr;
}

int peek(regKey* pKey, char* buffer, int nSize, const char* def)
{
    if (buffer == nullptr || nSize <= 0)
        return 0;
    registryCopyToBuffer(pKey != nullptr && pKey->hasValue() ? pKey->value() : chConstStringT<char>(orEmpty(def)),
                         buffer, nSize);
    return 1;
}
} // namespace

_HREGISTRY_* regSection2HANDLE(void* pSection)
{
    return reinterpret_cast<_HREGISTRY_*>(registryGetObjectOffset(pSection));
}

regSection* regHANDLE2Section(_HREGISTRY_* hSection)
{
    return static_cast<regSection*>(registryGetObjectByOffset(reinterpret_cast<long>(hSection)));
}

_HINIFILE_* profileDocument2HANDLE(regDocument* pDocument)
{
    return reinterpret_cast<_HINIFILE_*>(registryGetObjectOffset(pDocument));
}

regDocument* profileHANDLE2Document(_HINIFILE_* hDocument)
{
    return static_cast<regDocument*>(registryGetObjectByOffset(reinterpret_cast<long>(hDocument)));
}

// ------------------------------------------------------------ by names

int zizGetRegistryString(const char* document, const char* section, const char* key, char* buffer, int nSize,
                         const char* def)
{
    regAutoLock lock;
    return peek(findKey(document, section, key), buffer, nSize, def);
}

int zizGetRegistryInt(const char* document, const char* section, const char* key, int def)
{
    regAutoLock lock;
    regKey* pKey = findKey(document, section, key);
    return pKey ? pKey->GetIntValue(def) : def;
}

double zizGetRegistryFloat(const char* document, const char* section, const char* key, double def)
{
    regAutoLock lock;
    regKey* pKey = findKey(document, section, key);
    return pKey ? pKey->GetFloatValue(def) : def;
}

bool zizSetRegistryString(const char* document, const char* section, const char* key, const char* value)
{
    chRegSection handle(document, section);
    return handle.SetTextValue(key, orEmpty(value));
}

bool zizSetRegistryInt(const char* document, const char* section, const char* key, int value)
{
    chRegKey handle(document, section, key);
    return handle.SetIntValue(value);
}

bool zizSetRegistryFloat(const char* document, const char* section, const char* key, double value)
{
    chRegKey handle(document, section, key);
    return handle.SetFloatValue(value);
}

int zizGetProfileString(const char* document, const char* section, const char* key, char* buffer, int nSize,
                        const char* def)
{
    return zizGetRegistryString(document, section, key, buffer, nSize, def);
}

int zizGetProfileInt(const char* document, const char* section, const char* key, int def)
{
    return zizGetRegistryInt(document, section, key, def);
}

bool zizSetProfileString(const char* document, const char* section, const char* key, const char* value)
{
    return zizSetRegistryString(document, section, key, value);
}

bool zizSetProfileInt(const char* document, const char* section, const char* key, int value)
{
    return zizSetRegistryInt(document, section, key, value);
}

chReferenceStringT<char> zizGetRegistryString(const chConstStringT<char>& document, const phraseConstStringA& section,
                                              const phraseConstStringA& key, const phraseConstStringA& def)
{
    regAutoLock lock;
    regDocument* pDocument = manager()->FindDocumentObject(phraseConstStringA(document));
    regSection* pSection = pDocument ? pDocument->FindSectionObject(section) : nullptr;
    regKey* pKey = pSection ? pSection->FindKeyObject(key) : nullptr;
    return pKey ? pKey->GetTextValue(def) : chReferenceStringT<char>(def);
}

bool zizSetRegistryString(const chConstStringT<char>& document, const phraseConstStringA& section,
                          const phraseConstStringA& key, const phraseConstStringA& value)
{
    chRegKey handle(phraseConstStringA(document), section, key);
    return handle.SetTextValue(value);
}

bool zizSetRegistryInt(const chConstStringT<char>& document, const phraseConstStringA& section,
                       const phraseConstStringA& key, int value)
{
    chRegKey handle(phraseConstStringA(document), section, key);
    return handle.SetIntValue(value);
}

int zizGetProfileInt(const chConstStringT<char>& path, const phraseConstStringA& section,
                     const phraseConstStringA& key, int def)
{
    iniFile ini;
    if (!ini.LoadFromFile(path))
        return def;
    return ini.GetIntValue(section, key, def);
}

chReferenceStringT<char> zizGetProfileString(const chConstStringT<char>& path, const phraseConstStringA& section,
                                             const phraseConstStringA& key, const phraseConstStringA& def)
{
    iniFile ini;
    if (!ini.LoadFromFile(path))
        return chReferenceStringT<char>(def);
    return ini.GetTextValue(section, key, def);
}

// ------------------------------------------------------------ opened section

_HREGISTRY_* registryOpen(const char* document, const char* section)
{
    regAutoLock lock;
    return regSection2HANDLE(manager()->GetDocumentObject(document)->GetSectionObject(section));
}

int registryGetString(_HREGISTRY_* hSection, const char* key, char* buffer, int nSize, const char* def)
{
    regAutoLock lock;
    regSection* pSection = regHANDLE2Section(hSection);
    return peek(pSection ? pSection->FindKeyObject(key) : nullptr, buffer, nSize, def);
}

chReferenceStringT<char> registryGetString(_HREGISTRY_* hSection, const char* key, const char* def)
{
    regAutoLock lock;
    regSection* pSection = regHANDLE2Section(hSection);
    regKey* pKey = pSection ? pSection->FindKeyObject(key) : nullptr;
    return pKey ? pKey->GetTextValue(orEmpty(def)) : chReferenceStringT<char>(orEmpty(def));
}

int registryGetInt(_HREGISTRY_* hSection, const char* key, int def)
{
    regAutoLock lock;
    regSection* pSection = regHANDLE2Section(hSection);
    regKey* pKey = pSection ? pSection->FindKeyObject(key) : nullptr;
    return pKey ? pKey->GetIntValue(def) : def;
}

double registryGetFloat(_HREGISTRY_* hSection, const char* key, double def)
{
    regAutoLock lock;
    regSection* pSection = regHANDLE2Section(hSection);
    regKey* pKey = pSection ? pSection->FindKeyObject(key) : nullptr;
    return pKey ? pKey->GetFloatValue(def) : def;
}

bool registrySetString(_HREGISTRY_* hSection, const char* key, const char* value)
{
    chRegSection handle(regHANDLE2Section(hSection));
    return handle.SetTextValue(key, orEmpty(value));
}

bool registrySetInt(_HREGISTRY_* hSection, const char* key, int value)
{
    chRegSection handle(regHANDLE2Section(hSection));
    return handle.SetIntValue(key, value);
}

bool registrySetFloat(_HREGISTRY_* hSection, const char* key, double value)
{
    chRegSection handle(regHANDLE2Section(hSection));
    return handle.SetFloatValue(key, value);
}

// ------------------------------------------------------------ opened document

_HINIFILE_* profileOpen(const char* document)
{
    regAutoLock lock;
    return profileDocument2HANDLE(manager()->GetDocumentObject(document));
}

void profileClose(_HINIFILE_*) {}

bool profileGetString(_HINIFILE_* hDocument, const char* section, const char* key, char* buffer, int nSize,
                      const char* def)
{
    regAutoLock lock;
    regDocument* pDocument = profileHANDLE2Document(hDocument);
    regSection* pSection = pDocument ? pDocument->FindSectionObject(section) : nullptr;
    return peek(pSection ? pSection->FindKeyObject(key) : nullptr, buffer, nSize, def) != 0;
}

int profileGetInt(_HINIFILE_* hDocument, const char* section, const char* key, int def)
{
    regAutoLock lock;
    regDocument* pDocument = profileHANDLE2Document(hDocument);
    regSection* pSection = pDocument ? pDocument->FindSectionObject(section) : nullptr;
    regKey* pKey = pSection ? pSection->FindKeyObject(key) : nullptr;
    return pKey ? pKey->GetIntValue(def) : def;
}

// ------------------------------------------------------------ other entry points

// The named-object lock as a pair of calls: the caller holds it in between,
// which the thread-safety check cannot follow across the two.
bool nameHelperLock(void) NO_THREAD_SAFETY_ANALYSIS
{
    return uCSystemNamedObjectHelper::getInstance()->Lock();
}

void nameHelperUnlock(void) NO_THREAD_SAFETY_ANALYSIS
{
    uCSystemNamedObjectHelper::getInstance()->Unlock();
}

void* nameGetSystemObject(const char* name, int size, bool* pbCreated)
{
    bool bCreated = false;
    void* pData = uCSystemNamedObjectHelper::getInstance()->objects().GetNamedObject(orEmpty(name), size, &bCreated);
    if (pbCreated != nullptr)
        *pbCreated = bCreated;
    return pData;
}

void tracePrintf(const char* format, ...)
{
    if (format == nullptr || uCTraceHelper::getInstance().GetOutputLevel() < 7)
        return;
    va_list args;
    va_start(args, format);
    chReferenceStringT<char> strText;
    strText.FormatV(format, args);
    va_end(args);
    uCTraceHelper::getInstance().TraceOutString(nullptr, strText);
}
