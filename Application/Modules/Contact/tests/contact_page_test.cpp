// Scripted flows of the contacts page against the phone book double: search,
// call from a row, add, edit and delete with each refusal, restart keeps what
// was stored (the double is the store).
#include <gtest/gtest.h>

#include "ZRHyperlinkLabel.h"

#include <QTest>

#include "AppLanguageManager.h"
#include "ZRContactController.h"
#include "phone_book_double.h"
#include "qt_pump.h"
#include "ui/notification_center.h"

namespace
{
struct PageFixture : ::testing::Test
{
    PhoneBookDouble book;
    QWidget window;
    std::unique_ptr<ZRContactController> page;
    QList<QVariantMap> calls;
    QObject owner;
    void SetUp() override
    {
        book.contacts = {{"Zoe", "", {"1234"}}, {"amy", "", {"5123", "777"}}};
        window.resize(900, 700);
        page = std::make_unique<ZRContactController>();
        page->view()->setParent(&window);
        page->view()->setGeometry(0, 0, 360, 700);
        window.show();
        page->viewWillAppear();
        settle();
        ui::NotificationCenter::defaultCenter().addObserver("OutCallNotification", &owner,
                                                            [this](const ui::Notification& n) { calls << n.userInfo; });
    }
    void TearDown() override { page.reset(); }
    // The search runs off the main thread: waits until its rows are shown.
    void settle() { ASSERT_TRUE(QT_PUMP_UNTIL(!page->searchPending())); }
    void search(const QString& text)
    {
        page->setSearchText(text);
        settle();
    }
    QString subtitle(int row) const
    {
        return page->listView()->subtitleOf(page->listView()->listModel()->rows()[row]).text;
    }
    ZRContactEditor* editor() const { return window.findChild<ZRContactEditor*>(); }
};
} // namespace

TEST_F(PageFixture, ListsSearchesAndCalls)
{
    EXPECT_EQ(page->resultLabel()->text(), "2 Contacts");
    EXPECT_EQ(subtitle(0), "2 Numbers");
    search("zo");
    EXPECT_EQ(page->resultLabel()->text(), "1 Results");
    page->rowClicked(0);
    ASSERT_TRUE(QT_PUMP_UNTIL(calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), "1234");
    EXPECT_EQ(calls[0].value("UserDisplayName").toString(), "Zoe");
}

// The count above the list and a row with several numbers read in the
// chosen language. With GRAB_DIR set, a picture of the page in each.
TEST_F(PageFixture, CountsAndSeveralNumbersInEitherLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* count;
        const char* numbers;
        const char* results;
    } languages[] = {{"zh-Hans", "2 个联系人", "2 个号码", "1 个结果"},
                     {"en", "2 Contacts", "2 Numbers", "1 Result"}};
    for (const auto& lang : languages)
    {
        SCOPED_TRACE(lang.code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        search(QString());
        EXPECT_EQ(page->resultLabel()->text(), QString::fromUtf8(lang.count));
        EXPECT_EQ(subtitle(0), QString::fromUtf8(lang.numbers));
        pumpPending();
        if (qEnvironmentVariableIsSet("GRAB_DIR"))
        {
            EXPECT_TRUE(page->view()->grab().save(qEnvironmentVariable("GRAB_DIR") + "/" +
                                                  QString::fromLatin1(lang.code) + "-contact-rows.png"));
        }
        search(QStringLiteral("zo"));
        EXPECT_EQ(page->resultLabel()->text(), QString::fromUtf8(lang.results));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST_F(PageFixture, AddShowsEachRefusalThenStores)
{
    book.maxContacts = 3;
    ZRContactEditor* e = page->presentBuildContactInterface();
    ASSERT_NE(e, nullptr);
    e->form()->field(0)->setText("  Zoe ");
    e->form()->field(1)->setText("9");
    e->form()->saveBtn()->click();
    EXPECT_EQ(e->form()->prompt(0)->text(), "Contact Existed!");
    e->form()->field(0)->setText(" Bea ");
    e->form()->field(1)->setText(" 42 ");
    e->form()->saveBtn()->click();
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(book.contacts.back().name, "Bea");
    EXPECT_EQ(book.contacts.back().numbers, std::vector<std::string>{"42"});
    settle();
    EXPECT_EQ(page->resultLabel()->text(), "3 Contacts");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ZRContactEditor* again = page->presentBuildContactInterface();
    again->form()->field(0)->setText("Cy");
    again->form()->field(1)->setText("1");
    again->form()->saveBtn()->click();
    EXPECT_EQ(again->form()->prompt(0)->text(), "Contacts Full!") << "its own text, not the older one";
}

TEST_F(PageFixture, EditAndDeleteActOnTheCardsRecord)
{
    ASSERT_EQ(page->contactAt(0).name.text, "amy");
    const ZRContactProfileDataEntity amy =
        ZRContactDataSource::getProfileDetailInfoWithRecord(page->contactAt(0), false);
    ZRContactEditor* e = page->presentEditContactInterface(amy);
    EXPECT_EQ(e->form()->componetData(), (QStringList{"amy", "5123", "777"}));
    e->form()->field(0)->setText("Zoe");
    e->form()->saveBtn()->click();
    EXPECT_EQ(e->form()->prompt(0)->text(), "Contact Existed!");
    e->form()->field(0)->setText("Amelia");
    e->form()->saveBtn()->click();
    EXPECT_EQ(book.contacts[1].name, "Amelia");
    settle();

    const auto zoe = ZRContactDataSource::getProfileDetailInfoWithRecord(page->contactAt(1), false);
    ASSERT_EQ(zoe.name, "Zoe");
    book.deleteRefused = true;
    EXPECT_FALSE(page->handleAlertViewDeleteBtnAction(zoe));
    EXPECT_EQ(page->messageLabel()->text(), "Operation Failed!");
    book.deleteRefused = false;
    settle();
    EXPECT_TRUE(page->handleAlertViewDeleteBtnAction(zoe));
    settle();
    ASSERT_EQ(book.contacts.size(), 1u);
    EXPECT_EQ(book.contacts[0].name, "Amelia");
    EXPECT_TRUE(page->messageLabel()->isHidden());
}

TEST_F(PageFixture, CardShowsNumbersAndCallsThem)
{
    page->listView()->resize(360, 500);
    pumpPending();
    page->rowEntered(0);
    ZRHoverCard* card = page->cardHost().card();
    ASSERT_NE(card, nullptr);
    ZRHyperlinkLabel* number = nullptr;
    for (ZRHyperlinkLabel* link : card->findChildren<ZRHyperlinkLabel*>())
        if (link->stringValue() == "777")
            number = link;
    ASSERT_NE(number, nullptr);
    ASSERT_FALSE(number->hyperlinkInfos().empty());
    QTest::mouseClick(number, Qt::LeftButton, {}, number->hyperlinkInfos().front().rect.center().toPoint());
    ASSERT_TRUE(QT_PUMP_UNTIL(calls.size() == 1));
    EXPECT_EQ(calls[0].value("CallNumberText").toString(), "777");
    EXPECT_EQ(page->cardHost().card(), nullptr);
}

// Pictures of the page and of the editor for a person to look at, saved only
// when GRAB_DIR names a folder.
TEST_F(PageFixture, PicturesOfThePageAndTheEditor)
{
    const bool keep = qEnvironmentVariableIsSet("GRAB_DIR");
    const QString dir = qEnvironmentVariable("GRAB_DIR");
    search("a");
    pumpPending();
    const QImage pagePicture = page->view()->grab().toImage();
    ASSERT_FALSE(pagePicture.isNull());
    if (keep)
    {
        EXPECT_TRUE(pagePicture.save(dir + QStringLiteral("/contacts-page.png")));
    }
    ZRContactEditor* e = page->presentBuildContactInterface();
    e->form()->field(0)->setText("Zoe");
    e->form()->field(1)->setText("1234");
    e->form()->saveBtn()->click();
    settle();
    pumpPending();
    const QImage editorPicture = window.grab().toImage();
    ASSERT_FALSE(editorPicture.isNull());
    if (keep)
    {
        EXPECT_TRUE(editorPicture.save(dir + QStringLiteral("/contact-editor.png")));
    }
}
