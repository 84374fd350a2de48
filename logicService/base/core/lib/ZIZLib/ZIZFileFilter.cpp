#include "ZIZFileFilter.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
// Byte-wise order of two texts; a prefix sorts first.
int compareBytes(const chReferenceStringT<char>& a, const chReferenceStringT<char>& b)
{
    const int nA = a.length();
    const int nB = b.length();
    const int nResult = memcmp(a.c_str(), b.c_str(), (size_t)(nA < nB ? nA : nB));
    if (nResult != 0)
        return nResult;
    return nA - nB;
}

// Inserts before the first element that sorts after the path.
void insertSorted(chFileNameList& listFiles, const chReferenceStringT<char>& strPath)
{
    for (auto it = listFiles.begin(); it.hasData(); ++it)
    {
        const auto& item = it;
        if (compareBytes(*item, strPath) > 0)
        {
            *listFiles.alloc_insert(it) = strPath;
            return;
        }
    }
    listFiles.push_back(strPath);
}

// folder + "/" + name with the separators at the join collapsed to one.
chReferenceStringT<char> joinPath(const chConstStringT<char>& strFolder, const char* lpszName)
{
    int nFolder = strFolder.length();
    while (nFolder > 1 && strFolder.c_ptr()[nFolder - 1] == '/')
        --nFolder;
    while (*lpszName == '/')
        ++lpszName;
    chReferenceStringT<char> strPath(strFolder.c_ptr(), nFolder);
    if (nFolder == 0 || strFolder.c_ptr()[nFolder - 1] != '/')
        strPath += '/';
    strPath += lpszName;
    return strPath;
}
} // namespace

chFileFilter::chFileFilter(const chConstStringT<char>& strFilter)
{
    SetFilter(strFilter);
}

chFileFilter::~chFileFilter()
{
    m_listAccept.clear();
    m_listDeny.clear();
}

void chFileFilter::addPattern(patternList& list, const chConstStringT<char>& strPattern)
{
    list.push_back(chReferenceStringT<char>(strPattern));
}

bool chFileFilter::SetFilter(const chConstStringT<char>& strFilter)
{
    m_listAccept.clear();
    m_listDeny.clear();
    chConstStringT<char> strRest = strFilter;
    bool bMore = true;
    while (bMore)
    {
        chConstStringT<char> strPattern = strRest;
        const int iSeparator = strRest.indexOf(';');
        if (iSeparator < 0)
            bMore = false;
        else
        {
            strPattern = chConstStringT<char>(strRest.c_ptr(), strRest.c_ptr() + iSeparator);
            strRest += iSeparator + 1;
            bMore = !strRest.empty();
        }
        if (strPattern.empty())
            continue;
        if (strPattern[0] == '-')
            addPattern(m_listDeny, strPattern + 1);
        else if (strPattern[0] == '+')
            addPattern(m_listAccept, strPattern + 1);
        else
            addPattern(m_listAccept, strPattern);
    }
    return true;
}

bool chFileFilter::matchOneOf(const patternList& list, const chConstStringT<char>& strName)
{
    for (auto it = list.begin(); it.hasData(); ++it)
        if (wildcardMatch(*static_cast<const patternList::iterator&>(it), strName))
            return true;
    return false;
}

bool wildcardMatch(const chConstStringT<char>& strPattern, const chConstStringT<char>& strName)
{
    // Greedy matching that backtracks only to the last "*": a later "*"
    // makes earlier choices final, so the work is at most pattern length
    // times name length, never exponential.
    const char* p = strPattern.c_ptr();
    const int nPattern = strPattern.length();
    const char* s = strName.c_ptr();
    const int nName = strName.length();
    auto same = [](char a, char b)
    {
        const unsigned char x = (unsigned char)a;
        const unsigned char y = (unsigned char)b;
        return x == y || ((x | 0x20) == (y | 0x20) && (x | 0x20) >= 'a' && (x | 0x20) <= 'z');
    };
    int i = 0;
    int j = 0;
    int iStar = -1;
    int jMark = 0;
    while (j < nName)
    {
        if (i < nPattern && p[i] == '*')
        {
            iStar = i++;
            jMark = j;
        }
        else if (i < nPattern && (p[i] == '?' || same(p[i], s[j])))
        {
            ++i;
            ++j;
        }
        else if (iStar >= 0)
        {
            i = iStar + 1;
            j = ++jMark;
        }
        else
            return false;
    }
    while (i < nPattern && p[i] == '*')
        ++i;
    return i == nPattern;
}

bool chFileFilter::IsAcceptFileName(const chConstStringT<char>& strName)
{
    return m_listAccept.empty() || matchOneOf(m_listAccept, strName);
}

bool chFileFilter::IsDenyFileName(const chConstStringT<char>& strName)
{
    return !m_listDeny.empty() && matchOneOf(m_listDeny, strName);
}

chReferenceStringT<char> fileExpress2REText(const chConstStringT<char>& strPattern)
{
    chReferenceStringT<char> strRE;
    for (int i = 0; i < strPattern.length(); ++i)
    {
        const char ch = strPattern.c_ptr()[i];
        if (ch == '*')
            strRE << ".*";
        else if (ch == '?')
            strRE << ".";
        else if (ch != 0 && strchr(".$()+-[]^{}", ch) != NULL)
            strRE << '\\' << ch;
        else
            strRE << ch;
    }
    return strRE;
}

bool subFindFile(const chConstStringT<char>& strFolder, chFileFilter& filter, chFileNameList& listFiles,
                 bool bRecursive)
{
    const chReferenceStringT<char> strOpen(strFolder);
    DIR* pDir = opendir(strOpen.c_str());
    if (pDir == NULL)
        return false;
    while (dirent* pEntry = readdir(pDir))
    {
        const char* lpszName = pEntry->d_name;
        if (strcmp(lpszName, ".") == 0 || strcmp(lpszName, "..") == 0)
            continue;
        const chReferenceStringT<char> strPath = joinPath(strFolder, lpszName);
        const chConstStringT<char> strName(lpszName);
        const bool bDenied = filter.IsDenyFileName(strName);
        struct stat vStat;
        const bool bFolder = stat(strPath.c_str(), &vStat) == 0 && S_ISDIR(vStat.st_mode);
        if (bFolder)
        {
            // A link to a folder is neither entered nor listed: following it
            // could lead back up the tree for ever.
            struct stat vLink;
            const bool bLinked = lstat(strPath.c_str(), &vLink) == 0 && S_ISLNK(vLink.st_mode);
            if (bRecursive && !bDenied && !bLinked)
                subFindFile(strPath, filter, listFiles, bRecursive);
            continue;
        }
        if (!bDenied && filter.IsAcceptFileName(strName))
            insertSorted(listFiles, strPath);
    }
    closedir(pDir);
    return true;
}

bool zizFindFile(const chConstStringT<char>& strFolder, const chConstStringT<char>& strFilter,
                 chFileNameList& listFiles, bool bRecursive)
{
    chFileFilter filter(strFilter);
    return subFindFile(strFolder, filter, listFiles, bRecursive);
}
