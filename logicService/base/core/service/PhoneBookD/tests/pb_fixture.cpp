#include "pb_fixture.h"

#include <sys/stat.h>

#include "ChineseToMandarinLatin.h"
#include "ZIZRegistryApi.h"

namespace pbTest
{
const std::string& root()
{
    static const std::string s_strRoot = []
    {
        const std::string strRoot = testRoot();
        testFolder::writeAll(strRoot + "/config/system.ini",
                             "[PhoneBookD]\nnMaxContact = " + std::to_string(kMaxContact) +
                                 "\nnMaxConference = " + std::to_string(kMaxConference) +
                                 "\nnMaxCallLog = " + std::to_string(kMaxCallLog) + "\n");
        mkdir((strRoot + "/data").c_str(), 0700);
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        return strRoot;
    }();
    return s_strRoot;
}

// Made before main, so that nothing reads APP_ROOT before it is set.
const bool s_bRootReady = !root().empty();

ipcPhoneBookManager& store()
{
    return *uCPhoneBookHelper::getInstance()->manager();
}

void resetStore()
{
    uCPhoneBookHelper::getInstance();
    {
        pbAutoLock lock;
        ipcPhoneBookManager& s = store();
        s.m_listCallLog.clear();
        s.m_listContact.clear();
        ++s.m_uContactsVersion;
        s.m_nConferenceCount = 0;
        s.m_bContactChanged = false;
        s.m_bCallLogChanged = false;
        s.m_bReloadSearchOrder = true;
        s.m_bContactFileHeld = false;
        s.m_bCallLogFileHeld = false;
    }
    for (const char* lpsz : {"contact-list.xml", "calllog-list.xml", "super_search.xml"})
        unlink((root() + "/data/" + lpsz).c_str());
    pb_setErrorCode(PBE_NONE);
}

ContactData contact(const char* lpszName, std::initializer_list<const char*> numbers, unsigned int mskGroup)
{
    ContactData data;
    data.m_strDisplayName = lpszName;
    unsigned int uType = 1;
    for (const char* p : numbers)
        data.m_listNumber.push_back(uType++, chReferenceStringT<char>(p));
    data.m_mskGroup = mskGroup;
    return data;
}

ConferenceContactData conference(const char* lpszName, std::initializer_list<const char*> numbers)
{
    ConferenceContactData data;
    data.m_strDisplayName = lpszName;
    for (const char* p : numbers)
        data.m_listNumber.push_back(chReferenceStringT<char>(p));
    return data;
}

CallLogData callLog(int eType, const char* lpszNumber, const char* lpszName)
{
    CallLogData data;
    data.m_eType = eType;
    data.m_iStreamType = CLST_AUDIO;
    data.m_strNumber = lpszNumber;
    data.m_strName = lpszName;
    data.m_tickBorn = chTime(2026, 12, 17, 9, 3, 0, 0);
    return data;
}

std::string text(const chConstStringT<char>& str)
{
    return std::string(str.c_ptr(), (size_t)str.length());
}

std::string text(const pbString& str)
{
    return std::string(str.c_str(), (size_t)str.length());
}

std::vector<std::string> contactNames()
{
    std::vector<std::string> names;
    pbAutoLock lock;
    for (auto it = store().m_listContact.begin(); it.hasData(); ++it)
    {
        const dataPhoneBook& e = *it;
        names.push_back(e.toContact() ? text(e.toContact()->m_strDisplayName)
                                      : text(e.toConferenceContact()->m_strDisplayName));
    }
    return names;
}
} // namespace pbTest
