#pragma once
// The pinyin table ("chars.txt") and the sub-key matcher of the phone book:
// names turn into their pinyin (or its initials), and a typed key matches a
// run of a name by pinyin syllables, initials, letters or keypad digits.
//
// Table file: blocks of a header "[first-last]" (hexadecimal) followed by
// last - first lines, line i holding the comma-separated readings of code
// point first + i; the first reading is the preferred one.
//
// Chinese characters are U+4E00..U+9FA5. The table is read and replaced under
// a lock of its own, so readers on any thread see a whole table. The program
// names its table at start and reads it at the first look-up (about 1.4 MB
// that a program without Chinese names never needs).
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "_chString.h"

class ChineseToMandarinLatin
{
public:
    typedef std::vector<std::string> readingList;

    static ChineseToMandarinLatin* getInstance();
    static void releaseInstance();
    static bool hasInstance();
    // Grows whenever the table's content may have changed (a load, a
    // release, the first look-up's read).
    static uint64_t tableVersion();

    // Replaces the table with the file's content (an unreadable file: empty).
    void load(const char* lpszPath);
    // The same, but the file is read by the first look-up after this call
    // (which waits for it) instead of now.
    void loadOnFirstUse(const char* lpszPath);
    void releaseInfo();
    // The readings of the character (a copy), empty when it has none.
    readingList toMandarinLatin(unsigned short c) const;
    // The text with each character that has a reading replaced by its first
    // reading, or by that reading's first letter when bInitials.
    chReferenceStringT<char> toMandarinLatin(const chConstStringT<char>& strText, bool bInitials) const;
    // Runs fn(lookup) with the table held for reading; lookup(c) gives a
    // pointer to the readings of c or null.
    template <class Fn> auto withTable(Fn&& fn) const
    {
        loadPending();
        std::shared_lock<std::shared_mutex> guard(m_lock);
        return fn([this](unsigned short c) { return find(c); });
    }

private:
    friend class subKeyMatcher;
    struct PingYinInfo
    {
        int m_nFirstCode;
        int m_nLastCode;
        std::vector<readingList> m_aReadings;
    };

    ChineseToMandarinLatin() = default;
    static std::vector<PingYinInfo> readTable(const char* lpszPath);
    // Reads the file loadOnFirstUse named, when it is not read yet.
    void loadPending() const;
    const readingList* find(unsigned short c) const;

    // Taken before m_lock: one load at a time, and the named file with it.
    mutable std::mutex m_loadLock;
    mutable std::atomic<bool> m_bPending{false};
    std::string m_strPendingPath;
    mutable std::shared_mutex m_lock;
    // Filled by a look-up when a named file is pending: a cache of the file.
    mutable std::vector<PingYinInfo> m_listInfo;
};

// Names the table file; the first look-up reads it (loadOnFirstUse).
void initChineseToMandarinLatin(const char* lpszPath);
chReferenceStringT<char> toMandarinLatin(const chConstStringT<char>& strText, bool bInitials);

bool isChineseWord(unsigned short c);
// The keypad digit of an ASCII letter (ITU-T E.161), else the character.
unsigned short toT9Char(char c);

// Whether some run of consecutive characters of the name is spelled by the
// whole key: a letter ignoring case or as its keypad digit, a Chinese
// character as itself, its pinyin syllable, a prefix that ends the key, or
// its initial. An empty key matches every non-empty name. The flag has no
// effect.
bool containSubKey(const chConstStringT<char>& strName, const chConstStringT<char>& strKey, bool bFlag);
// The run of the name that the first successful attempt consumed, as UTF-8;
// empty when nothing matches (or for an empty key).
chReferenceStringT<char> getMatchSubKey(const chConstStringT<char>& strName, const chConstStringT<char>& strKey,
                                        bool bFlag);
// Whether the key spells a run of the name as written: letters as letters
// (ignoring case, never as keypad digits) and each Chinese character by its
// first reading only (the one its pinyin initials are made of). A name that
// containSubKey finds only through a keypad digit or another reading is not
// such a match; the dial search ranks it after those that are.
bool containSubKeyPlainly(const chConstStringT<char>& strName, const chConstStringT<char>& strKey);

// One key matched against many names, with containSubKey's answer for each:
// the key is decoded once and the table is held for reading while the
// matcher lives (a search of the whole phone book takes the table's locks
// once instead of once a name). The thread that made it uses no other
// look-up of the table (containSubKey, toMandarinLatin, ...) until it is gone.
class subKeyMatcher
{
public:
    explicit subKeyMatcher(const chConstStringT<char>& strKey);
    ~subKeyMatcher();
    subKeyMatcher(const subKeyMatcher&) = delete;
    subKeyMatcher& operator=(const subKeyMatcher&) = delete;

    bool contains(const chConstStringT<char>& strName) const;
    bool contains(const char* lpszName, int nLength) const;

private:
    struct state;
    std::unique_ptr<state> m_p;
};
