// The store against a small reference model: random sequences of adds,
// updates, removals and clears, checking after every step the contact order,
// name uniqueness, limits, error codes, log eviction and the links of the
// call logs to their contacts.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <random>

#include "ChineseToMandarinLatin.h"
#include "pb_fixture.h"

using namespace pbTest;

namespace
{
struct modelContact
{
    std::string strName;
    std::string strKey;
    std::vector<std::string> numbers;
    const dataContact* pRecord;
};

struct modelLog
{
    std::string strNumber;
    int eType;
    const dataCallLog* pRecord;
};

int diffNC(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    const int r = strncasecmp(a.c_str(), b.c_str(), n);
    return r != 0 ? r : (int)a.size() - (int)b.size();
}

class storeModel
{
public:
    // The place a new name takes, or -1 with the error it gives.
    int place(const std::string& strName, const std::string& strKey, int* pError) const
    {
        for (const modelContact& c : contacts)
            if (strcasecmp(c.strName.c_str(), strName.c_str()) == 0)
            {
                *pError = PBE_EXISTED;
                return -1;
            }
        for (size_t i = 0; i < contacts.size(); ++i)
            if (diffNC(contacts[i].strKey, strKey) >= 0)
                return (int)i;
        return (int)contacts.size();
    }
    const modelContact* owner(const std::string& strNumber) const
    {
        for (const modelContact& c : contacts)
            if (std::find(c.numbers.begin(), c.numbers.end(), strNumber) != c.numbers.end())
                return &c;
        return nullptr;
    }

    std::vector<modelContact> contacts;
    std::vector<modelLog> logs; // newest first
    int nError = PBE_NONE;
};

const char* const kNames[] = {"bob", "Bob", "Bobby", "alice", "Al", "carl",
                              "\xE5\xBC\xA0\xE4\xB8\x89" /* zhang san */, "\xE5\xBC\xA0\xE5\x9B\x9B" /* zhang si */,
                              "zs", "Zoe"};
const char* const kNumbers[] = {"100", "200", "300", "1001"};

void checkAgainst(const storeModel& model)
{
    std::vector<std::string> names;
    for (const modelContact& c : model.contacts)
        names.push_back(c.strName);
    ASSERT_EQ(contactNames(), names);
    EXPECT_EQ(pb_getErrorCode(), model.nError);
    pbAutoLock lock;
    std::vector<std::string> logNumbers;
    for (auto it = store().m_listCallLog.begin(); it.hasData(); ++it)
    {
        const dataCallLog* p = (*it).toCallLog();
        ASSERT_NE(p, nullptr);
        logNumbers.push_back(text(p->m_strNumber));
        const modelContact* pOwner = model.owner(text(p->m_strNumber));
        EXPECT_EQ(p->getContact(), pOwner != nullptr ? pOwner->pRecord : nullptr) << "log " << text(p->m_strNumber);
    }
    std::vector<std::string> expected;
    for (const modelLog& l : model.logs)
        expected.push_back(l.strNumber);
    EXPECT_EQ(logNumbers, expected);
}

TEST_F(pbStoreTest, randomOperationsFollowTheModel)
{
    for (unsigned int uSeed : {1u, 2u, 3u, 17u, 99u})
    {
        SCOPED_TRACE(::testing::Message() << "seed " << uSeed);
        resetStore();
        std::mt19937 rng(uSeed);
        storeModel model;
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        auto numbers = [&]
        {
            std::vector<std::string> list;
            for (int i = pick(3); i > 0; --i)
                list.push_back(kNumbers[pick(4)]);
            return list;
        };
        auto data = [](const std::string& strName, const std::vector<std::string>& list)
        {
            ContactData d;
            d.m_strDisplayName = strName.c_str();
            for (const std::string& n : list)
                d.m_listNumber.push_back(0u, chReferenceStringT<char>(n.c_str()));
            return d;
        };
        for (int nStep = 0; nStep < 150; ++nStep)
        {
            SCOPED_TRACE(::testing::Message() << "step " << nStep);
            const int nOp = pick(7);
            if (nOp <= 1)
            {
                const std::string strName = kNames[pick(10)];
                const std::vector<std::string> list = numbers();
                const std::string strKey = toMandarinLatin(strName.c_str(), true).c_str();
                int nError = PBE_NONE;
                int iPlace = (int)model.contacts.size() >= kMaxContact ? (nError = PBE_FULL, -1)
                                                                        : model.place(strName, strKey, &nError);
                dataContact* p = pb_addContact(data(strName, list));
                EXPECT_EQ(p != nullptr, iPlace >= 0);
                if (iPlace >= 0 && p != nullptr)
                    model.contacts.insert(model.contacts.begin() + iPlace, {strName, strKey, list, p});
                else
                    model.nError = nError;
            }
            else if (nOp == 2 && !model.contacts.empty())
            {
                const int i = pick((int)model.contacts.size());
                const std::string strName = kNames[pick(10)];
                const std::vector<std::string> list = numbers();
                const std::string strKey = toMandarinLatin(strName.c_str(), true).c_str();
                modelContact c = model.contacts[i];
                const bool bRename = strcasecmp(c.strName.c_str(), strName.c_str()) != 0;
                storeModel rest = model;
                rest.contacts.erase(rest.contacts.begin() + i);
                int nError = PBE_NONE;
                const int iPlace = bRename ? rest.place(strName, strKey, &nError) : i;
                const bool bOk = pb_updateContact(const_cast<dataContact*>(c.pRecord), data(strName, list));
                EXPECT_EQ(bOk, iPlace >= 0);
                if (iPlace >= 0)
                {
                    c.numbers = list;
                    c.strName = strName;
                    if (bRename)
                    {
                        c.strKey = strKey;
                        rest.contacts.insert(rest.contacts.begin() + iPlace, c);
                        model.contacts = rest.contacts;
                    }
                    else
                        model.contacts[i] = c;
                }
                else
                    model.nError = nError;
            }
            else if (nOp == 3 && !model.contacts.empty())
            {
                const int i = pick((int)model.contacts.size());
                dataContact* pGone = const_cast<dataContact*>(model.contacts[i].pRecord);
                pb_deleteContact(pGone);
                model.contacts.erase(model.contacts.begin() + i);
                // A handle that names nothing any more changes nothing.
                if (std::none_of(model.contacts.begin(), model.contacts.end(),
                                 [&](const modelContact& c) { return c.pRecord == pGone; }))
                {
                    EXPECT_FALSE(pb_updateContact(pGone, data("x", {})));
                    model.nError = PBE_NOT_FOUND;
                }
            }
            else if (nOp == 4)
            {
                const int eType = 1 << pick(3);
                const std::string strNumber = kNumbers[pick(4)];
                dataCallLog* p = pb_addCallLog(callLog(eType, strNumber.c_str()));
                ASSERT_NE(p, nullptr);
                model.logs.insert(model.logs.begin(), {strNumber, eType, p});
                if ((int)model.logs.size() > kMaxCallLog)
                    model.logs.pop_back();
            }
            else if (nOp == 5 && !model.logs.empty())
            {
                const int i = pick((int)model.logs.size());
                pb_deleteCallLog(const_cast<dataCallLog*>(model.logs[i].pRecord));
                model.logs.erase(model.logs.begin() + i);
            }
            else if (nOp == 6)
            {
                const int eTypes[] = {CLT_DIALED, CLT_RECEIVED, CLT_MISSED, 6, CLT_ALL};
                const int eType = eTypes[pick(5)];
                pb_clearCallLog(eType);
                std::erase_if(model.logs, [&](const modelLog& l) { return eType == CLT_ALL || l.eType == eType; });
            }
            checkAgainst(model);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(pbStoreTest, editCasesOfTheStore)
{
    // Bob refuses bob; Bobby goes behind Bob.
    dataContact* pBob = pb_addContact(contact("Bob", {"100"}));
    ASSERT_NE(pBob, nullptr);
    EXPECT_EQ(pb_addContact(contact("bob", {})), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_EXISTED);
    ASSERT_NE(pb_addContact(contact("Bobby", {})), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_EXISTED); // stays after a success
    EXPECT_EQ(contactNames(), (std::vector<std::string>{"Bob", "Bobby"}));
    // A new spelling keeps the place; a new name moves the record, not its address.
    EXPECT_TRUE(pb_updateContact(pBob, contact("BOB", {"100"})));
    EXPECT_EQ(contactNames(), (std::vector<std::string>{"BOB", "Bobby"}));
    EXPECT_TRUE(pb_updateContact(pBob, contact("Alice", {"100"})));
    EXPECT_EQ(contactNames(), (std::vector<std::string>{"Alice", "Bobby"}));
    EXPECT_EQ(pb_findContactByName(chConstStringT<char>("Alice")), pBob);
    // Two names of one initials lie apart: the second is seen all the same.
    ASSERT_NE(pb_addContact(contact("\xE5\xBC\xA0\xE4\xB8\x89", {})), nullptr);
    EXPECT_EQ(pb_addContact(contact("zs", {})), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_FULL); // the limit is checked first
    pb_deleteContact(pBob);
    // A deleted record's address is refused (while nothing took its place).
    EXPECT_FALSE(pb_updateContact(pBob, contact("Carl", {})));
    EXPECT_EQ(pb_getErrorCode(), PBE_NOT_FOUND);
    ASSERT_NE(pb_addContact(contact("ZS", {})), nullptr);
    EXPECT_EQ(contactNames(), (std::vector<std::string>{"Bobby", "ZS", "\xE5\xBC\xA0\xE4\xB8\x89"}));
    // Conference contacts have their own limit and share the names.
    EXPECT_EQ(pb_addConferenceContact(conference("bobby", {"1"})), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_EXISTED);
    ASSERT_NE(pb_addConferenceContact(conference("Team", {"1", "2"})), nullptr);
    ASSERT_NE(pb_addConferenceContact(conference("Team2", {"1"})), nullptr);
    EXPECT_EQ(pb_addConferenceContact(conference("Team3", {"1"})), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_FULL);
}

TEST_F(pbStoreTest, logLimitsPerKind)
{
    ASSERT_NE(pb_addConferenceLog(ConferenceLogData()), nullptr);
    for (int i = 0; i < kMaxCallLog + 2; ++i)
        ASSERT_NE(pb_addCallLog(callLog(CLT_DIALED, std::to_string(i).c_str())), nullptr);
    pbAutoLock lock;
    int nCalls = 0;
    int nConferences = 0;
    std::string strOldest;
    for (auto it = store().m_listCallLog.begin(); it.hasData(); ++it)
    {
        if (const dataCallLog* p = (*it).toCallLog())
        {
            ++nCalls;
            strOldest = text(p->m_strNumber);
        }
        else
            ++nConferences;
    }
    EXPECT_EQ(nCalls, kMaxCallLog);
    EXPECT_EQ(nConferences, 1);
    EXPECT_EQ(strOldest, "2");
}

// Conference logs obey the same limit as call logs, counted apart: each
// addition past it drops the oldest conference log and no call log, so a
// long run of conference calls never fills the store's block.
TEST_F(pbStoreTest, conferenceLogsAreEvictedOldestFirstAndNeverFillTheStore)
{
    for (int i = 0; i < kMaxCallLog; ++i)
        ASSERT_NE(pb_addCallLog(callLog(CLT_DIALED, std::to_string(i).c_str())), nullptr);
    // Big records: without eviction these fill the 1 MiB block long before the end.
    const std::string strLong(3000, '7');
    const int nAdded = 100;
    for (int i = 0; i < nAdded; ++i)
    {
        ConferenceLogData data;
        data.m_nDuration = (unsigned int)i;
        for (int n = 0; n < 4; ++n)
            data.m_listNumber.push_back(chReferenceStringT<char>((strLong + std::to_string(n)).c_str()));
        ASSERT_NE(pb_addConferenceLog(data), nullptr) << "addition " << i << " error " << pb_getErrorCode();
    }
    pbAutoLock lock;
    std::vector<unsigned int> durations;
    int nCalls = 0;
    for (auto it = store().m_listCallLog.begin(); it.hasData(); ++it)
    {
        if (const dataConferenceLog* p = (*it).toConferenceLog())
            durations.push_back(p->m_nDuration);
        else
            ++nCalls;
    }
    std::vector<unsigned int> newest;
    for (int i = nAdded - 1; i >= nAdded - kMaxCallLog; --i)
        newest.push_back((unsigned int)i);
    EXPECT_EQ(durations, newest);
    EXPECT_EQ(nCalls, kMaxCallLog);
}
} // namespace
