// The title bar's status line against a double of the bridge's reads.
#include "ZRAttributeTitleView.h"
#include "controls_test_support.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace controlsTest;

namespace
{
struct FakeSource final : ZRAttributeTitleSource
{
    QString ip;
    bool cloudRegistered = false, sipRegistered = false, h323Registered = false;
    int status = 0;
    std::optional<QString> number;
    std::optional<SipNames> sip;
    std::optional<QString> h323;
    int natMode = 0;
    QMap<QString, QString> natConfig;

    QString currentUseIP() override { return ip; }
    bool isCloudAccountRegister() override { return cloudRegistered; }
    bool isSipAccountRegister() override { return sipRegistered; }
    bool isH323AccountRegister() override { return h323Registered; }
    int currentStatus() override { return status; }
    std::optional<QString> currentNumber() override { return number; }
    std::optional<SipNames> sipProfile() override { return sip; }
    std::optional<QString> h323Name() override { return h323; }
    int intConfig(const char* file, const char* section, const char* key, int def) override
    {
        EXPECT_STREQ(file, "network.ini");
        EXPECT_STREQ(section, "static_nat");
        return QLatin1String(key) == QLatin1String("mode") ? natMode : def;
    }
    QString stringConfig(const char*, const char*, const char* key) override { return natConfig.value(QString::fromLatin1(key)); }
};

QVariantMap accountState(int protocol, int id, int state)
{
    return {{QStringLiteral("AccountProtocol"), protocol}, {QStringLiteral("AccountID"), id}, {QStringLiteral("AccountState"), state}};
}
}  // namespace

TEST(AttributeTitleView, ItemsInOrderWithTheirTextsAndSpacing)
{
    FakeSource source;
    source.ip = QStringLiteral("192.168.1.20");
    source.cloudRegistered = source.sipRegistered = source.h323Registered = true;
    source.status = 2;
    source.number = QStringLiteral("80001");
    source.sip = ZRAttributeTitleSource::SipNames{QStringLiteral("alice"), QString(), QString()};
    source.h323 = QStringLiteral("room-7");
    source.natMode = 1;
    source.natConfig[QStringLiteral("ManualNatAddr")] = QStringLiteral("203.0.113.9");
    QWidget titleBar;
    titleBar.resize(800, 40);
    ZRAttributeTitleView view(source, &titleBar);
    titleBar.show();
    EXPECT_EQ(view.shownTexts(), (QStringList{QStringLiteral("QX Cloud: 80001"), QStringLiteral("alice"), QStringLiteral("room-7"),
                                              QStringLiteral("LAN: 192.168.1.20"), QStringLiteral("NAT: 203.0.113.9")}));
    // Icon, text, icon, ...: 4 points from icon to text, 20 from text to the next icon.
    const auto children = view.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 10);
    for (int i = 0; i + 1 < children.size(); ++i)
    {
        SCOPED_TRACE(i);
        const int gap = children[i + 1]->geometry().left() - children[i]->geometry().right() - 1;
        EXPECT_EQ(gap, i % 2 == 0 ? 4 : 20);
        EXPECT_NEAR(children[i]->geometry().center().y(), 20, 1);
        EXPECT_EQ(children[i]->textFormat(), Qt::PlainText);
    }
    // The line is centred in the title bar and as wide as its items.
    EXPECT_EQ(view.width(), children.back()->geometry().right() + 1);
    EXPECT_NEAR(view.geometry().center().x(), 400, 1);
    EXPECT_EQ(view.height(), 40);
    savePicture(titleBar, QStringLiteral("attribute_title"));
}

TEST(AttributeTitleView, SipNameRule)
{
    struct Case
    {
        QString user, reg, display;
        QString shown;
    } cases[] = {
        {"user", "reg", "disp", "user"},   // all set: the user name
        {"user", "reg", "", "reg"},        // no display name: the register name
        {"user", "", "", "user"},          // no register name: the user name
        {"user", "", "disp", "user"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown.toStdString());
        FakeSource source;
        source.sipRegistered = true;
        source.sip = ZRAttributeTitleSource::SipNames{c.user, c.reg, c.display};
        QWidget bar;
        bar.resize(600, 40);
        ZRAttributeTitleView view(source, &bar);
        EXPECT_EQ(view.shownTexts(), QStringList{c.shown});
    }
}

TEST(AttributeTitleView, NatModesAndNotices)
{
    struct Case
    {
        int mode;
        QString manual, dynamic;
        QStringList shown;
    } cases[] = {
        {0, "1.2.3.4", "", {}},
        {1, "", "", {"NAT: "}},   // empty address still shown
        {2, "", "5.6.7.8", {"NAT: 5.6.7.8"}},
        {3, "1.2.3.4", "5.6.7.8", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        FakeSource source;
        source.natMode = c.mode;
        source.natConfig[QStringLiteral("ManualNatAddr")] = c.manual;
        source.natConfig[QStringLiteral("dynamic_addr")] = c.dynamic;
        QWidget bar;
        bar.resize(600, 40);
        ZRAttributeTitleView view(source, &bar);
        EXPECT_EQ(view.shownTexts(), c.shown);
    }
    FakeSource source;
    QWidget bar;
    bar.resize(600, 40);
    ZRAttributeTitleView view(source, &bar);
    view.dataChangeNotify(QStringLiteral("NATStatusChangeNotify"),
                          {{QStringLiteral("NATSuccess"), 1}, {QStringLiteral("NATIPAddress"), QStringLiteral("198.51.100.2")}});
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("NAT: 198.51.100.2")});
    view.dataChangeNotify(QStringLiteral("NATStatusChangeNotify"), {{QStringLiteral("NATSuccess"), 2}});
    EXPECT_TRUE(view.shownTexts().isEmpty());
}

TEST(AttributeTitleView, AccountStatesOnlyTouchAccountZeroOfTheirProtocol)
{
    FakeSource source;
    source.sip = ZRAttributeTitleSource::SipNames{QStringLiteral("bob"), QString(), QString()};
    source.h323 = QStringLiteral("gk-1");
    QWidget bar;
    bar.resize(600, 40);
    ZRAttributeTitleView view(source, &bar);
    QSignalSpy relayout(&view, &ZRAttributeTitleView::frameUpdated);
    EXPECT_TRUE(view.shownTexts().isEmpty()) << "not registered at start: no account items";
    const QSize before = view.size();

    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), accountState(2, 1, 2));
    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), {});
    EXPECT_TRUE(view.shownTexts().isEmpty());
    EXPECT_EQ(relayout.count(), 0) << "an empty line keeps its size and asks nobody to lay out";
    EXPECT_EQ(view.size(), before);

    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), accountState(2, 0, 2));
    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), accountState(1, 0, 2));
    EXPECT_EQ(view.shownTexts(), (QStringList{QStringLiteral("bob"), QStringLiteral("gk-1")}));
    EXPECT_EQ(relayout.count(), 2);
    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), accountState(2, 0, 3));
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("gk-1")});
}

TEST(AttributeTitleView, NetworkDownShowsOneNoticeAndKeepsUpdatingSlots)
{
    FakeSource source;
    source.ip = QStringLiteral("10.0.0.5");
    source.sip = ZRAttributeTitleSource::SipNames{QStringLiteral("carol"), QString(), QString()};
    QWidget bar;
    bar.resize(600, 40);
    ZRAttributeTitleView view(source, &bar);
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("LAN: 10.0.0.5")});

    // The network monitor's notices arrive through the application's centre.
    zrcontrols::postNotification(QStringLiteral("NetowkUnavailableNotification"), {});
    zrcontrols::postNotification(QStringLiteral("NetowkUnavailableNotification"), {});
    QCoreApplication::processEvents();   // the centre delivers on the GUI thread, after the post
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("The network is not available")});
    EXPECT_FALSE(view.attributes().contains(QStringLiteral("0")));

    view.dataChangeNotify(QStringLiteral("AccountStateChangeNotify"), accountState(2, 0, 2));
    EXPECT_EQ(view.attributes().value(QStringLiteral("2")), QStringLiteral("carol"));
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("The network is not available")});

    source.ip = QStringLiteral("10.0.0.6");
    view.dataChangeNotify(QStringLiteral("NetworkChangeNotify"), {});
    EXPECT_EQ(view.shownTexts(), (QStringList{QStringLiteral("carol"), QStringLiteral("LAN: 10.0.0.6")}));
}

TEST(AttributeTitleView, NotificationsFromAnotherThreadAreHandledOnTheMainThreadInOrder)
{
    FakeSource source;
    source.status = 2;
    source.number = QStringLiteral("42");
    QWidget bar;
    bar.resize(600, 40);
    ZRAttributeTitleView view(source, &bar);
    std::thread core([&view]() {
        view.postDataChange(QStringLiteral("CloudContactAccountNotify"),
                            {{QStringLiteral("CloudAccountChangeType"), QStringLiteral("Other")}});
        view.postDataChange(QStringLiteral("CloudContactAccountNotify"),
                            {{QStringLiteral("CloudAccountChangeType"), QStringLiteral("CloudAccountStatus")}});
    });
    core.join();
    EXPECT_TRUE(view.shownTexts().isEmpty()) << "nothing runs on the posting thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(view.shownTexts(), QStringList{QStringLiteral("QX Cloud: 42")});
}
