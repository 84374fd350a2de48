#pragma once
// The flat registry and profile interface: one-call getters and setters by
// document, section and key name, functions over an opened section or
// document, and section monitoring. Getters never create anything; setters
// create what they need and request the write-back when the value changed.
// Text getters copy into the caller's buffer of nSize bytes (terminator
// included): the value is cut to nSize - 1 bytes and always terminated.
#include "_chString.h"
#include "_chStringCompare.h"

struct _HREGISTRY_;
struct _HINIFILE_;
class regSection;
class regDocument;

extern "C" {
int zizGetRegistryString(const char* document, const char* section, const char* key, char* buffer, int nSize,
                         const char* def);
int zizGetRegistryInt(const char* document, const char* section, const char* key, int def);
double zizGetRegistryFloat(const char* document, const char* section, const char* key, double def);
bool zizSetRegistryString(const char* document, const char* section, const char* key, const char* value);
bool zizSetRegistryInt(const char* document, const char* section, const char* key, int value);
bool zizSetRegistryFloat(const char* document, const char* section, const char* key, double value);

int zizGetProfileString(const char* document, const char* section, const char* key, char* buffer, int nSize,
                        const char* def);
int zizGetProfileInt(const char* document, const char* section, const char* key, int def);
bool zizSetProfileString(const char* document, const char* section, const char* key, const char* value);
bool zizSetProfileInt(const char* document, const char* section, const char* key, int value);

_HREGISTRY_* registryOpen(const char* document, const char* section);
int registryGetString(_HREGISTRY_* hSection, const char* key, char* buffer, int nSize, const char* def);
int registryGetInt(_HREGISTRY_* hSection, const char* key, int def);
double registryGetFloat(_HREGISTRY_* hSection, const char* key, double def);
bool registrySetString(_HREGISTRY_* hSection, const char* key, const char* value);
bool registrySetInt(_HREGISTRY_* hSection, const char* key, int value);
bool registrySetFloat(_HREGISTRY_* hSection, const char* key, double value);

_HINIFILE_* profileOpen(const char* document);
void profileClose(_HINIFILE_* hDocument);
bool profileGetString(_HINIFILE_* hDocument, const char* section, const char* key, char* buffer, int nSize,
                      const char* def);
int profileGetInt(_HINIFILE_* hDocument, const char* section, const char* key, int def);

// The calling message thread's handler joins (leaves) the section's group:
// the change notices 0x9001 reach the thread's ordinary message handling.
int registryMonitorSection(_HREGISTRY_* hSection);
void registryUnmonitorSection(_HREGISTRY_* hSection);

// The named process objects: lock, unlock, and the object of a name (created
// with that size when new; the caller holds the lock).
bool nameHelperLock(void);
void nameHelperUnlock(void);
void* nameGetSystemObject(const char* name, int size, bool* pbCreated);
// A debug print (trace level 7 and up).
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

// String overloads.
chReferenceStringT<char> zizGetRegistryString(const chConstStringT<char>& document, const phraseConstStringA& section,
                                              const phraseConstStringA& key, const phraseConstStringA& def);
bool zizSetRegistryString(const chConstStringT<char>& document, const phraseConstStringA& section,
                          const phraseConstStringA& key, const phraseConstStringA& value);
bool zizSetRegistryInt(const chConstStringT<char>& document, const phraseConstStringA& section,
                       const phraseConstStringA& key, int value);
// These two read an INI file by its absolute path, not the registry.
int zizGetProfileInt(const chConstStringT<char>& path, const phraseConstStringA& section,
                     const phraseConstStringA& key, int def);
chReferenceStringT<char> zizGetProfileString(const chConstStringT<char>& path, const phraseConstStringA& section,
                                             const phraseConstStringA& key, const phraseConstStringA& def);
chReferenceStringT<char> registryGetString(_HREGISTRY_* hSection, const char* key, const char* def);

_HREGISTRY_* regSection2HANDLE(void* pSection);
regSection* regHANDLE2Section(_HREGISTRY_* hSection);
_HINIFILE_* profileDocument2HANDLE(regDocument* pDocument);
regDocument* profileHANDLE2Document(_HINIFILE_* hDocument);
