// INI model, line grammar, repairing load and crash-safe save.
#include "ZIZIniFile.h"

#include <deque>
#include <functional>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "_chConvert.h"
#include "_chNameIndex.h"
#include "ZIZDamagedFile.h"
#include "zizReport.h"

const char* const szIngSuffix = ".ing";

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZIniFile";

iniSaveStepHook s_pSaveStepHook = nullptr;

// False when a test asked the save to stop after this step.
bool stepDone(int nStep)
{
    return s_pSaveStepHook == nullptr || s_pSaveStepHook(nStep);
}

chReferenceStringT<char> withSuffix(const chConstStringT<char>& strName, const char* lpszSuffix)
{
    chReferenceStringT<char> str(strName);
    str += chConstStringT<char>(lpszSuffix);
    return str;
}

bool hasLineBreak(const chConstStringT<char>& str)
{
    for (int i = 0; i < str.length(); ++i)
        if (str.c_ptr()[i] == '\r' || str.c_ptr()[i] == '\n')
            return true;
    return false;
}

// The folder of a path, synced so that a rename in it survives a power cut.
void syncFolderOf(const chConstStringT<char>& strPath)
{
    chReferenceStringT<char> strFolder(pathRemoveLastPart(strPath));
    if (strFolder.empty())
        strFolder = "/";
    int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

phraseConstStringA trimmedPhrase(chConstStringT<char> str)
{
    str.trimWhiteSpace();
    return phraseConstStringA(str);
}
} // namespace

void iniSetSaveStepHook(iniSaveStepHook pHook)
{
    s_pSaveStepHook = pHook;
}

// ------------------------------------------------------------------ objects

void iniComment::exportObject(chFileStdio& file) const
{
    file.WriteString(m_strName);
    // A last line read without its line end gets one, so that an object
    // appended after it still starts a line of its own.
    if (m_strName.empty() || m_strName.c_str()[m_strName.length() - 1] != '\n')
        file.WriteString(chConstStringT<char>(szFileNewLine));
}

chConstStringT<char> iniKey::GetValue() const
{
    return chConstStringT<char>(m_strValue);
}

bool iniKey::SetValue(const phraseConstStringA& strValue)
{
    if (hasLineBreak(strValue))
    {
        zizWarningMessage(kSource, __LINE__, "Ini value of [%s] refused: line break", m_strName.c_str());
        return false;
    }
    const bool bWasNew = m_bNewKey;
    m_bNewKey = false;
    if (sameString(chConstStringT<char>(m_strValue), strValue))
        return bWasNew;
    m_strValue = strValue;
    return true;
}

void iniKey::exportObject(chFileStdio& file) const
{
    file.WriteString(m_strName);
    file.WriteString(chConstStringT<char>(" = "));
    file.WriteString(m_strValue);
    file.WriteString(chConstStringT<char>(szFileNewLine));
}

void iniSection::exportObject(chFileStdio& file) const
{
    file.WriteString(chConstStringT<char>("[ "));
    file.WriteString(m_strName);
    file.WriteString(chConstStringT<char>(" ]"));
    file.WriteString(chConstStringT<char>(szFileNewLine));
    ExportToFile(file);
    if (!empty() && tail()->pointer()->type() == iniLineKey)
        file.WriteString(chConstStringT<char>(szFileNewLine));
}

// ------------------------------------------------------------------ lists

iniObject* iniObjList::FindIniObject(iniLineType eType, const phraseConstStringA& strName) const
{
    for (iterator it = begin(); it.hasData(); ++it)
    {
        iniObject* pObject = static_cast<const iterator&>(it)->pointer();
        if (pObject->type() == eType && sameIniKeyName(pObject->name(), strName))
            return pObject;
    }
    return nullptr;
}

iniObject* iniObjList::GetIniObject(iniLineType eType, const phraseConstStringA& strName)
{
    iniObject* pObject = FindIniObject(eType, strName);
    if (pObject != nullptr)
        return pObject;
    return AppendIniObject(eType, strName);
}

iniObject* iniObjList::AppendIniObject(iniLineType eType, const phraseConstStringA& strName)
{
    chASSERT_SAYS(kSource, eType == iniLineKey || eType == iniLineSection, "FALSE");
    polymorphic_frame<iniObject>* pFrame = alloc_push_back();
    if (eType == iniLineKey)
        pFrame->create<iniKey>().setName(strName);
    else
        pFrame->create<iniSection>().setName(strName);
    return pFrame->pointer();
}

void iniObjList::AppendComment(const chConstStringT<char>& strLine)
{
    alloc_push_back()->create<iniComment>().setLine(strLine);
}

bool iniObjList::ExportToFile(chFileStdio& file) const
{
    for (iterator it = begin(); it.hasData(); ++it)
        static_cast<const iterator&>(it)->pointer()->exportObject(file);
    return file.getFile() != nullptr && ferror(file.getFile()) == 0;
}

iniKey* iniSection::FindKey(const phraseConstStringA& strKey) const
{
    return static_cast<iniKey*>(FindIniObject(iniLineKey, strKey));
}

iniKey* iniSection::GetKey(const phraseConstStringA& strKey)
{
    return static_cast<iniKey*>(GetIniObject(iniLineKey, strKey));
}

bool iniSection::RemoveKey(const phraseConstStringA& strKey)
{
    bool bRemoved = false;
    // remove() leaves the iterator on the element before, so ++ goes on.
    for (iterator it = begin(); it.hasData(); ++it)
    {
        const iniObject* pObject = static_cast<const iterator&>(it)->pointer();
        if (pObject->type() == iniLineKey && sameIniKeyName(pObject->name(), strKey))
        {
            it.remove();
            bRemoved = true;
        }
    }
    return bRemoved;
}

iniSection* iniDocument::FindSection(const phraseConstStringA& strSection) const
{
    return static_cast<iniSection*>(FindIniObject(iniLineSection, strSection));
}

iniSection* iniDocument::GetSection(const phraseConstStringA& strSection)
{
    return static_cast<iniSection*>(GetIniObject(iniLineSection, strSection));
}

chReferenceStringT<char> iniDocument::GetTextValue(const phraseConstStringA& strSection,
                                                   const phraseConstStringA& strKey,
                                                   const chConstStringT<char>& strDefault) const
{
    iniSection* pSection = FindSection(strSection);
    iniKey* pKey = pSection != nullptr ? pSection->FindKey(strKey) : nullptr;
    return pKey != nullptr ? *pKey->value() : chReferenceStringT<char>(strDefault);
}

bool iniDocument::SetTextValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                               const phraseConstStringA& strValue)
{
    return GetSection(strSection)->GetKey(strKey)->SetValue(strValue);
}

int iniDocument::GetIntValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                             int nDefault) const
{
    iniSection* pSection = FindSection(strSection);
    iniKey* pKey = pSection != nullptr ? pSection->FindKey(strKey) : nullptr;
    int nValue = nDefault;
    if (pKey == nullptr || !toValue(pKey->GetValue(), nValue))
        return nDefault;
    return nValue;
}

double iniDocument::GetFloatValue(const phraseConstStringA& strSection, const phraseConstStringA& strKey,
                                  double dDefault) const
{
    iniSection* pSection = FindSection(strSection);
    iniKey* pKey = pSection != nullptr ? pSection->FindKey(strKey) : nullptr;
    double dValue = dDefault;
    if (pKey == nullptr || !toValue(pKey->GetValue(), dValue))
        return dDefault;
    return dValue;
}

// ------------------------------------------------------------------ file

iniFile::iniFile(const chConstStringT<char>& strFileName)
{
    if (!strFileName.empty())
        LoadFromFile(strFileName);
}

int iniFile::ParseIniLineText(const chConstStringT<char>& strLine, phraseConstStringA& strName,
                              phraseConstStringA& strValue)
{
    static const chAssicTable tabSeparator(";#[=");
    const int iPos = strLine.indexOneOf(tabSeparator);
    if (iPos < 0)
        return iniLineNone;
    const char ch = strLine.c_ptr()[iPos];
    if (ch == ';' || ch == '#')
        return iniLineComment;
    if (ch == '=')
    {
        strName = trimmedPhrase(chConstStringT<char>(strLine.c_ptr(), iPos));
        strValue = trimmedPhrase(strLine + (iPos + 1));
        return iniLineKey;
    }
    chConstStringT<char> strRest = strLine + (iPos + 1);
    const int iEnd = strRest.indexOf(']');
    if (iEnd < 0)
        return iniLineNone;
    strName = trimmedPhrase(chConstStringT<char>(strRest.c_ptr(), iEnd));
    return iniLineSection;
}

void iniFile::LoadFromText(const chConstStringT<char>& strTextIn)
{
    ClearObjList();
    m_nDamagedLines = 0;
    // Zero bytes are no part of any line: they are skipped, as the line
    // reader of the base library does.
    chReferenceStringT<char> strClean;
    chConstStringT<char> strText = strTextIn;
    if (strTextIn.length() > 0 && memchr(strTextIn.c_ptr(), 0, (size_t)strTextIn.length()) != nullptr)
    {
        ++m_nDamagedLines;
        for (int i = 0; i < strTextIn.length(); ++i)
            if (strTextIn.c_ptr()[i] != 0)
                strClean += strTextIn.c_ptr()[i];
        strText = chConstStringT<char>(strClean);
    }
    iniObjList* pCurrentList = this;
    iniSection* pCurrentSection = nullptr;
    // Sections and keys read so far, found by their names with ASCII case
    // ignored, so that a file with many of them loads in linear time; the
    // first of equal names is the one found, as FindIniObject does.
    chNameIndex<iniSection> indexSections;
    // Keys of a short section are found by walking it; a section that grew
    // longer has its keys in the index (entered on its first look-up then).
    const int nShortSection = 8;
    struct keyEntry
    {
        iniSection* pSection;
        iniKey* pKey;
    };
    std::deque<keyEntry> listKeys; // stays in place while it grows
    chNameIndex<keyEntry> indexKeys;
    std::unordered_set<const iniSection*> setIndexed;
    auto keyHash = [](const iniSection* pSection, const chConstStringT<char>& strKey) {
        // The section's address is part of the hash: equal key names of
        // different sections spread over the table.
        return chNameHashNoCase(strKey.c_ptr(), strKey.length()) ^
               (uint32_t)(std::hash<const void*>()(pSection) * 2654435761u);
    };
    auto indexKey = [&](iniSection* pSection, iniKey* pKey) {
        listKeys.push_back({pSection, pKey});
        indexKeys.insert(keyHash(pSection, chConstStringT<char>(pKey->name())), &listKeys.back());
    };
    auto findKey = [&](iniSection* pSection, const phraseConstStringA& strKey) -> iniKey* {
        if (pSection->size() <= nShortSection)
            return pSection->FindKey(strKey);
        if (setIndexed.insert(pSection).second)
        {
            // The first of equal names is the one found, as FindIniObject does.
            for (iniObjList::iterator it = pSection->begin(); it.hasData(); ++it)
            {
                iniObject* pObject = static_cast<const iniObjList::iterator&>(it)->pointer();
                if (pObject->type() == iniLineKey &&
                    indexKeys.find(keyHash(pSection, chConstStringT<char>(pObject->name())),
                                   [&](const keyEntry* pKnown) {
                                       return pKnown->pSection == pSection &&
                                              sameIniKeyName(pKnown->pKey->name(), phraseConstStringA(pObject->name()));
                                   }) == nullptr)
                    indexKey(pSection, static_cast<iniKey*>(pObject));
            }
        }
        keyEntry* pEntry = indexKeys.find(keyHash(pSection, strKey), [&](const keyEntry* pKnown) {
            return pKnown->pSection == pSection && sameIniKeyName(pKnown->pKey->name(), strKey);
        });
        return pEntry != nullptr ? pEntry->pKey : nullptr;
    };
    const char* p = strText.c_ptr();
    const char* pEnd = p + strText.length();
    while (p < pEnd)
    {
        const char* pLineEnd = static_cast<const char*>(memchr(p, '\n', (size_t)(pEnd - p)));
        pLineEnd = pLineEnd != nullptr ? pLineEnd + 1 : pEnd;
        chConstStringT<char> strLine(p, (int)(pLineEnd - p));
        p = pLineEnd;

        phraseConstStringA strName("");
        phraseConstStringA strValue("");
        switch (ParseIniLineText(strLine, strName, strValue))
        {
        case iniLineComment:
            pCurrentList->AppendComment(strLine);
            break;
        case iniLineSection:
        {
            const uint32_t uHash = chNameHashNoCase(strName.c_ptr(), strName.length());
            iniSection* pSection = indexSections.find(
                uHash, [&](const iniSection* pKnown) { return sameIniKeyName(pKnown->name(), strName); });
            if (pSection == nullptr)
            {
                pSection = static_cast<iniSection*>(AppendIniObject(iniLineSection, strName));
                indexSections.insert(uHash, pSection);
            }
            pCurrentSection = pSection;
            pCurrentList = pCurrentSection;
            break;
        }
        case iniLineKey:
            if (pCurrentSection != nullptr)
            {
                iniKey* pKey = findKey(pCurrentSection, strName);
                if (pKey == nullptr)
                {
                    pKey = static_cast<iniKey*>(pCurrentSection->AppendIniObject(iniLineKey, strName));
                    if (setIndexed.count(pCurrentSection) != 0)
                        indexKey(pCurrentSection, pKey);
                }
                pKey->SetValue(strValue);
            }
            else
                ++m_nDamagedLines;
            break;
        default:
            // Blanks are no line of their own; anything else is damage.
            for (const char* pc = strLine.c_ptr(); pc < strLine.ending(); ++pc)
                if (*pc != ' ' && *pc != '\t' && *pc != '\r' && *pc != '\n')
                {
                    ++m_nDamagedLines;
                    break;
                }
            break;
        }
    }
}

bool iniFile::LoadFromFile(const chConstStringT<char>& strFileName)
{
    return loadFile(strFileName, false);
}

bool iniFile::LoadDataFile(const chConstStringT<char>& strFileName)
{
    return loadFile(strFileName, true);
}

bool iniFile::loadFile(const chConstStringT<char>& strFileName, bool bRecover)
{
    ClearObjList();
    m_nDamagedLines = 0;
    m_bDamagedInPlace = false;
    m_strFileName = strFileName;
    const chReferenceStringT<char> strIng = withSuffix(strFileName, szIngSuffix);
    const chReferenceStringT<char> strNew = withSuffix(strFileName, szNewSuffix);
    const chReferenceStringT<char> strOld = withSuffix(strFileName, szOldSuffix);
    pathRemoveFile(strIng);

    const int nFlag = (pathFileExist(strOld) ? 4 : 0) | (pathFileExist(strNew) ? 2 : 0) |
                      (pathFileExist(strFileName) ? 1 : 0);
    switch (nFlag)
    {
    case 4:
        pathCopyFile(strOld, strIng);
        pathRenameFile(strIng, strFileName);
        pathRemoveFile(strOld);
        break;
    case 2:
        pathCopyFile(strNew, strIng);
        pathRenameFile(strIng, strFileName);
        pathRemoveFile(strNew);
        break;
    case 6:
        pathRenameFile(strNew, strFileName);
        pathRemoveFile(strOld);
        break;
    case 5:
        pathRemoveFile(strOld);
        break;
    case 3:
        pathRenameFile(strFileName, strOld);
        pathRenameFile(strNew, strFileName);
        pathRemoveFile(strOld);
        break;
    case 7:
        zizWarningMessage(kSource, __LINE__, "Ini file flag = %x", nFlag);
        pathRemoveFile(strOld);
        pathRemoveFile(strFileName);
        pathCopyFile(strNew, strIng);
        pathRenameFile(strIng, strFileName);
        pathRemoveFile(strNew);
        break;
    default:
        break;
    }
    if (nFlag == 0)
        return false;
    if (bRecover ? zizSetOversizedFileAside(strFileName, kMaxBytes, &m_bDamagedInPlace)
                 : zizFileLargerThan(strFileName, kMaxBytes))
    {
        zizWarningMessage(kSource, __LINE__, "Ini file %s is too large to be read", m_strFileName.c_str());
        return false;
    }

    chFileStdio file;
    if (!file.Open(strFileName, FILE_MODE_READ | FILE_TYPE_BINARY))
        return false;
    // Every byte, zeros included.
    std::string strBytes;
    char szBuffer[8192];
    int nRead;
    while ((nRead = file.Read(szBuffer, 1, (int)sizeof(szBuffer))) > 0)
        strBytes.append(szBuffer, (size_t)nRead);
    file.Close();
    // A file saved as UTF-16 by another program is read converted.
    std::string strUtf8;
    const bool bUtf16 = strBytes.find('\0') != std::string::npos && zizUtf16FileTextToUtf8(strBytes, strUtf8);
    const std::string& strText = bUtf16 ? strUtf8 : strBytes;
    // The text form is read without a zero at its end (a view's rule).
    size_t nText = strText.size();
    while (nText > 0 && strText[nText - 1] == '\0')
        --nText;
    LoadFromText(chConstStringT<char>(strText.data(), (int)nText));
    if (bUtf16 || nText != strText.size())
        ++m_nDamagedLines;
    if (m_nDamagedLines > 0)
    {
        if (bRecover)
            setDamagedFileAside();
        else
            zizWarningMessage(kSource, __LINE__, "Ini file %s: %d damaged lines", m_strFileName.c_str(),
                              m_nDamagedLines);
    }
    return true;
}

void iniFile::setDamagedFileAside()
{
    int nKeys = 0;
    for (iniObjList::iterator it = begin(); it.hasData(); ++it)
    {
        const iniObject* pObject = static_cast<const iniObjList::iterator&>(it)->pointer();
        if (pObject->type() == iniLineSection)
            for (iniObjList::iterator k = static_cast<const iniSection*>(pObject)->begin(); k.hasData(); ++k)
                nKeys += static_cast<const iniObjList::iterator&>(k)->pointer()->type() == iniLineKey ? 1 : 0;
    }
    zizDamagedFileNotice notice;
    notice.strPath = m_strFileName.c_str();
    notice.nRecovered = nKeys;
    const chReferenceStringT<char> strKept = zizKeepDamagedFileCopy(chConstStringT<char>(m_strFileName));
    if (strKept.empty())
    {
        // Nothing may replace the only copy of these bytes.
        m_bDamagedInPlace = true;
        zizReportDamagedFile(notice);
        return;
    }
    notice.strKeptAs = strKept.c_str();
    // The file now holds what was read, so that the next start reads it
    // cleanly.
    if (!SaveToFile(chConstStringT<char>(m_strFileName)))
        zizWarningMessage(kSource, __LINE__, "Ini file %s: the recovered lines could not be written",
                          m_strFileName.c_str());
    zizReportDamagedFile(notice);
}

bool iniFile::SaveToFile(const chConstStringT<char>& strName)
{
    const chReferenceStringT<char> strFileName(strName.empty() ? chConstStringT<char>(m_strFileName) : strName);
    chASSERT_AT(kSource, !strFileName.empty());
    if (m_bDamagedInPlace && sameString(strFileName, m_strFileName))
    {
        zizWarningMessage(kSource, __LINE__, "Ini save of %s refused: the file is damaged and no copy could be kept",
                          strFileName.c_str());
        return false;
    }
    const chReferenceStringT<char> strIng = withSuffix(strFileName, szIngSuffix);
    const chReferenceStringT<char> strNew = withSuffix(strFileName, szNewSuffix);
    const chReferenceStringT<char> strOld = withSuffix(strFileName, szOldSuffix);

    // 1-3: the whole new content into ".ing", on the disk before any rename.
    {
        int fd = open(strIng.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            zizWarningMessage(kSource, __LINE__, "Ini save of %s: cannot create %s", strFileName.c_str(),
                              strIng.c_str());
            return false;
        }
        chFileStdio file(fdopen(fd, "wb"));
        if (file.getFile() == nullptr)
        {
            close(fd);
            pathRemoveFile(strIng);
            return false;
        }
        bool bWritten = ExportToFile(file) && file.Flush() && fsync(fileno(file.getFile())) == 0;
        file.Close();
        if (!stepDone(3))
            return false;
        if (!bWritten)
        {
            zizWarningMessage(kSource, __LINE__, "Ini save of %s: write failed", strFileName.c_str());
            pathRemoveFile(strIng);
            return false;
        }
    }
    // 4: ".ing" becomes ".new": from here on the next load takes the new content.
    if (!pathRenameFile(strIng, strNew))
    {
        zizWarningMessage(kSource, __LINE__, "Ini save of %s: rename to .new failed", strFileName.c_str());
        pathRemoveFile(strIng);
        return false;
    }
    if (!stepDone(4))
        return false;
    // 5: the old content moves aside, so that an ".old" exists in both cases.
    bool bMoved;
    const bool bHadFile = pathFileExist(strFileName);
    if (bHadFile)
        bMoved = pathRenameFile(strFileName, strOld);
    else
        bMoved = pathCopyFile(strNew, strIng) && pathRenameFile(strIng, strOld);
    if (!bMoved)
    {
        zizWarningMessage(kSource, __LINE__, "Ini save of %s: rename to .old failed", strFileName.c_str());
        pathRemoveFile(strIng);
        pathRemoveFile(strNew);
        return false;
    }
    if (!stepDone(5))
        return false;
    // 6: the new content takes the file's name.
    if (!pathRenameFile(strNew, strFileName))
    {
        zizWarningMessage(kSource, __LINE__, "Ini save of %s: rename of .new failed", strFileName.c_str());
        if (bHadFile)
            pathRenameFile(strOld, strFileName);
        else
            pathRemoveFile(strOld);
        pathRemoveFile(strNew);
        return false;
    }
    syncFolderOf(strFileName);
    if (!stepDone(6))
        return false;
    // 7: the old content is no longer needed; a leftover is removed by the next load.
    pathRemoveFile(strOld);
    stepDone(7);
    return true;
}
