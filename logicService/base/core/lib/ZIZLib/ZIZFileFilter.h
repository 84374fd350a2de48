#pragma once
// File name filters made of wildcard patterns ("*" any run, "?" any one
// character, ASCII case ignored), separated by ";": a pattern starting with
// "-" denies, one starting with "+" (or with neither) accepts. zizFindFile
// collects the full paths of the files of a folder (optionally of its
// subfolders) whose names pass a filter, in byte order of the paths.
#include "ZIZRegularEngine.h"
#include "_chList.h"
#include "_chString.h"

typedef chObjList_reference<chReferenceStringT<char>, 32, true> chFileNameList;

class chFileFilter
{
public:
    explicit chFileFilter(const chConstStringT<char>& strFilter);
    ~chFileFilter();

    bool SetFilter(const chConstStringT<char>& strFilter);
    // True for an empty accept list or when an accept pattern matches the
    // whole name.
    bool IsAcceptFileName(const chConstStringT<char>& strName);
    // True when a deny pattern matches the whole name.
    bool IsDenyFileName(const chConstStringT<char>& strName);

private:
    chFileFilter(const chFileFilter&) = delete;
    chFileFilter& operator=(const chFileFilter&) = delete;

    typedef chObjList_stack<chReferenceStringT<char>, 16> patternList;
    static bool matchOneOf(const patternList& list, const chConstStringT<char>& strName);
    void addPattern(patternList& list, const chConstStringT<char>& strPattern);

    patternList m_listAccept;
    patternList m_listDeny;
};

// Whether the whole name matches one wildcard pattern ("*" any run, "?" any
// one byte, every other byte itself, ASCII case ignored). The work is at
// most pattern length times name length, whatever the pattern.
bool wildcardMatch(const chConstStringT<char>& strPattern, const chConstStringT<char>& strName);

// The expression text of one wildcard pattern.
chReferenceStringT<char> fileExpress2REText(const chConstStringT<char>& strPattern);

// Adds the matching files below folder to the list (kept sorted); false when
// the folder cannot be opened. Linked folders are not entered, so a link
// back up the tree cannot make the walk endless.
bool zizFindFile(const chConstStringT<char>& strFolder, const chConstStringT<char>& strFilter,
                 chFileNameList& listFiles, bool bRecursive);
bool subFindFile(const chConstStringT<char>& strFolder, chFileFilter& filter, chFileNameList& listFiles,
                 bool bRecursive);
