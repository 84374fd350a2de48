// The call log page against the phone book double: rows, the badge reset
// after a missed call, calls from rows, the card's delete and add verbs on
// the record it shows, and call lengths.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ZRCallLogController.h"
#include "ZRDialController.h"
#include "ZRDialDataSource.h"
#include "phone_book_double.h"
#include "qt_pump.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
struct LogFixture : ::testing::Test
{
    QTemporaryDir dir;
    PhoneBookDouble book;
    QWidget window;
    std::unique_ptr<ZRCallLogController> page;
    int badge = -1;
    void SetUp() override
    {
        ui::UserDefaults::setStandardPath(dir.filePath("defaults.ini"));
        ZRCallLogController::badgeSetter() = [this](int v) { badge = v; };
        book.logs = {{"", "6001", 4, false, 100},
                     {"Bob", "6002", 1, true, 300, 45},
                     {"ghost", "", 2, false, 200},
                     {"odd", "6003", 2, false, 50, 0, 9}};
        window.resize(900, 700);
        page = std::make_unique<ZRCallLogController>();
        page->view()->setParent(&window);
        page->view()->setGeometry(0, 0, 360, 700);
        window.show();
    }
    void TearDown() override
    {
        page.reset();
        ZRCallLogController::badgeSetter() = nullptr;
    }
};
} // namespace

TEST_F(LogFixture, RowsNewestFirstWithoutNumberlessEntries)
{
    page->viewWillAppear();
    ASSERT_EQ(page->dataArray().size(), 3);
    EXPECT_EQ(page->dataArray()[0].number.text, "6002");
    EXPECT_EQ(page->dataArray()[0].type, kRecordCloudOutgoing);
    EXPECT_EQ(page->dataArray()[1].type, kRecordMissed);
    EXPECT_EQ(page->dataArray()[2].type, kRecordUnknown) << "an account call of unknown protocol";
    EXPECT_EQ(page->headLabel()->text(), "3 Call Records");
}

TEST_F(LogFixture, ShowingAfterAMissedCallResetsBadgeCounterAndDefault)
{
    // A missed call came in while the page was elsewhere.
    book.missResets = 0;
    badge = 1;
    ui::UserDefaults::standard().setValue("MissCall", 3);
    page->viewWillAppear();
    EXPECT_EQ(badge, 0);
    EXPECT_EQ(book.missResets, 1);
    EXPECT_EQ(ui::UserDefaults::standard().integer("MissCall", -1), 0);
    badge = 2;
    page->viewWillDisappear();
    EXPECT_EQ(badge, 0);
    EXPECT_EQ(book.missResets, 2);
}

TEST_F(LogFixture, ClickCallsTheRowsNumber)
{
    QList<QVariantMap> calls;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver("OutCallNotification", &owner,
                                                        [&](const ui::Notification& n) { calls << n.userInfo; });
    page->viewWillAppear();
    page->rowClicked(0);
    ASSERT_TRUE(QT_PUMP_UNTIL(calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), "6002");
    EXPECT_EQ(calls[0].value("UserDisplayName").toString(), "Bob");
}

TEST_F(LogFixture, CardVerbsActOnTheRowItShows)
{
    page->viewWillAppear();
    const ZRCallDataEntity shown = page->dataArray()[1]; // 6001
    EXPECT_TRUE(page->deleteCallLog(shown));
    EXPECT_EQ(book.deletedLogs, std::vector<std::string>{"6001"});
    EXPECT_EQ(page->headLabel()->text(), "2 Call Records");

    ZRContactEditor* editor = page->presentAddContactInterface(page->dataArray()[0]);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->form()->field(1)->text(), "6002");
    editor->form()->field(0)->setText("Bob");
    editor->form()->field(1)->setText(QString::fromUtf8("6002\u30021"));
    editor->form()->saveBtn()->click();
    ASSERT_FALSE(book.contacts.empty());
    EXPECT_EQ(book.contacts.back().numbers, std::vector<std::string>{"6002.1"});
}

TEST(CallLength, NegativeShowsAsZeroTable)
{
    const struct
    {
        int seconds;
        const char* text;
    } cases[] = {{-5, "00:00:00"}, {0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(zrDurationText(c.seconds), c.text);
    }
}

// An outgoing call that never connected has an arrow of its own, red, where
// a completed one's is green.
TEST_F(LogFixture, AnOutgoingCallThatNeverConnectedIsNotDrawnAsACompletedOne)
{
    book.logs = {{"Ann", "7001", 1, false, 300, 42, 2}, {"Cid", "7002", 1, false, 200, 0, 2}};
    page->viewWillAppear();
    pumpPending();
    ASSERT_EQ(page->dataArray().size(), 2);
    EXPECT_EQ(page->dataArray()[0].type, kRecordOutgoing);
    EXPECT_EQ(page->dataArray()[1].type, kRecordOutgoingFailed);
    ZRCallListView* list = page->listView();
    const QImage picture = list->viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(row);
        const QRect r = list->visualRect(list->model()->index(row, 0));
        int red = 0, green = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left() + 16; x < r.left() + 40; ++x)
            {
                const QColor c = picture.pixelColor(x, y);
                red += c.red() > 170 && c.green() < 120 && c.blue() < 120;
                green += c.green() > c.red() + 50 && c.green() > c.blue();
            }
        EXPECT_EQ(red > 5, row == 1) << red << " red";
        EXPECT_EQ(green > 5, row == 0) << green << " green";
    }
}

TEST_F(LogFixture, PictureOfThePage)
{
    page->viewWillAppear();
    pumpPending();
    const QImage picture = page->view()->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(picture.save(qEnvironmentVariable("GRAB_DIR") + QStringLiteral("/call-log-page.png")));
    }
}
