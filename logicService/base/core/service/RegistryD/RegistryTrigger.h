#pragma once
// The trigger file of RegistryD: a root element "trigger" whose "item"
// children bind an action text to a registry document, section or key.
#include "_chArray.h"
#include "_chString.h"

struct registryTriggerItem
{
    enum eBinding
    {
        bindKey,
        bindSection,
        bindDocument,
    };
    eBinding eBind = bindDocument;
    chReferenceStringT<char> strFile;
    chReferenceStringT<char> strSection;
    chReferenceStringT<char> strKey;
    chReferenceStringT<char> strAction;
};

typedef chObjArray_stack<registryTriggerItem, true, 8> registryTriggerList;

// "/phone/resource/registryTrigger.xml" below the application root.
chReferenceStringT<char> registryTriggerFilePath();

// Reads a file whose content can make the process act (run commands, write
// settings): only a regular file owned by this user and writable by nobody
// else is read, without following a link, up to nMaxBytes. False otherwise.
bool readPrivateTextFile(const chConstStringT<char>& strPath, chReferenceStringT<char>& strText, int nMaxBytes);

// The items of the trigger text in document order: bound to the key when
// "key" is set, else to the section when "section" is set, else to the
// document when "file" is set; items with none of them are skipped.
registryTriggerList parseRegistryTriggers(const chConstStringT<char>& strText);

// The items of the trigger file; none when it is missing, not private or
// does not parse.
registryTriggerList loadRegistryTriggerFile(const chConstStringT<char>& strPath);
