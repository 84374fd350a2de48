// The dial search's order over the real phone book store and pinyin table:
// a hit the key spells as written (letters as letters, Chinese characters by
// their first reading, or the matched number itself) comes before a hit found
// only through another reading of a character or through keypad digits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ChineseToMandarinLatin.h"
#include "ZRDialDataSource.h"
#include "ZRPhoneBookEntries.h"
#include "contactInterface.h"
#include "test_folder.h"

namespace
{
std::shared_ptr<IDataContact> newContact(const char* name, const char* number)
{
    auto contact = std::make_shared<IDataContact>();
    contact->setM_strDisplayName(bridgeMakeText(name));
    auto pair = std::make_shared<IPhoneNumPair>();
    pair->setM_eType(1);
    pair->setM_strNum(bridgeMakeText(number));
    contact->setM_listNumber(std::make_shared<IPhoneNumList>(IPhoneNumList{pair}));
    return contact;
}

struct RankingTest : ::testing::Test
{
    static void SetUpTestSuite()
    {
        const std::string root = testRoot();
        mkdir((root + "/data").c_str(), 0700);
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        installPhoneBookEntries(ZRPhoneBookSource::shared());
        // 董 reads dong (first) or zhong; 潘 pan (first), bo or fan.
        for (const auto& [name, number] :
             std::initializer_list<std::pair<const char*, const char*>>{{"董文霞", "13900"},
                                                                        {"张伟", "13911"},
                                                                        {"潘萍", "13922"},
                                                                        {"伯鹏", "13933"},
                                                                        {"Bopha Lim", "13944"},
                                                                        {"Bob", "100"},
                                                                        {"Carl", "5262"},
                                                                        {"Wyatt", "300"}})
            ASSERT_TRUE(addContact(newContact(name, number))) << name;
    }
};

QStringList namesFor(const char* key)
{
    QStringList names;
    for (const ZRCallDataEntity& row : ZRDialDataSource::searchRecordsWithKey(QString::fromUtf8(key)))
        names << row.name.text;
    return names;
}
} // namespace

TEST_F(RankingTest, PlainMatchesComeFirst)
{
    const struct
    {
        const char* key;
        QStringList names;
    } table[] = {
        // 张伟 is spelt z-w; 董文霞 only as zhong-wen.
        {"zw", {"张伟", "董文霞"}},
        {"zh", {"张伟", "董文霞"}},
        {"dw", {"董文霞"}},
        // Bopha as written; 潘萍 only through the reading bo.
        {"bop", {"Bopha Lim", "潘萍"}},
        {"pp", {"潘萍"}},
        // Digits: Carl's number holds 262; Bob only as keypad digits (b-o-b).
        {"262", {"Carl", "Bob"}},
        // 99: Wyatt by keypad digits (w, y) and no number holds it.
        {"99", {"Wyatt"}},
        // All by their numbers: the order of names alone (Chinese first).
        {"139", {"伯鹏", "董文霞", "潘萍", "张伟", "Bopha Lim"}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(namesFor(row.key), row.names);
    }
}

// Over both books at once: a name the key spells in the cloud directory
// comes before one of the local book found only through another reading
// (a directory of thousands holds the one, the local book the other).
TEST_F(RankingTest, PlainMatchesComeFirstAcrossBothBooks)
{
    ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const ZRPhoneBookSource saved = book;
    // The store's 张伟 is read as the cloud directory's, the others as local.
    const auto split = [saved](bool cloud) {
        return [saved, cloud](const char* key) {
            auto out = std::make_shared<ZRPhoneBookSource::HitList>();
            if (const auto all = saved.searchContactList(key))
                for (const auto& hit : *all)
                {
                    const auto contact = saved.toContactData(hit);
                    const bool zhang = contact && contact->m_strDisplayName() &&
                                       *contact->m_strDisplayName() == std::string("张伟");
                    if (zhang == cloud)
                        out->push_back(hit);
                }
            return out;
        };
    };
    book.searchContactList = split(false);
    book.searchCloudContact = split(true);
    book.searchContactHits = nullptr; // the local hits come through the split above
    book.toCloudContactData = saved.toContactData;
    EXPECT_EQ(namesFor("zw"), (QStringList{"张伟", "董文霞"}));
    // Alike in plainness, the local book stays before the cloud directory.
    EXPECT_EQ(namesFor("139"), (QStringList{"伯鹏", "董文霞", "潘萍", "Bopha Lim", "张伟"}));
    book = saved;
}

TEST(PlainMatch, LettersAsWrittenAndFirstReadingsOnly)
{
    // Run alone (as CTest runs it) the table is not loaded by the store's suite.
    initChineseToMandarinLatin(PINYIN_CHARS_FILE);
    const struct
    {
        const char* name;
        const char* key;
        bool any;   // containSubKey
        bool plain; // containSubKeyPlainly
    } table[] = {
        {"董文霞", "zw", true, false}, {"董文霞", "dw", true, true},   {"潘萍", "bop", true, false},
        {"潘萍", "panp", true, true},  {"Bob", "262", true, false},    {"Bob", "OB", true, true},
        {"Bob", "x", false, false},    {"张伟", "zhangw", true, true}, {"13911", "391", true, true},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(std::string(row.name) + " / " + row.key);
        EXPECT_EQ(containSubKey(chConstStringT<char>(row.name), chConstStringT<char>(row.key), true),
                  row.any);
        EXPECT_EQ(containSubKeyPlainly(chConstStringT<char>(row.name), chConstStringT<char>(row.key)),
                  row.plain);
    }
}

// The core's readiness as the start-up reports it.
bool isInitSucess()
{
    return true;
}
