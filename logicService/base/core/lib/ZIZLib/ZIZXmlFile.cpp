// XML files: repairing load and three-file safe save.
#include "ZIZXmlFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "ZIZDamagedFile.h"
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
// The first byte of a name: an ASCII letter, '_', ':' or the lead byte of a
// UTF-8 sequence (other bytes at a '<' are garbage, not a tag).
bool isNameStart(char ch)
{
    const unsigned char u = (unsigned char)ch;
    return (u >= 0xc2 && u <= 0xf4) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
           ch == ':';
}

bool isNameChar(char ch)
{
    return isNameStart(ch) || (unsigned char)ch >= 0x80 || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

// The end (just past it) of what starts at p and ends with strClose, or
// npos when the text ends first.
size_t skipPast(std::string_view text, size_t p, std::string_view strClose)
{
    const size_t nAt = text.find(strClose, p);
    return nAt == std::string_view::npos ? nAt : nAt + strClose.size();
}

// The end (just past it) of a comment, CDATA section or processing
// instruction that starts at p (npos when the text ends first), or 0 when
// none starts there.
size_t specialEnd(std::string_view text, size_t p)
{
    const std::string_view rest = text.substr(p);
    if (rest.starts_with("<!--"))
        return skipPast(text, p + 4, "-->");
    if (rest.starts_with("<![CDATA["))
        return skipPast(text, p + 9, "]]>");
    if (rest.starts_with("<?"))
        return skipPast(text, p + 2, "?>");
    return 0;
}

// One tag that starts at p (a '<' followed by a name start, or "</"): the
// position just past its '>' (quoted attribute values may hold one), or npos
// when the text ends or another '<' comes first.
size_t tagEnd(std::string_view text, size_t p)
{
    char chQuote = 0;
    for (size_t i = p + 1; i < text.size(); ++i)
    {
        const char ch = text[i];
        if (chQuote != 0)
        {
            if (ch == chQuote)
                chQuote = 0;
        }
        else if (ch == '"' || ch == '\'')
            chQuote = ch;
        else if (ch == '>')
            return i + 1;
        else if (ch == '<')
            return std::string_view::npos;
    }
    return std::string_view::npos;
}

enum class scanResult
{
    whole,     // *pEnd: just past the element
    broken,    // *pEnd: where the next try may start
    cutOff,    // the text ends inside the element
    closesRoot // an end tag at the top level: the root's end
};

// The extent of the element that starts at p, by its tags alone (the names
// and the rest are checked by parsing the slice afterwards).
std::string_view tagName(std::string_view text, size_t nStart)
{
    size_t n = nStart;
    while (n < text.size() && isNameChar(text[n]))
        ++n;
    return text.substr(nStart, n - nStart);
}

scanResult scanElement(std::string_view text, size_t p, size_t* pEnd)
{
    // The names of the open elements: an end tag must close the innermost.
    std::vector<std::string_view> listOpen;
    size_t i = p;
    while (i < text.size())
    {
        if (text[i] != '<')
        {
            const size_t nNext = text.find('<', i);
            if (nNext == std::string_view::npos)
                return scanResult::cutOff;
            i = nNext;
            continue;
        }
        const std::string_view rest = text.substr(i);
        size_t nAfter = specialEnd(text, i);
        // Comments, CDATA and instructions are passed over whole.
        if (nAfter == 0 && rest.starts_with("</"))
        {
            if (listOpen.empty())
                return scanResult::closesRoot;
            if (tagName(text, i + 2) != listOpen.back())
            {
                // An end tag of another element: this one is broken, and
                // the end tag is looked at again by the caller.
                *pEnd = i;
                return scanResult::broken;
            }
            nAfter = tagEnd(text, i);
            listOpen.pop_back();
            if (nAfter != std::string_view::npos && listOpen.empty())
            {
                *pEnd = nAfter;
                return scanResult::whole;
            }
        }
        else if (nAfter == 0 && rest.size() > 1 && isNameStart(rest[1]))
        {
            nAfter = tagEnd(text, i);
            if (nAfter != std::string_view::npos && text[nAfter - 2] != '/')
                listOpen.push_back(tagName(text, i + 1));
            else if (nAfter != std::string_view::npos && listOpen.empty())
            {
                *pEnd = nAfter;
                return scanResult::whole;
            }
        }
        else if (nAfter == 0 && rest.size() > 1)
        {
            // A '<' that begins nothing: the element is broken here.
            *pEnd = i + 1;
            return scanResult::broken;
        }
        else if (nAfter == 0)
            return scanResult::cutOff;
        if (nAfter == std::string_view::npos)
        {
            // A tag that never closes: the text ends, or garbage cut it.
            const size_t nNext = text.find('<', i + 1);
            if (nNext == std::string_view::npos)
                return scanResult::cutOff;
            *pEnd = nNext;
            return scanResult::broken;
        }
        i = nAfter;
    }
    return scanResult::cutOff;
}

bool parsesWhole(std::string_view slice)
{
    // A zero byte has no place in the text form.
    if (slice.empty() || slice.find('\0') != std::string_view::npos)
        return false;
    bool bFault = false;
    chXmlDocument::ParseDocument(chConstStringT<char>(slice.data(), (int)slice.size()), &bFault);
    return !bFault;
}
} // namespace

chXmlDocument chXmlFile::RecoverDocument(const chConstStringT<char>& text, int* pnRecovered)
{
    return recoverDocument(std::string_view(text.c_ptr(), (size_t)text.length()), pnRecovered);
}

chXmlDocument chXmlFile::recoverDocument(std::string_view text, int* pnRecovered)
{
    if (pnRecovered)
        *pnRecovered = 0;
    // The prolog: declarations, comments and a document type before the root.
    size_t p = 0;
    size_t nProlog = 0;
    for (;;)
    {
        p = text.find('<', p);
        if (p == std::string_view::npos)
            return chXmlDocument();
        const std::string_view rest = text.substr(p);
        size_t nAfter = specialEnd(text, p);
        if (nAfter == 0 && rest.starts_with("<!"))
            nAfter = tagEnd(text, p);
        else if (nAfter == 0 && rest.size() > 1 && isNameStart(rest[1]))
            break;
        else if (nAfter == 0)
            nAfter = p + 1;
        if (nAfter == std::string_view::npos)
            return chXmlDocument();
        if (parsesWhole(text.substr(nProlog, nAfter - nProlog)))
            nProlog = nAfter;
        p = nAfter;
    }
    // The root's start tag.
    const size_t nRootEnd = tagEnd(text, p);
    if (nRootEnd == std::string_view::npos)
        return chXmlDocument();
    size_t nName = p + 1;
    while (nName < text.size() && isNameChar(text[nName]))
        ++nName;
    const std::string strRootName(text.substr(p + 1, nName - p - 1));
    std::string strRootTag(text.substr(p, nRootEnd - p));
    if (strRootTag.ends_with("/>"))
        strRootTag.erase(strRootTag.size() - 2, 1);
    if (!parsesWhole(strRootTag + "</" + strRootName + ">"))
        strRootTag = "<" + strRootName + ">";

    std::string strOut(text.substr(0, nProlog));
    strOut += strRootTag;
    int nRecovered = 0;
    const bool bRootClosed = text[nRootEnd - 2] == '/';
    for (size_t i = bRootClosed ? text.size() : nRootEnd; i < text.size();)
    {
        i = text.find('<', i);
        if (i == std::string_view::npos)
            break;
        const std::string_view rest = text.substr(i);
        if (rest.size() < 2 || !(isNameStart(rest[1]) || rest[1] == '/' || rest[1] == '!' || rest[1] == '?'))
        {
            ++i;
            continue;
        }
        if (rest[1] == '/')
        {
            // The root's end tag ends the records; a stray one is skipped.
            const std::string_view strName = rest.substr(2, strRootName.size());
            if (strName == strRootName && rest.size() > strRootName.size() + 2 &&
                !isNameChar(rest[strRootName.size() + 2]))
                break;
            ++i;
            continue;
        }
        size_t nEnd = 0;
        const scanResult r = scanElement(text, i, &nEnd);
        if (r == scanResult::cutOff || r == scanResult::closesRoot)
            break;
        if (r == scanResult::broken)
        {
            i = nEnd;
            continue;
        }
        const std::string_view slice = text.substr(i, nEnd - i);
        if (slice[1] != '!' && slice[1] != '?' && parsesWhole(slice))
        {
            strOut += slice;
            ++nRecovered;
        }
        i = nEnd;
    }
    strOut += "</" + strRootName + ">";
    // What is recovered is written back: it must read again as it is written.
    // A prolog that does not (an odd declaration) is left out.
    for (const bool bWithProlog : {true, false})
    {
        const std::string strText = bWithProlog ? strOut : strOut.substr(nProlog);
        bool bFault = false;
        chXmlDocument document = ParseDocument(chConstStringT<char>(strText.data(), (int)strText.size()), &bFault);
        if (!bFault)
            ParseDocument(chConstStringT<char>(document.ExportToText(false)), &bFault);
        if (bFault)
            continue;
        if (pnRecovered)
            *pnRecovered = nRecovered;
        return document;
    }
    return chXmlDocument();
}

chXmlFile::chXmlFile(const chConstStringT<char>& fileName)
{
    if (!fileName.empty())
        LoadFromFile(fileName);
}

bool chXmlFile::LoadFromFile(const chConstStringT<char>& fileName)
{
    return loadFile(fileName, false);
}

bool chXmlFile::LoadDataFile(const chConstStringT<char>& fileName)
{
    return loadFile(fileName, true);
}

void chXmlFile::settleInterruptedSave(const chConstStringT<char>& fileName)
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
}

bool chXmlFile::loadFile(const chConstStringT<char>& fileName, bool bRecover)
{
    settleInterruptedSave(fileName);
    m_strFileName = fileName;
    m_bParseFault = false;
    m_bDamagedInPlace = false;
    m_nRecovered = 0;
    if (bRecover ? zizSetOversizedFileAside(fileName, kMaxBytes, &m_bDamagedInPlace)
                 : zizFileLargerThan(fileName, kMaxBytes))
    {
        zizWarningMessage(kSource, __LINE__, "Xml file %s is too large to be read", m_strFileName.c_str());
        m_bParseFault = true;
        chXmlObject::operator=(chXmlDocument());
        return false;
    }

    const bool bExists = pathFileExist(fileName);
    // Every byte, zeros included (a file saved as UTF-16 holds many); a zero
    // byte has no place in the text form.
    const auto arrData = zizDumpBinFile(fileName);
    const std::string strText(reinterpret_cast<const char*>(arrData.data()), (size_t)arrData.size());
    bool bFault = strText.find('\0') != std::string::npos;
    chXmlDocument document;
    if (!bFault && !strText.empty())
        document = ParseDocument(chConstStringT<char>(strText.data(), (int)strText.size()), &bFault);
    // A file of ours always holds a root element: one that is empty or holds
    // only blanks was cut off as well.
    if (!bFault && bRecover && bExists && !document.getChildElement().hasData())
    {
        bool bDeclarationOnly = false;
        for (chXmlObject node = document.getChild(); node.hasData(); ++node)
            bDeclarationOnly = bDeclarationOnly || node.type() == XT_DECLARATION;
        bFault = !bDeclarationOnly;
    }
    m_bParseFault = bFault;
    m_bDamagedInPlace = false;
    m_nRecovered = 0;
    if (bFault && bRecover)
        document = recoverDamagedFile(strText);
    else if (bFault)
    {
        m_bDamagedInPlace = true;
        zizWarningMessage(kSource, __LINE__, "Xml file %s does not parse; it is kept", m_strFileName.c_str());
    }
    chXmlObject::operator=(document);
    return hasChildren();
}

chXmlDocument chXmlFile::recoverDamagedFile(const std::string& strText)
{
    int nRecovered = 0;
    chXmlDocument document = recoverDocument(strText, &nRecovered);
    // A file saved as UTF-16 by another program: its records, converted.
    std::string strUtf8;
    if (zizUtf16FileTextToUtf8(strText, strUtf8))
    {
        bool bFault = !parsesWhole(strUtf8);
        chXmlDocument converted;
        int nConverted = 0;
        if (bFault)
            converted = recoverDocument(strUtf8, &nConverted);
        else
        {
            converted = ParseDocument(chConstStringT<char>(strUtf8.data(), (int)strUtf8.size()));
            for (chXmlElement e = converted.getChildElement().getChildElement(); e.hasData(); ++e)
                ++nConverted;
        }
        if (converted.hasChildren() && (nConverted > nRecovered || !document.hasChildren()))
        {
            document = converted;
            nRecovered = nConverted;
        }
    }
    m_nRecovered = nRecovered;

    zizDamagedFileNotice notice;
    notice.strPath = m_strFileName.c_str();
    notice.nRecovered = nRecovered;
    const chReferenceStringT<char> strKept = zizKeepDamagedFileCopy(chConstStringT<char>(m_strFileName));
    if (strKept.empty())
    {
        // Nothing may replace the only copy of these bytes.
        m_bDamagedInPlace = true;
        zizReportDamagedFile(notice);
        return document;
    }
    notice.strKeptAs = strKept.c_str();
    // The file now holds what could be recovered, so that the next start
    // reads it cleanly; with nothing recovered it goes (its bytes are kept).
    bool bReplaced;
    if (document.getChildElement().hasData())
    {
        chXmlFile file;
        static_cast<chXmlDocument&>(file) = document;
        bReplaced = file.SaveToFile(chConstStringT<char>(m_strFileName));
    }
    else
        bReplaced = pathRemoveFile(m_strFileName);
    if (!bReplaced)
        zizWarningMessage(kSource, __LINE__, "Xml file %s: the recovered part could not be written",
                          m_strFileName.c_str());
    zizReportDamagedFile(notice);
    return document;
}

bool chXmlFile::SaveToFile(const chConstStringT<char>& fileName)
{
    const chReferenceStringT<char> strFileName(fileName.empty() ? chConstStringT<char>(m_strFileName) : fileName);
    const chReferenceStringT<char> strText = ExportToText(false);
    chASSERT_AT(kSource, !strFileName.empty());

    const bool bOverBrokenFile = m_bDamagedInPlace && sameString(strFileName, m_strFileName);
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
        m_bDamagedInPlace = false;
    return true;
}

// ---------------------------------------------------------------- chXmlRecordReader

namespace
{
// What one read of the file takes.
constexpr size_t kRecordPiece = 1 << 20;

bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// A declaration without an encoding, or with UTF-8's.
bool isUtf8Declaration(std::string_view decl)
{
    const size_t nAt = decl.find("encoding");
    if (nAt == std::string_view::npos)
        return true;
    std::string strValue;
    for (size_t i = nAt + 8; i < decl.size() && decl[i] != '?'; ++i)
        if (decl[i] != '=' && decl[i] != '"' && decl[i] != '\'' && !isBlank(decl[i]))
            strValue.push_back((char)(decl[i] >= 'a' && decl[i] <= 'z' ? decl[i] - 32 : decl[i]));
        else if (!strValue.empty())
            break;
    return strValue == "UTF-8" || strValue == "UTF8";
}
} // namespace

chXmlRecordReader::chXmlRecordReader(const chConstStringT<char>& fileName)
{
    chXmlFile::settleInterruptedSave(fileName);
    const chReferenceStringT<char> strPath(fileName);
    m_fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
    {
        fail();
        return;
    }
    readRoot();
}

chXmlRecordReader::~chXmlRecordReader()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool chXmlRecordReader::fail()
{
    m_bFailed = true;
    m_strRoot.clear();
    m_strBuffer.clear();
    m_nAt = 0;
    return false;
}

bool chXmlRecordReader::fill()
{
    if (m_bEof || m_bFailed)
        return false;
    m_strBuffer.erase(0, m_nAt);
    m_nBufferAt += m_nAt;
    m_nAt = 0;
    const size_t nOld = m_strBuffer.size();
    m_strBuffer.resize(nOld + kRecordPiece);
    ssize_t n = 0;
    do
        n = read(m_fd, m_strBuffer.data() + nOld, kRecordPiece);
    while (n < 0 && errno == EINTR);
    m_strBuffer.resize(nOld + (n > 0 ? (size_t)n : 0));
    if (n < 0)
        return fail();
    if (n == 0)
    {
        m_bEof = true;
        return false;
    }
    // A zero byte has no place in the text form (a file saved as UTF-16
    // holds many).
    if (std::string_view(m_strBuffer).substr(nOld).find('\0') != std::string_view::npos)
        return fail();
    return true;
}

bool chXmlRecordReader::have(size_t n)
{
    while (m_strBuffer.size() - m_nAt < n)
        if (!fill())
            return false;
    return true;
}

void chXmlRecordReader::skipMisc()
{
    while (!m_bFailed)
    {
        while (m_nAt < m_strBuffer.size() && isBlank(m_strBuffer[m_nAt]))
            ++m_nAt;
        if (m_nAt == m_strBuffer.size())
        {
            if (!fill())
                return;
            continue;
        }
        if (!have(4) && !have(2))
            return;
        const std::string_view rest = std::string_view(m_strBuffer).substr(m_nAt);
        if (!rest.starts_with("<?") && !rest.starts_with("<!--"))
            return;
        // A comment or an instruction, read whole first.
        size_t nEnd = 0;
        while ((nEnd = specialEnd(std::string_view(m_strBuffer), m_nAt)) == std::string_view::npos)
            if (!fill())
                return;
        const std::string_view special = std::string_view(m_strBuffer).substr(m_nAt, nEnd - m_nAt);
        if (special.starts_with("<?xml") && special.size() > 5 && isBlank(special[5]) &&
            !isUtf8Declaration(special))
        {
            fail();
            return;
        }
        m_nAt = nEnd;
    }
}

void chXmlRecordReader::readRoot()
{
    skipMisc();
    if (m_bFailed || !have(2))
    {
        fail();
        return;
    }
    if (m_strBuffer[m_nAt] != '<' || !isNameStart(m_strBuffer[m_nAt + 1]))
    {
        fail();
        return;
    }
    size_t nEnd = 0;
    while ((nEnd = tagEnd(std::string_view(m_strBuffer), m_nAt)) == std::string_view::npos)
        if (!fill())
        {
            fail();
            return;
        }
    const std::string_view tag = std::string_view(m_strBuffer).substr(m_nAt, nEnd - m_nAt);
    m_strRoot = std::string(tagName(tag, 1));
    // The start tag must read as a tag (its attributes are not used).
    std::string strProbe(tag);
    if (strProbe.ends_with("/>"))
        strProbe.erase(strProbe.size() - 2, 1);
    strProbe += "</" + m_strRoot + ">";
    bool bFault = false;
    chXmlDocument::ParseDocument(chConstStringT<char>(strProbe.data(), (int)strProbe.size()), &bFault);
    if (bFault)
    {
        fail();
        return;
    }
    m_bEnded = tag.ends_with("/>");
    m_nAt = nEnd;
}

bool chXmlRecordReader::next(chXmlDocument& record)
{
    while (!m_bFailed && !m_bEnded)
    {
        skipMisc();
        if (m_bFailed || !have(2))
            return fail();
        const std::string_view text(m_strBuffer);
        if (text[m_nAt] != '<')
            return fail();
        if (text[m_nAt + 1] == '/')
        {
            size_t nEnd = 0;
            while ((nEnd = tagEnd(std::string_view(m_strBuffer), m_nAt)) == std::string_view::npos)
                if (!fill())
                    return fail();
            if (tagName(std::string_view(m_strBuffer), m_nAt + 2) != m_strRoot)
                return fail();
            m_nAt = nEnd;
            m_bEnded = true;
            break;
        }
        if (!isNameStart(text[m_nAt + 1]))
            return fail();
        size_t nEnd = 0;
        scanResult r;
        while ((r = scanElement(std::string_view(m_strBuffer), m_nAt, &nEnd)) == scanResult::cutOff)
            if (!fill())
                return fail();
        if (r != scanResult::whole)
            return fail();
        bool bFault = false;
        record = chXmlDocument::ParseDocument(
            chConstStringT<char>(m_strBuffer.data() + m_nAt, (int)(nEnd - m_nAt)), &bFault);
        if (bFault)
            return fail();
        m_nRecordAt = m_nBufferAt + m_nAt;
        m_nRecordLength = nEnd - m_nAt;
        m_nAt = nEnd;
        return true;
    }
    if (m_bFailed)
        return false;
    // After the root only what a prolog may hold, up to the file's end.
    skipMisc();
    if (m_bFailed || m_nAt < m_strBuffer.size() || fill())
        return fail();
    return false;
}

bool chXmlRecordReader::readRecordAt(uint64_t nOffset, size_t nLength, chXmlDocument& record) const
{
    if (m_fd < 0 || nLength == 0)
        return false;
    std::string strText(nLength, '\0');
    size_t nRead = 0;
    while (nRead < nLength)
    {
        const ssize_t n = pread(m_fd, strText.data() + nRead, nLength - nRead, (off_t)(nOffset + nRead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nRead += (size_t)n;
    }
    if (strText.find('\0') != std::string::npos || strText[0] != '<')
        return false;
    size_t nEnd = 0;
    if (scanElement(strText, 0, &nEnd) != scanResult::whole || nEnd != nLength)
        return false;
    bool bFault = false;
    record = chXmlDocument::ParseDocument(chConstStringT<char>(strText.data(), (int)strText.size()), &bFault);
    return !bFault;
}
