// The dial search against a phone book double: groups, order, key
// normalisation, rows without a matched number, the highlight.
#include <gtest/gtest.h>

#include "ZRDialDataSource.h"
#include "phone_book_double.h"

TEST(DialSearch, EmptyKeyGivesCallLogNewestFirstAndNoContacts)
{
    PhoneBookDouble book;
    book.logs = {{"old", "100", 1, false, 10}, {"new", "200", 4, true, 30}, {"mid", "300", 2, false, 20}};
    book.contacts = {{"amy", "", {"555"}}};
    const auto rows = ZRDialDataSource::searchRecordsWithKey(QString());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name.text, "new");
    EXPECT_EQ(rows[0].type, kRecordCloudMissed);
    EXPECT_EQ(rows[1].type, kRecordIncoming);
    EXPECT_EQ(rows[2].type, kRecordOutgoing);
}

TEST(DialSearch, KeyNormalisedAndLocalBeforeCloud)
{
    PhoneBookDouble book;
    book.contacts = {{"cloud bob", "", {"1.2"}, true}, {"local al", "", {"81.2"}, false}};
    const auto rows = ZRDialDataSource::searchRecordsWithKey(QString::fromUtf8("1*\u20062"));
    ASSERT_FALSE(book.searchedKeys.empty());
    EXPECT_EQ(book.searchedKeys.back(), "1.2");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].type, kRecordLocalContact);
    EXPECT_EQ(rows[1].type, kRecordCloudContact);
    EXPECT_EQ(rows[0].number.text, "81.2");
    EXPECT_EQ(rows[0].number.matchStart, 1);
    EXPECT_EQ(rows[0].number.matchLength, 3);
}

TEST(DialSearch, HitWithoutNumberGivesNoRowAndHighlightIsFirstOccurrence)
{
    PhoneBookDouble book;
    book.contacts = {{"anna ann", "", {}}, {"hannah ann", "", {"77"}}};
    const auto rows = ZRDialDataSource::searchRecordsWithKey("ann");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name.text, "hannah ann");
    EXPECT_EQ(rows[0].name.matchStart, 1);
    EXPECT_EQ(ZRDialDataSource::numbersOfRow(rows[0]), QStringList{"77"});
}

TEST(DialSearch, MultipleAccountLoginTable)
{
    const struct
    {
        bool cloud, sip, h323, expected;
    } cases[] = {{false, true, false, false}, {true, false, true, true}, {true, true, false, true}, {true, false, false, false}};
    for (const auto& c : cases)
    {
        PhoneBookDouble book;
        book.cloudRegistered = c.cloud;
        book.sipRegistered = c.sip;
        book.h323Registered = c.h323;
        EXPECT_EQ(ZRDialDataSource::checkIfMultipleAccountLogin(), c.expected);
    }
}
