// XML files: repairing load and three-file safe save.
#include "ZIZXmlFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "ZIZFile.h"
#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZXmlFile";

chReferenceStringT<char> withSuffix(const chConstStringT<char>& strName, const char* lpszSuffix)
{
    chReferenceStringT<char> str(strName);
    str += chConstStringT<char>(lpszSuffix);
    return str;
}

// Creates or truncates the file (0600 for a new one) and writes all bytes
// through to the disk; a partial copy is removed.
bool writeSyncedFile(const chReferenceStringT<char>& strPath, const chReferenceStringT<char>& strData)
{
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* p = strData.c_str();
    size_t nLeft = (size_t)strData.length();
    bool bOk = true;
    while (nLeft > 0)
    {
        ssize_t n = write(fd, p, nLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            bOk = false;
            break;
        }
        p += n;
        nLeft -= (size_t)n;
    }
    if (fsync(fd) != 0)
        bOk = false;
    if (close(fd) != 0)
        bOk = false;
    if (!bOk)
        pathRemoveFile(strPath);
    return bOk;
}
} // namespace

chXmlFile::chXmlFile(const chConstStringT<char>& fileName)
{
    if (!fileName.empty())
        LoadFromFile(fileName);
}

bool chXmlFile::LoadFromFile(const chConstStringT<char>& fileName)
{
    const chReferenceStringT<char> strNew = withSuffix(fileName, szNewSuffix);
    const chReferenceStringT<char> strOld = withSuffix(fileName, szOldSuffix);
    if (pathFileExist(strOld))
    {
        pathRenameFile(strNew, fileName);
        pathRemoveFile(strOld);
    }
    if (pathFileExist(strNew))
        pathRemoveFile(strNew);
    m_strFileName = fileName;

    const chReferenceStringT<char> strText = zizDumpTextFileA(fileName);
    bool bFault = false;
    chXmlDocument document = ParseDocument(strText, &bFault);
    m_bParseFault = bFault;
    if (bFault)
        zizWarningMessage(kSource, __LINE__, "Xml file %s does not parse; it is kept", m_strFileName.c_str());
    chXmlObject::operator=(document);
    return hasChildren();
}

bool chXmlFile::SaveToFile(const chConstStringT<char>& fileName)
{
    const chReferenceStringT<char> strFileName(fileName.empty() ? chConstStringT<char>(m_strFileName) : fileName);
    const chReferenceStringT<char> strText = ExportToText(false);
    chASSERT_AT(kSource, !strFileName.empty());

    const bool bOverBrokenFile = m_bParseFault && sameString(strFileName, m_strFileName);
    if (bOverBrokenFile)
    {
        if (!hasChildren())
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s refused: the file did not parse",
                              strFileName.c_str());
            return false;
        }
        const chReferenceStringT<char> strBad = withSuffix(strFileName, ".bad");
        if (!pathCopyFile(strFileName, strBad))
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s refused: cannot keep a copy", strFileName.c_str());
            return false;
        }
    }

    if (!pathFileExist(strFileName))
    {
        if (!writeSyncedFile(strFileName, strText))
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s: write failed", strFileName.c_str());
            return false;
        }
    }
    else
    {
        const chReferenceStringT<char> strNew = withSuffix(strFileName, szNewSuffix);
        const chReferenceStringT<char> strOld = withSuffix(strFileName, szOldSuffix);
        if (!writeSyncedFile(strNew, strText))
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s: write of .new failed", strFileName.c_str());
            return false;
        }
        if (!pathRenameFile(strFileName, strOld))
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s: move to .old failed", strFileName.c_str());
            pathRemoveFile(strNew);
            return false;
        }
        if (!pathRenameFile(strNew, strFileName))
        {
            zizWarningMessage(kSource, __LINE__, "Xml save of %s: move of .new failed", strFileName.c_str());
            pathRenameFile(strOld, strFileName);
            pathRemoveFile(strNew);
            return false;
        }
        pathRemoveFile(strOld);
    }
    if (bOverBrokenFile)
        m_bParseFault = false;
    return true;
}
