// The alert box over the main window.
#include "ZRAlertView.h"
#include "ZRCustomWindow.h"
#include "ViewHelpers.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <ui/notification_center.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace
{
using guiTest::AppFirst;
using guiTest::pump;

// A main window with a button in its content area and a notice bar.
struct MainWindow
{
    AppFirst app;
    ZRCustomWindow window;
    QPushButton* beneath;
    QPushButton* notice;
    MainWindow()
    {
        window.resize(1200, 700);
        window.setTitleBarHeight(36, false);
        beneath = new QPushButton(QStringLiteral("beneath"), window.contentView());
        beneath->setGeometry(10, 10, 100, 30);
        notice = new QPushButton(QStringLiteral("notice"), window.contentView());
        notice->setGeometry(300, 0, 200, 20);
        window.noticeBar = notice;
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void clickAt(QPoint inWindow) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow); }
};

TEST(ZRAlertView, BoxSizesByMessageLength)
{
    guiTest::app();
    ZRAlertView shortOne(QStringLiteral("Delete this contact?"));
    EXPECT_EQ(shortOne.lines(), 1);
    EXPECT_EQ(shortOne.boxSize(), QSize(310, 150));
    const QString longText = QStringLiteral("The network settings were changed; the program must restart the "
                                            "core to use them. Restart it now?");
    ZRAlertView longOne(longText);
    const double w = QFontMetricsF(longOne.messageLabel()->font()).horizontalAdvance(longText);
    EXPECT_EQ(longOne.lines(), int(std::ceil(w / 230)));
    ASSERT_GE(longOne.lines(), 2);
    EXPECT_EQ(longOne.boxSize().height(), int(longOne.topViewHeight()) + 60);
    EXPECT_EQ(longOne.messageLabel()->textFormat(), Qt::PlainText);
}

TEST(ZRAlertView, EventFilterRuleTable)
{
    const QRect box(445, 311, 310, 150), content(0, 36, 1200, 664), notice(300, 36, 200, 20);
    const struct
    {
        QPoint at;
        bool active;
        bool passes;
    } cases[] = {
        {{500, 400}, true, true},   // on the box
        {{20, 60}, true, false},    // content outside the box
        {{20, 10}, true, true},     // title bar
        {{350, 40}, true, true},    // notice bar
        {{20, 60}, false, true},    // another window is active
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(ZRAlertView::letsThrough(c.at, box, content, notice, c.active), c.passes);
    }
}

TEST(ZRAlertView, ShownItHoldsClicksBackAndConfirmRunsOnce)
{
    MainWindow m;
    QSignalSpy beneathClicks(m.beneath, &QPushButton::clicked);
    QSignalSpy noticeClicks(m.notice, &QPushButton::clicked);
    std::vector<int> handled;
    auto* alert = new ZRAlertView(QStringLiteral("End the call?"));
    alert->setConfirmButton(QStringLiteral("End"), [&](int i) { handled.push_back(i); });
    alert->setCancelButton(QStringLiteral("Cancel"), [&](int i) { handled.push_back(i); });
    alert->show();
    QPointer<ZRAlertView> box(alert);
    QPointer<QWidget> mask(alert->maskView());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->geometry(), QRect(0, 36, 1200, 664));
    ASSERT_TRUE(testSupport::waitUntil("grown", [&] { return alert->size() == QSize(310, 150) && viewHelpers::viewAlpha(alert->maskView()) == 1.0; }, pump));
    EXPECT_EQ(alert->confirmBtn()->geometry(), QRect(40, 90, 106, 30));
    EXPECT_EQ(alert->cancelBtn()->geometry(), QRect(310 - 40 - 106, 90, 106, 30));

    m.clickAt(QPoint(50, 36 + 25)); // the button beneath, outside the box
    EXPECT_EQ(beneathClicks.count(), 0);
    m.clickAt(QPoint(350, 36 + 10)); // the notice bar works
    EXPECT_EQ(noticeClicks.count(), 1);

    const QPoint confirm = alert->confirmBtn()->mapTo(&m.window, alert->confirmBtn()->rect().center());
    m.clickAt(confirm);
    EXPECT_EQ(handled, std::vector<int>{0});
    ASSERT_TRUE(testSupport::waitUntil("removed", [&] { return box.isNull() && mask.isNull(); }, pump));
    m.clickAt(QPoint(50, 36 + 25));
    EXPECT_EQ(beneathClicks.count(), 1); // nothing held back any more
}

// Answered before its entrance has finished, the box takes its animation
// with it: nothing is left running to wake the thread.
TEST(ZRAlertView, AnsweredAtOnceItsEntranceStopsWithIt)
{
    MainWindow m;
    auto* alert = new ZRAlertView(QStringLiteral("End the call?"));
    int handled = 0;
    alert->setConfirmButton(QStringLiteral("End"), [&](int) { ++handled; });
    alert->show();
    QPointer<ZRAlertView> box(alert);
    const auto running = [] {
        const QList<QAbstractAnimation*> all =
            QCoreApplication::instance()->findChildren<QAbstractAnimation*>();
        return std::count_if(all.begin(), all.end(), [](const QAbstractAnimation* a) {
            return a->state() == QAbstractAnimation::Running;
        });
    };
    ASSERT_EQ(running(), 1) << "the entrance";
    alert->confirmBtn()->click();
    EXPECT_EQ(handled, 1);
    ASSERT_TRUE(testSupport::waitUntil(
        "removed", [&] { return box.isNull(); }, pump));
    EXPECT_EQ(running(), 0);
}

TEST(ZRAlertView, IncomingCallHidesItAndLetsEventsThrough)
{
    MainWindow m;
    QSignalSpy beneathClicks(m.beneath, &QPushButton::clicked);
    auto* alert = new ZRAlertView(QStringLiteral("Save the settings?"));
    alert->setConfirmButton(QStringLiteral("Save"), [](int) {});
    alert->show();
    QPointer<ZRAlertView> box(alert);
    ASSERT_TRUE(testSupport::waitUntil("grown", [&] { return alert->size() == QSize(310, 150) && viewHelpers::viewAlpha(alert->maskView()) == 1.0; }, pump));
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("WillAppearIncomingViewNotification"));
    ASSERT_TRUE(testSupport::waitUntil("hidden", [&] { return alert->isHidden(); }, pump));
    EXPECT_TRUE(alert->maskView()->isVisible());
    m.clickAt(QPoint(50, 36 + 25));
    EXPECT_EQ(beneathClicks.count(), 1);
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidTalkFinishedViewDismissNotification"));
    ASSERT_TRUE(testSupport::waitUntil("back", [&] { return alert->isVisible(); }, pump));
    m.clickAt(QPoint(50, 36 + 25));
    EXPECT_EQ(beneathClicks.count(), 1);
    // The close spot removes it without a handler; a lone confirm spans the box.
    EXPECT_EQ(alert->confirmBtn()->geometry(), QRect(40, 90, 230, 30));
    const QPoint spot = alert->closeSpot()->mapTo(&m.window, alert->closeSpot()->rect().center());
    m.clickAt(spot);
    ASSERT_TRUE(testSupport::waitUntil("closed", [&] { return box.isNull(); }, pump));
}
TEST(ZRAlertView, KeyboardStaysInTheBoxAndEscapeIsItsCancel)
{
    MainWindow m;
    m.beneath->setFocus();
    const struct
    {
        const char* name;
        bool withCancel;
        std::vector<int> handled; // after Escape
    } cases[] = {
        {"confirm and cancel: Escape is the cancel", true, {1}},
        {"confirm only: Escape closes as the close spot does", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> handled;
        auto* alert = new ZRAlertView(QStringLiteral("End the call?"));
        alert->setConfirmButton(QStringLiteral("Yes"), [&](int i) { handled.push_back(i); });
        if (c.withCancel)
            alert->setCancelButton(QStringLiteral("No"), [&](int i) { handled.push_back(i); });
        alert->show();
        QPointer<ZRAlertView> box(alert);
        ASSERT_TRUE(testSupport::waitUntil(
            "grown", [&] { return alert->size() == QSize(310, 150); }, pump));
        // The focus starts on the answer that changes nothing; Tab and
        // Shift+Tab go round the box's buttons and never to the button beneath.
        QAbstractButton* first = c.withCancel ? alert->cancelBtn() : alert->confirmBtn();
        EXPECT_EQ(QApplication::focusWidget(), first);
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Tab})
        {
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_TRUE(alert->isAncestorOf(QApplication::focusWidget()))
                << "the focus left the box for " << QApplication::focusWidget()->objectName().toStdString();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(handled, c.handled);
        ASSERT_TRUE(testSupport::waitUntil(
            "closed", [&] { return box.isNull(); }, pump));
    }
}
} // namespace
