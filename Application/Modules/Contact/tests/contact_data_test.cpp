// The contact data source against the phone book double: bucket order,
// stored texts, and each refusal with its own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "ZRContactDataSource.h"
#include "ZRDialDataSource.h"
#include "ZRPhoneBookSource.h"
#include "phone_book_double.h"

namespace
{
QStringList names(const QList<ZRContactDataEntity>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r.name.text;
    return out;
}
} // namespace

TEST(ContactData, EmptyKeyListsAllInBucketOrder)
{
    PhoneBookDouble book;
    book.contacts = {{"bob", "", {"1"}},   {"Alice", "", {"2"}}, {"alice", "", {"3"}},
                     {"Zed", "", {"4"}},   {"9lives", "", {"5"}}, {"\xE5\xBC\xA0\xE4\xBC\x9F", "zw", {"6"}}};
    EXPECT_EQ(names(ZRContactDataSource::searchContactWithKey("", false)),
              (QStringList{"9lives", "Alice", "alice", "bob", QString::fromUtf8("张伟"), "Zed"}));
    book.poundFirst = 0;
    EXPECT_EQ(names(ZRContactDataSource::searchContactWithKey("", false)).last(), "9lives");
}

TEST(ContactData, NumbersCountAndCardRecord)
{
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"100", "200"}}, {"Dir", "", {"900"}, true}};
    const auto local = ZRContactDataSource::searchContactWithKey("", false);
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(local[0].numberCount, 2);
    const auto record = ZRContactDataSource::getProfileDetailInfoWithRecord(local[0], false);
    EXPECT_EQ(record.arrayNumbers, (QStringList{"100", "200"}));
    const auto cloud = ZRContactDataSource::searchContactWithKey("", true);
    ASSERT_EQ(cloud.size(), 1);
    EXPECT_EQ(cloud[0].numberCount, 1);
}

TEST(ContactData, StoredFieldsAreTrimmedAndEmptyOnesSkipped)
{
    const auto contact =
        ZRContactDataSource::getContactData({QString::fromUtf8(" Amy\u2006 "), "  555 ", "", "\n", "666"});
    ASSERT_TRUE(contact->m_strDisplayName());
    EXPECT_EQ(*contact->m_strDisplayName(), "Amy");
    ASSERT_EQ(contact->m_listNumber()->size(), 2u);
    EXPECT_EQ(*(*contact->m_listNumber())[0]->m_strNum(), "555");
    EXPECT_EQ(*(*contact->m_listNumber())[1]->m_strNum(), "666");
}

TEST(ContactData, EachRefusalHasItsOwnText)
{
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"1"}}, {"Dir", "", {"9"}, true}};
    book.maxContacts = 2;
    const auto existed = ZRContactDataSource::saveContactDetailInfo({"Amy", "2"});
    EXPECT_FALSE(existed.ok);
    EXPECT_EQ(existed.errorText, "Contact Existed!");
    const auto full = ZRContactDataSource::saveContactDetailInfo({"Bea", "2"});
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.errorText, "Contacts Full!");
    // A cloud entry cannot change: refused with the plain refusal, never the
    // phone book's older "Contacts Full!".
    const auto cloud = ZRContactDataSource::searchContactWithKey("", true);
    const auto record = ZRContactDataSource::getProfileDetailInfoWithRecord(cloud[0], true);
    const auto update = ZRContactDataSource::updateContactDetailInfo({"X", "1"}, record.context);
    EXPECT_FALSE(update.ok);
    EXPECT_EQ(update.errorText, "Operation Failed!");
    const auto del = ZRContactDataSource::deleteContactWithDetailInfo(record);
    EXPECT_FALSE(del.ok);
    EXPECT_EQ(del.errorText, "Operation Failed!");
    // A record without a handle deletes nothing and says so.
    EXPECT_FALSE(ZRContactDataSource::deleteContactWithDetailInfo(ZRContactProfileDataEntity{}).ok);
}

// The rows of the dial search and of the contacts list hold what they show
// and the hit they came from, not a copy of each contact: once the rows are
// made, no contact the store handed out for them is still alive (a large
// book's list would otherwise hold a copy of the whole book), and what a row
// needs of its contact is read again from the store.
TEST(ContactData, RowsKeepNoCopyOfTheirContacts)
{
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"100", "200"}}, {"Ann", "", {"300"}}, {"Dir ann", "", {"900"}, true}};
    ZRPhoneBookSource& table = ZRPhoneBookSource::shared();
    std::vector<std::weak_ptr<IDataContact>> handedOut;
    for (auto* convert : {&table.toContactData, &table.toCloudContactData})
        *convert = [&handedOut, inner = *convert](const std::shared_ptr<IPhoneBookData>& hit) {
            auto contact = inner(hit);
            handedOut.push_back(contact);
            return contact;
        };
    const struct
    {
        const char* list;
        std::function<QList<ZRCallDataEntity>()> rows;
        qsizetype count;
    } lists[] = {
        {"dial search", [] { return ZRDialDataSource::searchRecordsWithKey("a"); }, 3},
        {"contacts list", [] { return ZRContactDataSource::contactRowsWithKey("", false, true); }, 2},
        {"cloud contacts list", [] { return ZRContactDataSource::contactRowsWithKey("", true, true); }, 1},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.list);
        handedOut.clear();
        const QList<ZRCallDataEntity> rows = list.rows();
        ASSERT_EQ(rows.size(), list.count);
        EXPECT_FALSE(handedOut.empty());
        EXPECT_TRUE(std::all_of(handedOut.begin(), handedOut.end(), [](const auto& c) {
            return c.expired();
        })) << "contacts alive beside the rows";
        for (const ZRCallDataEntity& row : rows)
            EXPECT_EQ(ZRDialDataSource::numbersOfRow(row).size(), ZRContactDataSource::numberCountOf(row))
                << row.name.text.toStdString();
    }
    const QList<ZRCallDataEntity> amy = ZRContactDataSource::contactRowsWithKey("amy", false, true);
    ASSERT_EQ(amy.size(), 1);
    EXPECT_EQ(ZRDialDataSource::numbersOfRow(amy[0]), (QStringList{"100", "200"}));
}
