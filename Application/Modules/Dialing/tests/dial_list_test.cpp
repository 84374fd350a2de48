// The dial page's list as a person meets it: typing never waits for the
// phone book, only the newest key's rows are shown, the caption counts in the
// language's plural, only whole rows show, and a screen reader is told which
// list it is and how many rows it holds (or that it holds none).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include <atomic>
#include <chrono>

#include "AppLanguageManager.h"
#include "ZRDialController.h"
#include "ZRSearchRunner.h"
#include "dial_page_driver.h"
#include "phone_book_double.h"
#include "qt_pump.h"
#include "test_gate.h"

namespace
{
ZRCallDataEntity rowNamed(const QString& name)
{
    ZRCallDataEntity row;
    row.name.text = name;
    return row;
}

// A search that runs until it is cancelled (at most the wait limit).
QList<ZRCallDataEntity> searchUntilCancelled(const std::function<bool()>& cancelled,
                                             std::atomic<bool>& sawCancel)
{
    const auto deadline = std::chrono::steady_clock::now() + testSupport::kWaitLimit;
    while (!cancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    sawCancel = cancelled();
    return {rowNamed(QStringLiteral("stale"))};
}
} // namespace

TEST(SearchRunner, ANewerKeyStopsTheOlderSearchAndOnlyItsRowsCome)
{
    std::atomic<bool> sawCancel{false};
    testGate started;
    ZRSearchRunner runner([&](const QString& key, const std::function<bool()>& cancelled) {
        if (key == QLatin1String("1"))
        {
            started.enter();
            return searchUntilCancelled(cancelled, sawCancel);
        }
        return QList<ZRCallDataEntity>{rowNamed(key)};
    });
    QStringList delivered;
    QObject::connect(&runner, &ZRSearchRunner::finished, [&](const QString& key, const ZRRowList& rows) {
        delivered << key + QLatin1Char(':') + (rows.isEmpty() ? QString() : rows[0].name.text);
    });
    runner.search(QStringLiteral("1"));
    ASSERT_TRUE(started.waitEntered());
    EXPECT_TRUE(runner.pending());
    runner.search(QStringLiteral("12"));
    ASSERT_TRUE(QT_PUMP_UNTIL(!runner.pending()));
    pumpPending();
    EXPECT_TRUE(sawCancel) << "the older search was told to stop";
    EXPECT_EQ(delivered, QStringList{QStringLiteral("12:12")});
}

TEST(SearchRunner, GoingAwayStopsARunningSearch)
{
    std::atomic<bool> sawCancel{false};
    testGate started;
    {
        ZRSearchRunner runner([&](const QString&, const std::function<bool()>& cancelled) {
            started.enter();
            return searchUntilCancelled(cancelled, sawCancel);
        });
        runner.search(QStringLiteral("z"));
        ASSERT_TRUE(started.waitEntered());
    }
    EXPECT_TRUE(sawCancel);
}

namespace
{
struct ListFixture : ::testing::Test, DialPageDriver
{
    PhoneBookDouble book;
    void SetUp() override
    {
        ZRDialController::dialPadText().clear();
        // Nine recent calls whose numbers hold none of the keys typed below.
        int born = 100;
        for (const char* number : {"6222", "6233", "6244", "6266", "6288", "6299", "6322", "6333", "6344"})
            book.logs.push_back({"", number, 1, false, born++});
        book.contacts = {{"Zoe", "", {"1234"}}, {"amy", "", {"5123"}}, {"Bo", "", {"700"}}};
    }
    void TearDown() override
    {
        page.reset();
        ZRDialController::dialPadText().clear();
    }
};
} // namespace

// A key is typed while the phone book is still busy with it: the page has
// the key at once and shows the rows when they come.
TEST_F(ListFixture, TypingNeverWaitsForThePhoneBook)
{
    open();
    testGate inSearch, release;
    auto plain = ZRPhoneBookSource::shared().searchContactList;
    ZRPhoneBookSource::shared().searchContactList = [&](const char* key) {
        inSearch.enter();
        EXPECT_TRUE(release.wait());
        return plain(key);
    };
    page->showInputTextFieldWithText(QStringLiteral("1"));
    EXPECT_EQ(page->dialBoard()->inputTextField()->text(), "1");
    ASSERT_TRUE(inSearch.waitEntered());
    EXPECT_TRUE(page->searchPending());
    EXPECT_EQ(page->headLabel()->text(), "Recent Calls") << "the old rows stay until the new ones come";
    release.open();
    settle();
    EXPECT_EQ(page->headLabel()->text(), "2 Search Results");
    ZRPhoneBookSource::shared().searchContactList = plain;
}

TEST_F(ListFixture, OnlyWholeRowsShow)
{
    for (int height : {600, 627, 700, 731, 900})
    {
        SCOPED_TRACE(height);
        open(height);
        ZRCallListView* list = page->listView();
        ASSERT_GE(list->viewport()->height(), 54);
        const QRect shown = list->viewport()->rect();
        int whole = 0;
        for (int row = 0; row < list->model()->rowCount(); ++row)
        {
            const QRect r = list->visualRect(list->model()->index(row, 0));
            if (!r.intersects(shown))
                continue;
            EXPECT_TRUE(shown.contains(r)) << "row " << row << " is cut at " << shown.bottom();
            ++whole;
        }
        EXPECT_EQ(whole, list->viewport()->height() / 54) << "no whole row is left out either";
    }
}

TEST_F(ListFixture, CaptionCountsInEachLanguagesPlural)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* language;
        const char* key;
        const char* caption;
    } table[] = {
        {"zh-Hans", "70", "1 条搜索结果"}, {"zh-Hans", "1", "2 条搜索结果"}, {"en", "70", "1 Search Result"},
        {"en", "1", "2 Search Results"},   {"en", "q", "0 Search Results"},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(std::string(row.language) + " " + row.key);
        AppLanguageManager::changeLanguage(QString::fromLatin1(row.language));
        ZRDialController::dialPadText().clear();
        open();
        type(row.key);
        EXPECT_EQ(page->headLabel()->text(), QString::fromUtf8(row.caption));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

// The list is "Recent Calls" or "Search Results" by what it shows, and its
// description says how many rows it holds or "No Records" (Qt announces a
// changed name or description to assistive technologies).
TEST_F(ListFixture, AScreenReaderHearsWhichListAndHowManyRows)
{
    open();
    ZRCallListView* list = page->listView();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "Recent Calls");
    EXPECT_EQ(face->text(QAccessible::Description), "9 Call Records");
    const struct
    {
        const char* key;
        const char* name;
        const char* description;
    } table[] = {{"1", "Search Results", "2 Search Results"}, {"q", "Search Results", "No Records"}};
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.key);
        page->dialBoard()->inputTextField()->clear();
        type(row.key);
        EXPECT_EQ(face->text(QAccessible::Name), row.name);
        EXPECT_EQ(face->text(QAccessible::Description), row.description);
    }
    page->dialBoard()->inputTextField()->clear();
    settle();
    EXPECT_EQ(face->text(QAccessible::Name), "Recent Calls");
    EXPECT_EQ(face->text(QAccessible::Description), "9 Call Records");
}
