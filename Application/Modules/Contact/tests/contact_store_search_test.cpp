// The contacts page over the real phone book store of many contacts (Chinese
// and Latin names) and the real pinyin table, its search running off the
// main thread: keys typed faster than a search ends show only the last
// text's rows, the count is the store's number of hits, and a row found
// this way still calls its contact and opens its card.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTest>

#include "ChineseToMandarinLatin.h"
#include "ZRContactController.h"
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

// The core's readiness as the start-up reports it: the store is read above.
bool isInitSucess()
{
    return true;
}
