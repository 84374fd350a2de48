// The main window's frame: layout, closing, the title bar's paint and the
// title-bar logo's site name.
#include "ZRCustomWindow.h"
#include "ZRTitleBarLogoView.h"
#include "ZRTitlebarView.h"
#include "CoreBridge.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <ui/notification_center.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

namespace
{
using guiTest::pump;

struct NoteCounter
{
    int count = 0;
    ui::NotificationCenter::Token token;
    explicit NoteCounter(const char* name)
    {
        token = ui::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), nullptr,
                                                                     [this](const ui::Notification&) { ++count; });
    }
    ~NoteCounter() { ui::NotificationCenter::defaultCenter().removeObserver(token); }
};

std::unique_ptr<ZRCustomWindow> mainWindow()
{
    auto w = std::make_unique<ZRCustomWindow>();
    w->setWindowTitle(QStringLiteral("confclient"));
    w->resize(1200, 700);
    // As the root window controller configures it.
    w->setTrafficLightButtonsLeftMargin(7);
    w->setFullScreenButtonRightMargin(7);
    w->setTitleBarHeight(36, false);
    w->setCenterFullScreenButton(true);
    w->setVerticallyCenterTitle(true);
    w->setShowsTitle(true);
    return w;
}

TEST(ZRCustomWindow, LaysOutBarsButtonsAndContent)
{
    guiTest::app();
    auto w = mainWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    EXPECT_EQ(w->titleBarContainer()->geometry(), QRect(0, 0, 1200, 36));
    EXPECT_EQ(w->contentView()->geometry(), QRect(0, 36, 1200, 664));
    EXPECT_EQ(w->closeButtonToLayout()->geometry(), QRect(7, 10, 16, 16));
    EXPECT_EQ(w->minimizeButtonToLayout()->geometry(), QRect(31, 10, 16, 16));
    EXPECT_EQ(w->fullScreenButtonToLayout(), nullptr); // the zoom button enters full screen
    auto* fs = new ZRWindowButton(QSize(16, 16), QString());
    w->setFullScreenButton(fs);
    w->layoutTrafficLightsAndContent();
    EXPECT_EQ(fs->geometry(), QRect(1177, 10, 16, 16));
    EXPECT_FALSE(fs->accessibleName().isEmpty());
    for (QWidget* b : {static_cast<QWidget*>(w->closeButtonToLayout()), static_cast<QWidget*>(w->zoomButtonToLayout())})
        EXPECT_FALSE(b->accessibleName().isEmpty());
    // A plain content view set later takes the computed frame.
    auto* content = new QWidget;
    w->setContentView(content);
    EXPECT_EQ(content->geometry(), QRect(0, 36, 1200, 664));
}

TEST(ZRCustomWindow, TitleBarHeightGrowsTheWindowWithItsTopKept)
{
    guiTest::app();
    ZRCustomWindow w;
    w.resize(1200, 700);
    const int top = w.geometry().top();
    w.setTitleBarHeight(36);
    EXPECT_EQ(w.height(), 714);
    EXPECT_EQ(w.geometry().top(), top);
    w.setTitleBarHeight(36);
    EXPECT_EQ(w.height(), 714);
}

void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(ZRCustomWindow, GripResizeKeepsTheAspectRatio)
{
    guiTest::app();
    auto w = mainWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    auto* grip = w->findChild<QWidget*>(QStringLiteral("resizeGrip"));
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->geometry().bottomRight(), QPoint(1199, 699));
    EXPECT_FALSE(grip->accessibleName().isEmpty());
    mouse(grip, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    mouse(grip, QEvent::MouseMove, QPoint(105, 6), Qt::LeftButton); // the width leads: 1300 x 758
    EXPECT_EQ(w->size(), QSize(1300, 758));
    EXPECT_EQ(w->changeSizeType(), 1);
    mouse(grip, QEvent::MouseMove, QPoint(-300, 5), Qt::LeftButton); // below the minimum
    EXPECT_EQ(w->size(), QSize(1120, 605));
    mouse(grip, QEvent::MouseButtonRelease, QPoint(-300, 5), Qt::NoButton);
    EXPECT_EQ(w->changeSizeType(), 0);
}

TEST(ZRCustomWindow, ClosingDuringACallOnlyAsks)
{
    guiTest::app();
    auto w = mainWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    NoteCounter asked(kDidClickWindowCloseBtnNotification);
    w->setAllColoseWindows(false);
    QTest::mouseClick(w->closeButtonToLayout(), Qt::LeftButton);
    EXPECT_FALSE(w->checkPerformClose());
    EXPECT_FALSE(w->close());
    ASSERT_TRUE(testSupport::waitUntil("three asks", [&] { return asked.count == 3; }, pump));
    EXPECT_TRUE(w->isVisible());

    w->setAllColoseWindows(true);
    QTest::mouseClick(w->closeButtonToLayout(), Qt::LeftButton); // minimises, keeps running
    pump();
    EXPECT_TRUE(w->isMinimized() || w->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(asked.count, 3);
}

TEST(ZRCustomWindow, FullScreenIsReportedOncePerTransition)
{
    guiTest::app();
    auto w = mainWindow();
    std::vector<bool> reports;
    w->onEnterFullScreen = [&](bool entering) { reports.push_back(entering); };
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    w->toggleFullScreen();
    pump();
    EXPECT_EQ(w->titleBarView()->titleLogoView(), nullptr); // no logo in full screen
    w->toggleFullScreen();
    pump();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    ASSERT_NE(w->titleBarView()->titleLogoView(), nullptr); // a new logo view, same site-name label
    EXPECT_EQ(w->titleBarView()->titleLogoView()->title(), ZRTitleBarLogoView::getTitle());
}

TEST(ZRCustomWindow, TitleBarPaintsGradientSeparatorAndAccent)
{
    guiTest::app();
    auto w = mainWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 30000));
    int blocks = 0;
    w->titleBarDrawingBlock = [&](QPainter& p, bool, const QRectF& rect, bool titleBar) {
        ++blocks;
        EXPECT_TRUE(titleBar);
        p.fillRect(QRectF(rect.right() - 3, rect.top() + 10, 2, 2), Qt::red); // drawn over the bar
    };
    const QImage bar = w->titleBarView()->grab().toImage();
    EXPECT_GE(blocks, 1);
    EXPECT_EQ(QColor(bar.pixel(int((1200 - 2) * bar.devicePixelRatio()), int(10.5 * bar.devicePixelRatio()))),
              QColor(Qt::red));
    const qreal dpr = bar.devicePixelRatio();
    auto grey = [&](int x, int y) { return qGray(bar.pixel(int(x * dpr), int(y * dpr))); };
    const bool active = w->drawnAsActive();
    // The gradient's first colour at the bottom, its last at the top; the
    // separator on the bottom row; the accent line lightens the top row.
    const QGradientStops stops = ZRCustomWindow::defaultTitleBarGradient(active);
    EXPECT_NEAR(grey(600, 31), qGray(stops.first().second.rgb()), 10);
    EXPECT_NEAR(grey(600, 2), qGray(stops.last().second.rgb()), 8);
    EXPECT_NEAR(grey(600, 35), qGray(ZRCustomWindow::defaultBaselineSeparatorColor(active).rgb()), 3);
    EXPECT_GT(grey(600, 0), grey(600, 2)); // screen blend of white over the top row
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(w->grab().save(qEnvironmentVariable("GRAB_DIR") + QStringLiteral("/main-window.png")));
    }
}

TEST(ZRTitleBarLogoView, SiteNameRetriesBoundedWithOnePendingRetry)
{
    guiTest::app();
    int reads = 0;
    std::optional<QString> stored;
    ZRTitleBarLogoView::setSiteNameSource([&]() {
        ++reads;
        return stored;
    });
    // Earlier windows found the core absent: their retry is pending, and no
    // further check starts a second one.
    ZRTitleBarLogoView::checkSiteName();
    ZRTitleBarLogoView::checkSiteName();
    ZRTitleBarLogoView view; // builds and checks too
    ASSERT_TRUE(testSupport::waitUntil("retried", [&] { return reads >= 1; }, pump));
    EXPECT_LE(reads, 1);
    stored = QStringLiteral("Head office <b>");
    ASSERT_TRUE(testSupport::waitUntil("read on retry",
                                       [&] { return ZRTitleBarLogoView::getTitle()->text() == *stored; }, pump));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(ZRTitleBarLogoView::getTitle()->textFormat(), Qt::PlainText);
    // A saved name shows at once.
    stored = QStringLiteral("Branch");
    ZRTitleBarLogoView::checkSiteName();
    EXPECT_EQ(view.title()->text(), QStringLiteral("Branch"));
    ZRTitleBarLogoView::setSiteNameSource(nullptr);
}

// A started core without a site name has answered: no retry a second later
// (the program at rest would wake every second for half a minute).
TEST(ZRTitleBarLogoView, NoSiteNameSetIsAnAnswer)
{
    guiTest::app();
    CoreBridge& core = CoreBridge::shared();
    const auto ready = core.isInitSucess;
    const auto config = core.getStringConfig;
    int reads = 0;
    core.isInitSucess = [] { return true; };
    core.getStringConfig = [&](const char*, const char*, const char* key, const char* def) {
        if (std::string(key) == "site_name")
            ++reads;
        return std::string(def);
    };
    ZRTitleBarLogoView::setSiteNameSource(nullptr); // the core's
    ZRTitleBarLogoView::checkSiteName();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ZRTitleBarLogoView::getTitle()->text(), QString());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) // past the retry's second
        pump();
    EXPECT_EQ(reads, 1);
    core.isInitSucess = ready;
    core.getStringConfig = config;
}

TEST(ZRTitleBarLogoView, TitleSitsLeftOfTheLogo)
{
    guiTest::app();
    ZRTitleBarLogoView view;
    view.resize(1200, 36);
    view.show();
    EXPECT_EQ(view.title()->geometry(), QRect(1200 - 46 - 250, 10, 250, 16));
    view.updateView(300);
    EXPECT_EQ(view.title()->geometry(), QRect(320, 10, 1200 - 46 - 320, 16));
    EXPECT_EQ(view.logo()->geometry().right() + 1, 1200 - 16);
}
} // namespace
