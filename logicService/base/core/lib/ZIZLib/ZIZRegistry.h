#pragma once
// The registry: the process-wide in-memory form of the configuration
// documents (one per INI file), kept in the named block "ipc_registry" under
// the registry mutex, with lazy, coalesced write-back of changed keys into
// the files and change notices to the listeners' message groups.

#include <cstdint>

#include "_chList.h"
#include "_chNamedLock.h"
#include "_chNamedMemory.h"
#include "_chPoolString.h"
#include "_chStringCompare.h"

class uCRegistryHelper;
typedef chShareStringT<uCRegistryHelper> regString;

#define nameRegistryObject "ipc_registry"

enum
{
    regSizeRegistryBlock = 0x100000,
    regRegistryVersion = 4102,
    regKindNone = 0,
    regKindText = 1,
    regKindInt = 2,
    regKindFloat = 3,
    regMaxChangeCount = 0xFFFFF,
    // The write request to RegistryD and the change notice to listeners.
    regMessageWrite = 0x9001,
    // A burst of flushes is written this long after its last flush...
    regWriteDelay = 100,
    // ...but never later than this after its first unsaved change.
    regWriteLatest = 1000,
};

// The password-key rule: a key whose name ends in "password" (ASCII case
// ignored: "password", "sip_password", "gk_password" ...) is written to its
// file enciphered, with this encryption type when it has none yet; the
// file's form is ":" + type + " " + name, as for shipped password keys.
constexpr int regPasswordEncType = '1';
bool regIsPasswordKeyName(const chConstStringT<char>& strName);

class regKey
{
public:
    regKey() : m_uFlags(0), m_dValue(0) {}

    const regString& name() const { return m_strName; }
    void setName(const chConstStringT<char>& str) { m_strName = str; }
    chConstStringT<char> value() const { return chConstStringT<char>(m_strValue); }
    bool hasValue() const { return GetKind() != regKindNone; }

    chReferenceStringT<char> GetTextValue(const phraseConstStringA& strDefault) const;
    // Copies the value (or the default when the key has none) with its
    // terminating zero into a buffer of nSize bytes, cut to nSize - 1 bytes.
    bool PeekTextValue(char* lpszBuffer, int nSize, const phraseConstStringA& strDefault) const;
    int GetIntValue(int nDefault);
    double GetFloatValue(double dDefault);
    // A text holding a carriage return or line feed is refused (false,
    // nothing changed): written to the file it would inject lines.
    bool SetValue(const phraseConstStringA& strValue);
    bool SetValue(const int& nValue);
    bool SetValue(const double& dValue);

    int GetEncType() const { return (int)(m_uFlags & 0xFF); }
    void SetEncType(int nType) { m_uFlags = (m_uFlags & ~0xFFu) | ((unsigned)nType & 0xFF); }
    int GetKind() const { return (int)((m_uFlags >> 8) & 0xF); }
    int GetChangeCount() const { return (int)(m_uFlags >> 12); }
    void SetChangeCount(int n) { m_uFlags = (m_uFlags & 0xFFFu) | ((unsigned)n << 12); }

private:
    void SetKind(int nKind) { m_uFlags = (m_uFlags & ~0xF00u) | ((unsigned)nKind << 8); }
    bool storeText(const chConstStringT<char>& str);

    regString m_strName;
    regString m_strValue;
    uint32_t m_uFlags;
    union
    {
        int m_nValue;
        double m_dValue;
    };
};

class regDocument;

class regSection : public chObjList_global<regKey, uCRegistryHelper>
{
public:
    regSection() : m_nChagedCount(0), m_iHostDocument(-1) {}

    const regString& name() const { return m_strName; }
    void setName(const chConstStringT<char>& str) { m_strName = str; }
    regKey* FindKeyObject(const phraseConstStringA& strKey) const;
    regKey* GetKeyObject(const phraseConstStringA& strKey);
    regDocument* GetHostDocument() const;
    void SetHostDocument(const regDocument* pDocument);

    int m_nChagedCount;

private:
    regString m_strName;
    int64_t m_iHostDocument;
};

class regDocument : public chObjList_global<regSection, uCRegistryHelper>
{
public:
    regDocument() : m_nChagedCount(0) {}

    const regString& path() const { return m_strPath; }
    void setPath(const chConstStringT<char>& str) { m_strPath = str; }
    regSection* FindSectionObject(const phraseConstStringA& strSection) const;
    regSection* GetSectionObject(const phraseConstStringA& strSection);
    bool CreateFromFile(const phraseConstStringA& strPath);

    int m_nChagedCount;

private:
    regString m_strPath;
};

class regDocumentManager
{
public:
    regDocumentManager();

    regDocument* FindDocumentObject(const phraseConstStringA& strName);
    regDocument* GetDocumentObject(const phraseConstStringA& strName);
    bool IsValidDocument(regDocument* pDocument) const;

private:
    regDocument* findDocumentByPath(const phraseConstStringA& strName);

public:

    ipcObjectHeader m_header;
    basePoolAlloc m_pool;
    chObjList_global<regDocument, uCRegistryHelper> m_listDocument;
    int m_idDaemonTask;
};

// Full path of a document name: "/..." below the application root, a bare
// name in its config folder. Names with ".." or a separator in a bare name
// are fatal (they come from the program, never from outside).
chReferenceStringT<char> registryDocumentPath(const phraseConstStringA& strName);

// How write requests and change notices leave the registry. The message
// system's binding is installed by default; tests install their own.
class regWriteScheduler
{
public:
    virtual ~regWriteScheduler() {}
    // True when the RegistryD task is alive.
    virtual bool IsTaskAlive(int idTask) = 0;
    // Replaces any waiting write request of the task by one due in nDelay ms.
    virtual void PostWriteRequest(int idTask, int nDelay) = 0;
    // Queues notice 0x9001 to the groups of the objects, in order.
    virtual void PostChangeNotices(const void* const* arrObjects, int nCount) = 0;
};
regWriteScheduler* registryDefaultScheduler();
void registrySetScheduler(regWriteScheduler* pScheduler);

class uCRegistryHelper : public ipcObjectFrame<regDocumentManager, chMapFile, chMutex>
{
public:
    static uCRegistryHelper* getInstance();

    regDocumentManager* manager() const { return getObject(); }
    bool IsValidDocument(regDocument* pDocument);
    bool FlushDocument(regDocument* pDocument);
    // Writes the changed keys of the document now. False when the file could
    // not be written: the change counts then stay and no notice goes out.
    bool SaveRegistryDocumentToFile(regDocument* pDocument);
    bool SaveDocuments();
    // RegistryD's task id (0: not running).
    void SetDaemonTask(int idTask);
    int GetDaemonTask();

private:
    uCRegistryHelper();
};

// Copies at most nSize - 1 bytes of the text and a terminating zero (nSize > 0).
void registryCopyToBuffer(const chConstStringT<char>& str, char* lpszBuffer, int nSize);

// Offset of a registry object in the block (0 for null).
long registryGetObjectOffset(const void* pObject);
void* registryGetObjectByOffset(long nOffset);

// Holds the registry mutex for a scope.
class regAutoLock
{
public:
    regAutoLock() { uCRegistryHelper::getInstance()->mutex.Lock(-1); }
    ~regAutoLock() { uCRegistryHelper::getInstance()->mutex.Unlock(); }
    regAutoLock(const regAutoLock&) = delete;
    regAutoLock& operator=(const regAutoLock&) = delete;
};
