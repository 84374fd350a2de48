// Scripted flows of the dial page against the phone book double: caption,
// search, click on a hit, call button, pad keys, restore after a page switch.
#include <gtest/gtest.h>

#include <QTest>

#include "AppLanguageManager.h"
#include "ViewHelpers.h"
#include "ZRAccountChooseView.h"
#include "ZRButton.h"
#include "ZRCallRequest.h"
#include "ZRDialController.h"
#include "dial_page_driver.h"
#include "phone_book_double.h"
#include "qt_pump.h"
#include "ui/notification_center.h"

namespace
{
struct CallSink
{
    QList<QVariantMap> requests;
    QObject owner;
    CallSink()
    {
        ui::NotificationCenter::defaultCenter().addObserver(
            "OutCallNotification", &owner, [this](const ui::Notification& n) { requests << n.userInfo; });
    }
};

struct PageFixture : ::testing::Test, DialPageDriver
{
    PhoneBookDouble book;
    CallSink sink;
    void SetUp() override
    {
        ZRDialController::dialPadText().clear();
        book.logs = {{"", "6001", 4, false, 100}};
        book.contacts = {{"Zoe", "", {"1234"}}, {"amy", "", {"5123"}}};
        open();
    }
    void TearDown() override
    {
        page.reset(); // before the phone book it searches
        ZRDialController::dialPadText().clear();
    }
};
} // namespace

TEST_F(PageFixture, CaptionFollowsTheKey)
{
    EXPECT_EQ(page->headLabel()->text(), "Recent Calls");
    EXPECT_EQ(page->dataArray().size(), 1);
    type("12");
    EXPECT_EQ(page->headLabel()->text(), "2 Search Results");
    page->dialBoard()->inputBackBtn()->click();
    page->dialBoard()->inputBackBtn()->click();
    settle();
    EXPECT_EQ(page->headLabel()->text(), "Recent Calls");
}

// A language chosen while the page is shown reaches its caption and what a
// screen reader says of the list, before and during a search.
TEST_F(PageFixture, CaptionFollowsALanguageSwitchWhileShown)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* typed;
        const char* caption;
        const char* description;
    } rows[] = {
        {"zh-Hans", "", "最近通话", "1 条通话记录"},
        {"en", "", "Recent Calls", "1 Call Record"},
        {"zh-Hans", "12", "2 条搜索结果", "2 条搜索结果"},
        {"en", "12", "2 Search Results", "2 Search Results"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.code) + " after \"" + row.typed + "\"");
        if (*row.typed && page->dialBoard()->inputText().isEmpty())
            type(row.typed);
        AppLanguageManager::changeLanguage(QString::fromLatin1(row.code));
        // The change reaches the page through the notification centre's queue.
        EXPECT_TRUE(QT_PUMP_UNTIL(page->headLabel()->text() == QString::fromUtf8(row.caption)))
            << page->headLabel()->text().toStdString();
        EXPECT_EQ(page->listView()->accessibleDescription().toStdString(), row.description);
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST_F(PageFixture, ClickOnHitCallsItsNumberWithNameAndNoDialType)
{
    type("12");
    ASSERT_EQ(page->dataArray().size(), 2);
    EXPECT_EQ(page->dataArray()[0].name.text, "amy");
    page->rowClicked(0);
    ASSERT_TRUE(QT_PUMP_UNTIL(sink.requests.size() == 1));
    EXPECT_EQ(sink.requests[0].value("CallNumberText").toString(), "5123");
    EXPECT_EQ(sink.requests[0].value("UserDisplayName").toString(), "amy");
    EXPECT_FALSE(sink.requests[0].contains("DialType"));
}

TEST_F(PageFixture, CallButtonTrimsAndSendsDialType)
{
    page->dialBoard()->callBtn()->click();
    type(" 77 ");
    page->dialBoard()->callBtn()->click();
    ASSERT_TRUE(QT_PUMP_UNTIL(sink.requests.size() == 1));
    EXPECT_EQ(sink.requests[0].value("CallNumberText").toString(), "77");
    EXPECT_EQ(sink.requests[0].value("DialType").toInt(), 0);
}

// With the cloud and a SIP account registered the board shows the dial-type
// chooser; each of its entries places its own kind of call: "Auto" 0,
// "Cloud" 1, "SIP/H.323" 2.
TEST_F(PageFixture, EachDialTypeEntryPlacesItsOwnKindOfCall)
{
    book.cloudRegistered = true;
    book.sipRegistered = true;
    open();
    ASSERT_TRUE(page->dialBoard()->chooserShown());
    ZRAccountChooseView* chooser = page->dialBoard()->accountChooseView();
    ZRDropDownListView* list = chooser->dropDownListView();
    const struct
    {
        const char* entry;
        int dialType;
    } rows[] = {{"Cloud", 1}, {"SIP/H.323", 2}, {"Auto", 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.entry);
        const int index = int(list->dataArray().indexOf(QString::fromLatin1(row.entry)));
        ASSERT_GE(index, 0) << "the list offers the entry";
        chooser->toggleDropDown();
        ASSERT_TRUE(QT_PUMP_UNTIL(viewHelpers::viewAlpha(list) == 1.0)); // faded in
        list->chooseRow(list->componetViews()[index]);
        ASSERT_EQ(chooser->title(), row.entry);
        pumpPending(); // the closing reopens the number field
        sink.requests.clear();
        page->dialBoard()->inputTextField()->clear();
        type("321");
        page->dialBoard()->callBtn()->click();
        ASSERT_TRUE(QT_PUMP_UNTIL(sink.requests.size() == 1));
        EXPECT_EQ(sink.requests[0].value("CallNumberText").toString(), "321");
        EXPECT_EQ(sink.requests[0].value("DialType").toInt(), row.dialType);
    }
}

TEST_F(PageFixture, RowWithEmptyNumberPlacesNoCall)
{
    book.logs = {{"ghost", "", 1, false, 5}};
    page->dialBoardDidInputTextChange(page->dialBoard(), QString());
    settle();
    ASSERT_EQ(page->dataArray().size(), 1);
    page->rowClicked(0);
    page->dialBoard()->callBtn()->click(); // empty field
    pumpPending();
    EXPECT_TRUE(sink.requests.isEmpty());
}

TEST_F(PageFixture, SwitchingAwayAndBackRestoresTheNumber)
{
    type("51");
    page->viewWillDisappear();
    open();
    EXPECT_EQ(page->dialBoard()->inputTextField()->text(), "51");
    EXPECT_TRUE(page->dialBoard()->inputBackBtn()->isVisibleTo(page->view()));
    EXPECT_EQ(page->headLabel()->text(), "1 Search Results");
}

TEST(FallbackCallPlacer, PlacesOnlyWhenNobodyElseObserves)
{
    PhoneBookDouble book;
    installFallbackCallPlacer();
    postOutCall(nullptr, "6001", QString(), 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(book.placed.size() == 1));
    EXPECT_EQ(book.placed[0].url, "6001");
    EXPECT_EQ(book.placed[0].dialType, 2);
    {
        CallSink inCall; // an in-call controller now answers the request
        postOutCall(nullptr, "6002");
        ASSERT_TRUE(QT_PUMP_UNTIL(inCall.requests.size() == 1));
    }
    EXPECT_EQ(book.placed.size(), 1u);
}

// A picture of the page with search hits for a person to look at, saved
// only when GRAB_DIR names a folder.
TEST_F(PageFixture, PictureOfThePageWithHits)
{
    book.logs.push_back({"Bob Ng", "1200", 1, true, 50});
    type("12");
    page->view()->resize(360, 720);
    pumpPending();
    const QImage picture = page->view()->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(page->dataArray().size(), 3);
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(picture.save(qEnvironmentVariable("GRAB_DIR") + QStringLiteral("/dial-page.png")));
    }
}

// The chooser open over the page reads in the chosen language, its accessible
// names too; with GRAB_DIR set, a picture of the page in each language.
TEST_F(PageFixture, OpenChooserInEitherLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    book.cloudRegistered = true;
    book.sipRegistered = true;
    open();
    ZRAccountChooseView* chooser = page->dialBoard()->accountChooseView();
    chooser->toggleDropDown();
    ZRDropDownListView* list = chooser->dropDownListView();
    ASSERT_TRUE(QT_PUMP_UNTIL(viewHelpers::viewAlpha(list) == 1.0));
    const struct
    {
        const char* code;
        const char* bar;
        const char* cloud;
    } languages[] = {{"zh-Hans", "拨号方式", "云服务"}, {"en", "Dial Type", "Cloud"}};
    QImage previous;
    for (const auto& lang : languages)
    {
        SCOPED_TRACE(lang.code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        // The change reaches the page through the notification centre's
        // queue: waited for, not assumed within a few event rounds.
        EXPECT_TRUE(
            QT_PUMP_UNTIL(chooser->accessibleName() == QString::fromUtf8(lang.bar) &&
                          list->componetViews()[1]->accessibleName() == QString::fromUtf8(lang.cloud)));
        pumpPending();
        EXPECT_EQ(chooser->accessibleName(), QString::fromUtf8(lang.bar));
        EXPECT_EQ(list->componetViews()[1]->accessibleName(), QString::fromUtf8(lang.cloud));
        EXPECT_EQ(chooser->title(), "Auto") << "the dial type stays the English key";
        const QImage picture = page->view()->grab().toImage();
        const QRect rows = list->geometry().translated(list->parentWidget()->mapTo(page->view(), QPoint()));
        EXPECT_NE(picture.copy(rows), previous.isNull() ? QImage() : previous.copy(rows)) << "rows redrawn";
        previous = picture;
        if (qEnvironmentVariableIsSet("GRAB_DIR"))
        {
            EXPECT_TRUE(picture.save(qEnvironmentVariable("GRAB_DIR") + "/" + QString::fromLatin1(lang.code) +
                                     "-dial-type-chooser.png"));
        }
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}
