// The contacts page over the real phone book store of many contacts (Chinese
// and Latin names) and the real pinyin table, its search running off the
// main thread: keys typed faster than a search ends show only the last
// text's rows, the count is the store's number of hits, and a row found
// this way still calls its contact and opens its card.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTest>

#include <atomic>
#include <thread>

#include "ChineseToMandarinLatin.h"
#include "ZRContactController.h"
#include "ZRDialController.h"
#include "ZRHyperlinkLabel.h"
#include "ZRPhoneBookEntries.h"
#include "phone_book_file.h"
#include "qt_pump.h"
#include "test_folder.h"
#include "ui/notification_center.h"

namespace
{
constexpr long kContacts = 20000;

QString firstNumber(long i)
{
    return QString::fromStdString(phoneBookFile::firstNumber(i));
}

QString secondNumber(long i)
{
    return QString::fromStdString(phoneBookFile::secondNumber(i));
}

// The store reads its files on first use: the root exists before main.
const std::string& g_root = testRoot();

struct StoreSearch : ::testing::Test
{
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(g_root.empty());
        mkdir((g_root + "/data").c_str(), 0700);
        testFolder::writeAll(g_root + "/config/system.ini", "[PhoneBookD]\nnMaxContact = 100000\n");
        testFolder::writeAll(g_root + "/data/contact-list.xml", phoneBookFile::contactFile(kContacts));
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        installPhoneBookEntries(ZRPhoneBookSource::shared());
    }

    std::unique_ptr<ZRContactController> page;
    int shownLists = 0; // the lists the page has shown since open()
    QList<QVariantMap> calls;
    QObject owner;

    void SetUp() override
    {
        page = std::make_unique<ZRContactController>();
        page->view()->resize(360, 700);
        page->view()->show();
        page->viewWillAppear();
        settle();
        QObject::connect(page->listView()->listModel(), &QAbstractItemModel::modelReset, &owner,
                         [this] { ++shownLists; });
        ui::NotificationCenter::defaultCenter().addObserver(
            "OutCallNotification", &owner, [this](const ui::Notification& n) { calls << n.userInfo; });
    }
    void TearDown() override { page.reset(); }

    QLineEdit* field() const { return page->contactTopView()->searchBar()->searchTextField(); }
    void settle() { ASSERT_TRUE(QT_PUMP_UNTIL(!page->searchPending())); }
    QStringList shownNames() const
    {
        QStringList names;
        for (const ZRCallDataEntity& row : page->dataArray())
            names << row.name.text;
        return names;
    }
    // The rows of a search for the text, asked of the store on this thread.
    static QStringList namesFor(const QString& text)
    {
        QStringList names;
        for (const ZRCallDataEntity& row :
             ZRContactDataSource::contactRowsWithKey(text, false, ZRContactDataSource::poundFirst()))
            names << row.name.text;
        return names;
    }
    static qsizetype storeHits(const QString& text)
    {
        const QByteArray key = text.toUtf8();
        const auto hits = ZRPhoneBookSource::shared().searchContact(key.constData());
        return hits ? qsizetype(std::count_if(hits->begin(), hits->end(),
                                              [](const auto& hit) { return hit != nullptr; }))
                    : 0;
    }
};
} // namespace

TEST_F(StoreSearch, KeysTypedDuringASearchShowOnlyTheLastTextsRows)
{
    ASSERT_EQ(page->dataArray().size(), kContacts);
    // Typed one after the other with no turn of the event loop between: each
    // key's search is asked for while the one before still runs.
    QTest::keyClicks(field(), QStringLiteral("zha"));
    ASSERT_TRUE(page->searchPending());
    settle();
    EXPECT_EQ(field()->text(), "zha");
    EXPECT_EQ(shownLists, 1) << "the rows of \"z\" and \"zh\" were never shown";
    const QStringList expected = namesFor(QStringLiteral("zha"));
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_LT(expected.size(), kContacts);
    EXPECT_EQ(shownNames(), expected);

    // Back to the whole book, and on to digits, the same way.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field(), Qt::Key_Backspace);
    QTest::keyClicks(field(), QStringLiteral("8000"));
    settle();
    EXPECT_EQ(shownLists, 2);
    EXPECT_EQ(field()->text(), "8000");
    EXPECT_EQ(shownNames(), namesFor(QStringLiteral("8000")));
    EXPECT_EQ(page->resultLabel()->text(),
              QStringLiteral("%1 Results").arg(storeHits(QStringLiteral("8000"))));
}

TEST_F(StoreSearch, TheCountIsTheStoresNumberOfHits)
{
    EXPECT_EQ(page->resultLabel()->text(), QStringLiteral("%1 Contacts").arg(kContacts));
    // Chinese names by pinyin initials and by character, Latin names, numbers
    // (every first number starts with 13), and a key nothing matches.
    for (const char* key : {"z", "zw", "张", "zoe", "lee 1", "13", "8000", "qqqq"})
    {
        SCOPED_TRACE(key);
        const QString text = QString::fromUtf8(key);
        page->setSearchText(text);
        settle();
        const qsizetype hits = storeHits(text);
        EXPECT_EQ(page->resultLabel()->text(), QStringLiteral("%1 Results").arg(hits));
        EXPECT_EQ(page->dataArray().size(), hits);
        EXPECT_EQ(page->listView()->emptyLabel()->isVisible(), hits == 0);
    }
    EXPECT_EQ(storeHits(QStringLiteral("13")), kContacts);
    EXPECT_EQ(storeHits(QStringLiteral("qqqq")), 0);
}

TEST_F(StoreSearch, AFoundRowCallsItsContactAndOpensItsCard)
{
    // Contact 23 is "Zoe Ng 23"; the key finds it among others.
    QTest::keyClicks(field(), QStringLiteral("zoe ng 23"));
    settle();
    const qsizetype row = shownNames().indexOf(QStringLiteral("Zoe Ng 23"));
    ASSERT_GE(row, 0);
    ZRCallListView* list = page->listView();
    const QModelIndex index = list->model()->index(int(row), 0);
    list->scrollTo(index);
    EXPECT_EQ(list->subtitleOf(page->dataArray()[row]).text, "2 Numbers");

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ASSERT_TRUE(QT_PUMP_UNTIL(calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), firstNumber(23));
    EXPECT_EQ(calls[0].value("UserDisplayName").toString(), "Zoe Ng 23");

    page->rowEntered(int(row));
    ZRHoverCard* card = page->cardHost().card();
    ASSERT_NE(card, nullptr);
    QStringList numbers;
    for (ZRHyperlinkLabel* link : card->findChildren<ZRHyperlinkLabel*>())
        numbers << link->stringValue();
    EXPECT_TRUE(numbers.contains(firstNumber(23)) && numbers.contains(secondNumber(23)))
        << numbers.join(", ").toStdString();
    // The card's record opens in the editor with the contact's fields.
    const ZRContactProfileDataEntity record =
        ZRContactDataSource::getProfileDetailInfoWithRecord(page->contactAt(int(row)), false);
    ZRContactEditor* editor = page->presentEditContactInterface(record);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->form()->componetData(), (QStringList{"Zoe Ng 23", firstNumber(23), secondNumber(23)}));
    page->cardHost().dismiss();
}

// A contact row is read from the store: a contact added, changed or deleted
// shows on both pages as the store has it once the list is read again, the
// dial list with the number the key found (a second number found is the
// row's number), and a row calls the number it shows.
TEST_F(StoreSearch, RowsFollowTheStoreThroughAddEditAndDelete)
{
    const auto search = [this](const char* text) {
        page->setSearchText(QString::fromUtf8(text));
        settle();
    };
    ZRDialController::dialPadText().clear();
    ZRDialController dial;
    dial.view()->resize(360, 720);
    dial.view()->show();
    dial.viewWillAppear();
    const auto dialed = [&dial](const char* text) {
        dial.dialBoard()->inputTextField()->clear();
        QTest::keyClicks(dial.dialBoard()->inputTextField(), QString::fromUtf8(text));
        EXPECT_TRUE(QT_PUMP_UNTIL(!dial.searchPending()));
        QStringList rows;
        for (const ZRCallDataEntity& row : dial.dataArray())
            rows << row.name.text + QLatin1Char('/') + row.number.text;
        return rows;
    };
    ZRCallListView* list = page->listView();
    ASSERT_TRUE(ZRContactDataSource::saveContactDetailInfo({"Quinn Added", "5550001", "5550002"}).ok);
    search("quinn");
    ASSERT_EQ(shownNames(), QStringList{"Quinn Added"});
    EXPECT_EQ(list->subtitleOf(page->dataArray()[0]).text, "2 Numbers");
    EXPECT_EQ(dialed("5550002"), QStringList{"Quinn Added/5550002"});
    EXPECT_EQ(dialed("quinn"), (QStringList{"Quinn Added/5550001", "Quinn Added/5550002"}));
    const QModelIndex first = list->model()->index(0, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    ASSERT_TRUE(QT_PUMP_UNTIL(calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), page->dataArray()[0].number.text);
    EXPECT_EQ(calls[0].value("UserDisplayName").toString(), "Quinn Added");

    const ZRContactProfileDataEntity added =
        ZRContactDataSource::getProfileDetailInfoWithRecord(page->contactAt(0), false);
    EXPECT_EQ(added.arrayNumbers, (QStringList{"5550001", "5550002"}));
    ASSERT_TRUE(ZRContactDataSource::updateContactDetailInfo({"Quinn Changed", "5550002"}, added.context).ok);
    search("quinn");
    ASSERT_EQ(shownNames(), QStringList{"Quinn Changed"});
    EXPECT_EQ(list->subtitleOf(page->dataArray()[0]).text, "5550002");
    EXPECT_EQ(dialed("5550002"), QStringList{"Quinn Changed/5550002"});
    EXPECT_EQ(dialed("5550001"), QStringList{});

    ASSERT_TRUE(ZRContactDataSource::deleteContactWithDetailInfo(
                    ZRContactDataSource::getProfileDetailInfoWithRecord(page->contactAt(0), false))
                    .ok);
    search("quinn");
    EXPECT_TRUE(page->dataArray().isEmpty());
    EXPECT_EQ(dialed("quinn"), QStringList{});
    search("");
    EXPECT_EQ(page->dataArray().size(), kContacts);
}

// The rows shown are drawn, and drawn again, without asking the store (a
// search running holds it, and the window would wait): the first screenful
// is read before the list shows it. Rows scrolled to are read then, each
// the contact the search found at its place.
TEST_F(StoreSearch, RowsShownAreDrawnWithoutWaitingForTheStore)
{
    ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const ZRPhoneBookSource saved = book;
    const std::thread::id window = std::this_thread::get_id();
    std::atomic<int> readByWindow{0};
    book.toContactData = [&readByWindow, window, inner = saved.toContactData](const auto& hit) {
        if (std::this_thread::get_id() == window)
            ++readByWindow;
        return inner(hit);
    };
    QTest::keyClicks(field(), QStringLiteral("13"));
    settle();
    ZRCallListView* list = page->listView();
    ASSERT_EQ(page->dataArray().size(), kContacts);
    for (int i = 0; i < 3; ++i)
        list->viewport()->grab();
    EXPECT_EQ(readByWindow.load(), 0);
    // Nor does a letter typed into the long list walk the store for it.
    list->setFocus();
    QTest::keyClicks(list, QStringLiteral("w"));
    EXPECT_EQ(readByWindow.load(), 0);

    // The same search asked of the store on this thread (its rows read only
    // where they are compared).
    const ZRRowList expected = ZRContactDataSource::contactRowsWithKey(QStringLiteral("13"), false,
                                                                       ZRContactDataSource::poundFirst());
    ASSERT_EQ(expected.size(), kContacts);
    const int far = 12000;
    list->scrollTo(list->model()->index(far, 0), QAbstractItemView::PositionAtTop);
    list->viewport()->grab();
    EXPECT_GT(readByWindow.load(), 0);
    for (int row : {0, 1, far, far + 1, int(kContacts) - 1})
    {
        SCOPED_TRACE(row);
        const QString name = expected[row].name.text;
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(list->model()->data(list->model()->index(row, 0), Qt::AccessibleTextRole).toString(), name);
        EXPECT_EQ(page->dataArray()[row].name.text, name);
    }
    book = saved;
}

// Keyboard: Down and Up move the current row through the rows read from
// the store, and a screen reader reads the current row's name.
TEST_F(StoreSearch, TheKeyboardWalksTheRowsReadFromTheStore)
{
    QTest::keyClicks(field(), QStringLiteral("zoe ng 2"));
    settle();
    const QStringList expected = namesFor(QStringLiteral("zoe ng 2"));
    ZRCallListView* list = page->listView();
    ASSERT_GE(expected.size(), 3);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    for (const auto& [key, row] :
         {std::pair{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, -1}})
    {
        QTest::keyClick(list, key);
        const int want = row < 0 ? int(expected.size()) - 1 : row;
        ASSERT_EQ(list->currentIndex().row(), want);
        EXPECT_EQ(list->currentIndex().data(Qt::AccessibleTextRole).toString(), expected[want]);
        EXPECT_EQ(page->dataArray()[want].name.text, expected[want]);
    }
}

// The dial list keeps where its rows are, not their texts, and a search
// cleared leaves none of its rows behind.
TEST_F(StoreSearch, TheDialListHoldsPlacesAndGivesThemBackWhenCleared)
{
    ZRDialController::dialPadText().clear();
    ZRDialController dial;
    dial.view()->resize(360, 720);
    dial.view()->show();
    dial.viewWillAppear();
    ASSERT_TRUE(QT_PUMP_UNTIL(!dial.searchPending()));
    QLineEdit* number = dial.dialBoard()->inputTextField();
    QTest::keyClicks(number, QStringLiteral("13"));
    ASSERT_TRUE(QT_PUMP_UNTIL(!dial.searchPending()));
    const ZRRowList& rows = dial.dataArray();
    // A row a number that holds the key: every first number starts with 13.
    const auto hits = ZRPhoneBookSource::shared().searchContactList("13");
    ASSERT_TRUE(hits);
    ASSERT_GE(hits->size(), size_t(kContacts));
    ASSERT_EQ(rows.size(), qsizetype(hits->size()));
    EXPECT_LE(rows.bytesHeld(), size_t(rows.size()) * 48) << "a row holds more than its place";
    for (qsizetype row : {qsizetype(0), rows.size() / 2, rows.size() - 1})
    {
        const ZRCallDataEntity entity = rows[row];
        EXPECT_FALSE(entity.name.text.isEmpty());
        EXPECT_TRUE(entity.number.text.contains("13")) << entity.number.text.toStdString();
        EXPECT_EQ(entity.number.matchStart, entity.number.text.indexOf("13"));
    }
    QTest::keyClick(number, Qt::Key_Backspace);
    QTest::keyClick(number, Qt::Key_Backspace);
    ASSERT_TRUE(QT_PUMP_UNTIL(!dial.searchPending()));
    EXPECT_TRUE(dial.dataArray().isEmpty());
    EXPECT_EQ(dial.dataArray().bytesHeld(), 0u);
}

// The core's readiness as the start-up reports it: the store is read above.
bool isInitSucess()
{
    return true;
}
