// The call log's data source against the phone book double: record types as
// a table, rows, the contact check, adding a logged number, deleting and the
// error texts.
#include <gtest/gtest.h>

#include "ZRCallLogDataSource.h"
#include "phone_book_double.h"

TEST(CallLogDataSource, RecordTypesTable)
{
    // duration: the talk's length; an outgoing call without one never
    // connected and has a look of its own (8 cloud, 9 account).
    struct Case
    {
        bool cloud;
        int protocol, kind, duration, type;
    } cases[] = {
        {true, 0, 1, 5, 0},   {true, 0, 2, 5, 1},   {true, 0, 4, 0, 2},   {true, 0, 8, 5, -1},
        {false, 2, 1, 5, 3},  {false, 1, 2, 5, 4},  {false, 2, 4, 0, 5},  {false, 0, 1, 5, -1},
        {false, 3, 2, 5, -1}, {false, 2, 8, 5, -1}, {true, 0, 1, 0, 8},   {false, 2, 1, 0, 9},
        {false, 1, 1, 0, 9},  {false, 2, 2, 0, 4},  {false, 0, 1, 0, -1},
    };
    for (const Case& c : cases)
    {
        IDataCallLog log;
        log.setM_bCloudCallLog(c.cloud);
        log.setM_uProtocol(c.protocol);
        log.setM_eType(c.kind);
        log.setM_nDuration(c.duration);
        EXPECT_EQ(ZRCallLogDataSource::recordTypeForLog(log), c.type)
            << "cloud " << c.cloud << " protocol " << c.protocol << " kind " << c.kind << " duration "
            << c.duration;
    }
}

TEST(CallLogDataSource, RowsNewestFirstWithEqualTimesKeptAndNumberlessDropped)
{
    PhoneBookDouble book;
    book.logs = {{"", "7001", 1, false, 10, 0, 2}, {"x", "", 2, false, 30, 0, 2}, {"b", "7002", 2, false, 20, 0, 2},
                 {"c", "7003", 4, false, 20, 0, 2}};
    const QList<ZRCallDataEntity> rows = ZRCallLogDataSource::searchRecordsWithKey(QString());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].number.text.toStdString() + rows[1].number.text.toStdString(), "70027003");
    EXPECT_EQ(rows[2].name.text, "7001") << "an entry without a name shows its number";
}

TEST(CallLogDataSource, ContactsChecksAddingAndDeleting)
{
    PhoneBookDouble book;
    book.contacts = {{"Amy", "", {"5551"}}};
    EXPECT_TRUE(ZRCallLogDataSource::checkCallLogNumberIfExistContact("5551"));
    EXPECT_FALSE(ZRCallLogDataSource::checkCallLogNumberIfExistContact("5552"));

    // A logged number becomes a contact: trimmed, the ideographic stop a dot.
    auto stranger = std::make_shared<IDataCallLog>();
    EXPECT_TRUE(ZRCallLogDataSource::addStrangeNumberForContact({"  Ben ", " 10\u30021 ", ""}, stranger));
    ASSERT_EQ(book.contacts.size(), 2u);
    EXPECT_EQ(book.contacts[1].name, "Ben");
    EXPECT_EQ(book.contacts[1].numbers, std::vector<std::string>{"10.1"});

    // An entry that has its contact stores nothing.
    auto known = std::make_shared<IDataCallLog>();
    known->setM_objContact(std::make_shared<IDataContact>());
    EXPECT_FALSE(ZRCallLogDataSource::addStrangeNumberForContact({"Cy", "5553"}, known));
    EXPECT_EQ(book.contacts.size(), 2u);

    // A refusal has its text; other codes none.
    EXPECT_FALSE(ZRCallLogDataSource::addStrangeNumberForContact({"Ben", "5554"}, stranger));
    EXPECT_EQ(ZRCallLogDataSource::getErrorInfomation(), "Contact Existed!");
    book.errorCode = 3;
    EXPECT_TRUE(ZRCallLogDataSource::getErrorInfomation().isEmpty());

    // Deleting: a row without its entry asks for nothing.
    EXPECT_FALSE(ZRCallLogDataSource::deleteCallLogWithDetailInfo(ZRCallDataEntity{}));
    book.logs = {{"d", "7004", 1, false, 5, 0, 2}};
    const QList<ZRCallDataEntity> rows = ZRCallLogDataSource::searchRecordsWithKey(QString());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(ZRCallLogDataSource::deleteCallLogWithDetailInfo(rows[0]));
    EXPECT_EQ(book.deletedLogs, std::vector<std::string>{"7004"});
    ZRCallLogDataSource::resetMissCallCount();
    EXPECT_EQ(book.missResets, 1);
    EXPECT_EQ(ZRCallLogDataSource::stripWhiteSpace(" \t a b \n"), "a b");
}
