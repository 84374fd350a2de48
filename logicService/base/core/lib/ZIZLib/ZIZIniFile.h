#pragma once
// INI files: an ordered in-memory model of one file (comments, section
// headers and keys kept in file order), the line grammar, typed lookups, and
// a save that can be cut off at any step without losing the file because the
// next load repairs it from the ".ing", ".new" and ".old" companions.
// The model takes no lock: one thread uses an object at a time.

#include "_chString.h"
#include "_chStringCompare.h"
#include "_chList.h"
#include "_chFrame.h"
#include "ZIZFile.h"

extern const char* const szIngSuffix; // ".ing"

enum iniLineType
{
    iniLineNone = 0,
    iniLineComment = 1,
    iniLineKey = 2,
    iniLineSection = 3,
};

class iniObject
{
public:
    iniObject(iniLineType eType, const chConstStringT<char>& strName) : m_eType(eType), m_strName(strName) {}
    virtual void exportObject(chFileStdio& file) const = 0;
    virtual ~iniObject() {}

    iniLineType type() const { return m_eType; }
    chReferenceStringT<char> key() const { return m_strName; }
    const chReferenceStringT<char>& name() const { return m_strName; }

protected:
    iniLineType m_eType;
    chReferenceStringT<char> m_strName;
};

class iniComment : public iniObject
{
public:
    iniComment() : iniObject(iniLineComment, chConstStringT<char>()) {}
    void setLine(const chConstStringT<char>& strLine) { m_strName = strLine; }
    void exportObject(chFileStdio& file) const override;
    ~iniComment() override {}
};

class iniKey : public iniObject
{
public:
    iniKey() : iniObject(iniLineKey, chConstStringT<char>()), m_bNewKey(true) {}
    void setName(const chConstStringT<char>& strName) { m_strName = strName; }

    const chReferenceStringT<char>* value() const { return &m_strValue; }
    chConstStringT<char> GetValue() const;
    // Stores the value when it differs (or the key was never set). A value
    // holding a carriage return or line feed would break the file into extra
    // lines or sections: it is refused with a warning and the result is false.
    bool SetValue(const phraseConstStringA& strValue);
    void exportObject(chFileStdio& file) const override;
    ~iniKey() override {}

private:
    chReferenceStringT<char> m_strValue;
    bool m_bNewKey;
};

class iniObjList : public chObjList_stack<polymorphic_frame<iniObject>, 16>
{
public:
    iniObject* FindIniObject(iniLineType eType, const phraseConstStringA& strName) const;
    iniObject* GetIniObject(iniLineType eType, const phraseConstStringA& strName);
    // Appends a new object without looking for one of that name first.
    iniObject* AppendIniObject(iniLineType eType, const phraseConstStringA& strName);
    void ClearObjList() { clear(); }
    // False when a write failed.
    bool ExportToFile(chFileStdio& file) const;
    // Appends a comment line as read.
    void AppendComment(const chConstStringT<char>& strLine);
};

class iniSection : public iniObject, public iniObjList
{
public:
    iniSection() : iniObject(iniLineSection, chConstStringT<char>()) {}
    void setName(const chConstStringT<char>& strName) { m_strName = strName; }

    iniKey* FindKey(const phraseConstStringA& strKey) const;
    iniKey* GetKey(const phraseConstStringA& strKey);
    // Removes every key line of that name; true when there was one.
    bool RemoveKey(const phraseConstStringA& strKey);
    void exportObject(chFileStdio& file) const override;
    ~iniSection() override {}
};

class iniDocument : public iniObjList
{
public:
    iniSection* FindSection(const phraseConstStringA& strSection) const;
    iniSection* GetSection(const phraseConstStringA& strSection);

    chReferenceStringT<char> GetTextValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                                          const chConstStringT<char>& strDefault) const;
    bool SetTextValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                      const phraseConstStringA& strValue);
    int GetIntValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey, int nDefault) const;
    double GetFloatValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                         double dDefault) const;
};

// A settings file that is damaged (zero bytes, a line that is neither blank,
// comment, section nor key, a key before any section, or saved as UTF-16) is
// never lost when read with LoadDataFile: its bytes are kept aside as a
// time-stamped ".bad" copy, every whole line is read (UTF-16 converted), the
// file is written again from what was read, and the damage is reported once
// (zizReportDamagedFile). When no copy can be kept the file stays as it is
// and this object's SaveToFile refuses to write over it. A file larger than
// kMaxBytes is no real settings file: it is not read; LoadDataFile moves it
// aside unread as a ".bad" file and reports it (zizSetOversizedFileAside).
class iniFile : public iniDocument
{
public:
    static constexpr long long kMaxBytes = 4LL * 1024 * 1024;

    explicit iniFile(const chConstStringT<char>& strFileName = chConstStringT<char>());

    bool LoadFromFile(const chConstStringT<char>& strFileName);
    // The same for a settings file of the user's (above).
    bool LoadDataFile(const chConstStringT<char>& strFileName);
    // Writes the document through the companions; false (and the file as it
    // was) when any write, flush, sync or rename up to the final one failed.
    bool SaveToFile(const chConstStringT<char>& strFileName);
    // Replaces the document by the lines of a text (the load's parse).
    void LoadFromText(const chConstStringT<char>& strText);
    // The lines the last parse could not take (see above).
    int damagedLines() const { return m_nDamagedLines; }
    // Whether the file last loaded is damaged and still in place.
    bool damagedFileInPlace() const { return m_bDamagedInPlace; }

    const chReferenceStringT<char>& fileName() const { return m_strFileName; }

    static int ParseIniLineText(const chConstStringT<char>& strLine, phraseConstStringA& strName,
                                phraseConstStringA& strValue);

private:
    bool loadFile(const chConstStringT<char>& strFileName, bool bRecover);
    void setDamagedFileAside();

    chReferenceStringT<char> m_strFileName;
    int m_nDamagedLines = 0;
    bool m_bDamagedInPlace = false;
};

// Test seam: called after each step (1 to 7) of a save; when it returns false
// the save stops there, as if the process had ended at that point.
typedef bool (*iniSaveStepHook)(int nStep);
void iniSetSaveStepHook(iniSaveStepHook pHook);
