// The cloud page against a core double: the panel shown for each status
// broadcast (a table), login failures with their reason, PIN and account
// input rules, remembered numbers with masked passwords, the switch.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "AppLanguageManager.h"
#include "CoreBridge.h"
#include "ZRActivityHUD.h"
#include "ZRCloudController.h"
#include "test_table.h"

namespace
{
struct FakeCloud
{
    int status = 0;
    std::optional<std::string> lastError;
    std::vector<std::string> calls;
    std::map<std::string, std::string> remembered; // number → stored password
    std::vector<std::string> order;
    std::map<std::string, std::string> ini;

    FakeCloud()
    {
        CoreBridge& b = CoreBridge::shared();
        b = CoreBridge();
        b.getCurrentStatus = [this] { return status; };
        b.getLastErrorMsg = [this] { return lastError; };
        b.asyncLoginByPinCode = [this](const char* pin) { return calls.push_back(std::string("pin:") + pin), true; };
        b.asyncLoginByNumber = [this](const char* n, const char* p, bool r) {
            calls.push_back(std::string("number:") + n + ":" + p + (r ? ":remember" : ":forget"));
            return true;
        };
        b.cancelLogin = [this] { calls.push_back("cancel"); };
        b.getCurrentNumber = [] { return std::optional<std::string>("800123456"); };
        b.getNumberList = [this] {
            return order.empty() ? CoreBridge::NameList() : CoreBridge::NameList(order);
        };
        b.getPasswordByNumber = [this](const char* n) {
            auto it = remembered.find(n);
            return std::optional<std::string>(it != remembered.end() && !it->second.empty() ? "********" : "");
        };
        b.getStringConfig = [this](const char* f, const char* s, const char* k, const char* d) {
            auto it = ini.find(std::string(f) + "/" + s + "/" + k);
            return it != ini.end() ? it->second : std::string(d ? d : "");
        };
        b.setStringConfig = [this](const char* f, const char* s, const char* k, const char* v) {
            ini[std::string(f) + "/" + s + "/" + k] = v;
            return true;
        };
    }
    ~FakeCloud() { CoreBridge::shared() = CoreBridge(); }
};

enum class Shown
{
    off,
    pinPanel,
    loggingIn,
    loggedIn,
};

Shown shown(ZRCloudController& page)
{
    if (page.loginingView() && page.loginingView()->isVisible())
        return Shown::loggingIn;
    if (page.loggedView() && page.loggedView()->isVisible())
        return Shown::loggedIn;
    if (page.cloudStateView()->isVisible())
        return Shown::pinPanel;
    return Shown::off;
}

QVariantMap statusNote()
{
    return {{"CloudAccountChangeType", "CloudAccountStatus"}};
}
} // namespace

TEST(CloudPage, PanelFollowsTheStatusBroadcasts)
{
    FakeCloud core;
    ZRCloudController page;
    page.view()->show();
    EXPECT_EQ(shown(page), Shown::pinPanel);
    const struct
    {
        int status;
        const char* type;
        Shown expected;
    } rows[] = {
        {1, "CloudAccountStatus", Shown::loggingIn},
        {1, "CloudAccountStatus", Shown::loggingIn}, // stays, not made again
        {2, "CloudAccountStatus", Shown::loggedIn},
        {4, "CloudAccountStatus", Shown::pinPanel}, // network lost
        {1, "CloudAccountStatus", Shown::loggingIn},
        {0, "CloudAccountLoginFail", Shown::pinPanel},
        {2, "CloudAccountAdd", Shown::pinPanel}, // other types are ignored
        {2, "", Shown::pinPanel},
        {3, "CloudAccountStatus", Shown::pinPanel}, // cloud off
    };
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        core.status = row.status;
        page.cloudAccountChangeNotify({{"CloudAccountChangeType", row.type}});
        EXPECT_EQ(shown(page), row.expected);
    }
    // While logging in, the panel spins.
    core.status = 1;
    page.cloudAccountChangeNotify(statusNote());
    ASSERT_TRUE(page.loginingView());
    EXPECT_TRUE(page.loginingView()->activity()->isAnimating());
    EXPECT_TRUE(page.loginingView()->activity()->isVisible());
    // The logged-in panel shows the number; Logout and Cancel end the login in the core.
    core.status = 2;
    page.cloudAccountChangeNotify(statusNote());
    EXPECT_EQ(page.loggedView()->numberLabel()->text(), "800123456");
    QTest::mouseClick(page.loggedView()->logoutButton(), Qt::LeftButton);
    core.status = 1;
    page.cloudAccountChangeNotify(statusNote());
    QTest::mouseClick(page.loginingView()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"cancel", "cancel"}));
}

TEST(CloudPage, FailureShowsTheReasonAsPlainText)
{
    FakeCloud core;
    ZRCloudController page;
    page.view()->show();
    core.status = 1;
    page.cloudAccountChangeNotify(statusNote());
    core.status = 0;
    core.lastError = "<b>PIN expired</b>";
    page.cloudAccountChangeNotify({{"CloudAccountChangeType", "CloudAccountLoginFail"}});
    QLabel* error = page.currentSelectView()->errorLabel();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "<b>PIN expired</b>");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    // The next edit hides it again.
    auto* pin = qobject_cast<ZRCloudPinCodeView*>(page.currentSelectView());
    ASSERT_NE(pin, nullptr);
    QTest::keyClicks(pin->codeField(), "1");
    EXPECT_FALSE(error->isVisible());
}

// The core's failure code of a request that went wrong is said as what
// happened, in the chosen language; the core's other reasons are looked up.
TEST(CloudPage, NetworkFailuresAreSaidInWordsInEitherLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* reason;
        const char* shown;
    } cases[] = {
        {"en", "Network Error(-1,17)",
         "The cloud server could not be reached. Check the network connection and the server address, then "
         "try "
         "again (error 17)"},
        {"en", "Network Error(503,0)", "The cloud server refused the request (HTTP 503)"},
        {"en", "Cloud is switched off. cannot log in.", "Cloud is switched off: you cannot log in."},
        {"zh-Hans", "Network Error(-1,11)",
         "无法连接云服务器。请检查网络连接和服务器地址，然后重试（错误 11）"},
        {"zh-Hans", "Network Error(401,0)", "云服务器拒绝了请求（HTTP 401）"},
        {"zh-Hans", "Password is empty.", "密码为空。"},
        // Not the core's pattern: shown as it came.
        {"zh-Hans", "Network Error(x)", "Network Error(x)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.code) + " " + c.reason);
        AppLanguageManager::changeLanguage(QString::fromLatin1(c.code));
        EXPECT_EQ(cloudLoginFailureText(QString::fromUtf8(c.reason)), QString::fromUtf8(c.shown));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST(CloudPage, PinTakesNineDigitsOnly)
{
    FakeCloud core;
    ZRCloudController page;
    page.view()->show();
    auto* pin = qobject_cast<ZRCloudPinCodeView*>(page.currentSelectView());
    ASSERT_NE(pin, nullptr);
    QTest::keyClicks(pin->codeField(), "12a34-5678");
    EXPECT_EQ(pin->codeField()->text(), "12345678");
    EXPECT_FALSE(pin->loginButton()->isEnabled());
    QTest::keyClicks(pin->codeField(), "9999");
    EXPECT_EQ(pin->codeField()->text(), "123456789");
    ASSERT_TRUE(pin->loginButton()->isEnabled());
    QTest::mouseClick(pin->loginButton(), Qt::LeftButton);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"pin:123456789"}));
}

TEST(CloudPage, AccountPanelOffersRememberedNumbersWithMaskedPasswords)
{
    FakeCloud core;
    core.order = {"800000001", "800000002"};
    core.remembered = {{"800000001", "pw1"}, {"800000002", ""}};
    ZRCloudController page;
    page.view()->show();
    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    auto* account = qobject_cast<ZRCloudAccountView*>(page.currentSelectView());
    ASSERT_NE(account, nullptr);
    // The number added last, its password as the core gives it (none stored here).
    EXPECT_EQ(account->accountField()->text(), "800000002");
    EXPECT_EQ(account->passwordField()->text(), "");
    EXPECT_EQ(account->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_NE(account->arrowButton(), nullptr);
    account->chooseNumber("800000001");
    EXPECT_EQ(account->passwordField()->text(), "********");
    ASSERT_TRUE(account->loginButton()->isEnabled());
    QTest::mouseClick(account->rememberPassword(), Qt::LeftButton);
    QTest::mouseClick(account->loginButton(), Qt::LeftButton);
    EXPECT_EQ(core.calls, (std::vector<std::string>{"number:800000001:********:forget"}));

    // Limits: 9 characters for the number, 32 for the password.
    account->accountField()->clear();
    QTest::keyClicks(account->accountField(), "1234567890123");
    EXPECT_EQ(account->accountField()->text(), "123456789");
    account->passwordField()->clear();
    EXPECT_FALSE(account->loginButton()->isEnabled());
    QTest::keyClicks(account->passwordField(), QString(40, 'x'));
    EXPECT_EQ(account->passwordField()->text().size(), 32);

    // Choosing the same type again keeps what was typed; the other type starts empty.
    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    EXPECT_EQ(page.currentSelectView(), account);
    QTest::mouseClick(page.pinButton(), Qt::LeftButton);
    EXPECT_NE(qobject_cast<ZRCloudPinCodeView*>(page.currentSelectView()), nullptr);
}

// PIN and account are a choice of two: assistive tools hear two radio
// buttons with one checked, and the arrow keys move the choice as a click does.
TEST(CloudPage, PinOrAccountIsAChoiceOfTwo)
{
    FakeCloud core;
    ZRCloudController page;
    page.view()->show();
    auto heard = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return std::make_pair(a->role(), bool(a->state().checked));
    };
    EXPECT_EQ(heard(page.pinButton()), std::make_pair(QAccessible::RadioButton, true));
    EXPECT_EQ(heard(page.accountButton()), std::make_pair(QAccessible::RadioButton, false));

    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    EXPECT_FALSE(page.pinButton()->isChecked()) << "choosing one unchecks the other";
    EXPECT_TRUE(page.accountButton()->isChecked());
    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    EXPECT_TRUE(page.accountButton()->isChecked()) << "a click on the chosen one keeps it";
    EXPECT_NE(qobject_cast<ZRCloudAccountView*>(page.currentSelectView()), nullptr);

    page.view()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.view()));
    page.accountButton()->setFocus();
    QTest::keyClick(page.accountButton(), Qt::Key_Left);
    EXPECT_TRUE(page.pinButton()->isChecked());
    EXPECT_FALSE(page.accountButton()->isChecked());
    EXPECT_NE(qobject_cast<ZRCloudPinCodeView*>(page.currentSelectView()), nullptr);
}

TEST(CloudPage, SwitchHidesTheLoginAreaAndIsStored)
{
    FakeCloud core;
    ZRCloudController page;
    page.view()->show();
    QTest::mouseClick(page.cloudSwitch(), Qt::LeftButton);
    EXPECT_EQ(shown(page), Shown::off);
    EXPECT_EQ(core.ini["system.ini/Cloud/enable"], "0");
    core.status = 2;
    page.cloudAccountChangeNotify(statusNote());
    EXPECT_EQ(shown(page), Shown::off); // nothing below a switched-off cloud
    QTest::mouseClick(page.cloudSwitch(), Qt::LeftButton);
    EXPECT_EQ(core.ini["system.ini/Cloud/enable"], "1");
    EXPECT_EQ(shown(page), Shown::pinPanel);

    // Opened with the setting off: nothing shown.
    core.ini["system.ini/Cloud/enable"] = "0";
    ZRCloudController closed;
    closed.view()->show();
    EXPECT_EQ(shown(closed), Shown::off);
}

// Two remembered numbers; deleting an account forgets its number and password.
static void rememberTwoNumbers(FakeCloud& core)
{
    core.order = {"800000001", "800000002"};
    core.remembered = {{"800000001", "pw1"}, {"800000002", ""}};
    CoreBridge::shared().deleteAccountByNumber = [&core](const char* number) {
        core.order.erase(std::remove(core.order.begin(), core.order.end(), std::string(number)),
                         core.order.end());
        core.remembered.erase(number);
        return true;
    };
}

// The account panel of the shown page, its arrow clicked to open the list of
// remembered numbers.
static ZRCloudAccountView* openAccountList(ZRCloudController& page)
{
    page.view()->show();
    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    auto* account = qobject_cast<ZRCloudAccountView*>(page.currentSelectView());
    if (account && account->arrowButton())
        QTest::mouseClick(account->arrowButton(), Qt::LeftButton);
    return account;
}

TEST(CloudPage, RememberedNumbersListChoosesAndRemoves)
{
    FakeCloud core;
    rememberTwoNumbers(core);
    ZRCloudController page;
    // The arrow opens and closes the list; choosing closes it and fills the fields.
    auto* account = openAccountList(page);
    ASSERT_NE(account, nullptr);
    ASSERT_NE(account->accountList(), nullptr);
    EXPECT_EQ(account->accountList()->numbers(), (QStringList{"800000001", "800000002"}));
    QTest::mouseClick(account->arrowButton(), Qt::LeftButton);
    EXPECT_EQ(account->accountList(), nullptr);
    QTest::mouseClick(account->arrowButton(), Qt::LeftButton);
    account->accountList()->selectNumber(0);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(account->accountList(), nullptr);
    EXPECT_EQ(account->accountField()->text(), "800000001");
    EXPECT_EQ(account->passwordField()->text(), "********");

    // Removing rows rebuilds the list; the last one gone takes the arrow with it.
    QTest::mouseClick(account->arrowButton(), Qt::LeftButton);
    account->accountList()->removeNumber(0);
    EXPECT_EQ(account->accountList()->numbers(), QStringList{"800000002"});
    account->accountList()->removeNumber(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(account->accountList(), nullptr);
    EXPECT_EQ(account->arrowButton(), nullptr);
    EXPECT_TRUE(core.order.empty());
}

// The remove button of a row and the arrow are clicked as a person would: the
// row whose click is being delivered, and the arrow whose click finds the list
// empty, go only once that click is over, so every receiver of the click
// (here a late one the test connects) still gets it.
TEST(CloudPage, ButtonsRemovedByTheirOwnClickGoAfterIt)
{
    FakeCloud core;
    rememberTwoNumbers(core);
    ZRCloudController page;
    auto* account = openAccountList(page);
    ASSERT_TRUE(account && account->accountList());

    auto removeButton = [&]() -> QToolButton* {
        const auto buttons = account->accountList()->findChildren<QToolButton*>();
        for (QToolButton* b : buttons)
            if (b->isVisibleTo(account->accountList()))
                return b;
        return nullptr;
    };
    auto clickReachesLateReceiver = [](QToolButton* button) {
        bool reached = false;
        QObject::connect(button, &QToolButton::clicked, [&reached] { reached = true; });
        QTest::mouseClick(button, Qt::LeftButton);
        return reached;
    };
    QPointer<QToolButton> first = removeButton();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(clickReachesLateReceiver(first));
    EXPECT_EQ(account->accountList()->numbers(), QStringList{"800000002"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old rows go once the click is over";
    QPointer<QToolButton> second = removeButton();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(clickReachesLateReceiver(second));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(account->accountList(), nullptr);
    EXPECT_EQ(account->arrowButton(), nullptr);
    EXPECT_TRUE(core.order.empty());

    // Numbers forgotten elsewhere: the arrow's own click finds the list empty
    // and takes the arrow away.
    core.order = {"800000003"};
    core.remembered = {{"800000003", ""}};
    QTest::mouseClick(page.pinButton(), Qt::LeftButton);
    QTest::mouseClick(page.accountButton(), Qt::LeftButton);
    account = qobject_cast<ZRCloudAccountView*>(page.currentSelectView());
    ASSERT_NE(account, nullptr);
    QPointer<QToolButton> arrow = account->arrowButton();
    ASSERT_NE(arrow, nullptr);
    core.order.clear();
    core.remembered.clear();
    EXPECT_TRUE(clickReachesLateReceiver(arrow));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(arrow.isNull());
    EXPECT_EQ(account->accountList(), nullptr);
}
