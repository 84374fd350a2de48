// Banners: frames by direction, the one-at-a-time queue, duplicates, clicks.
#include "ZRNotificationManager.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QTest>

#include <thread>

using namespace controlsTest;

TEST(NotificationBanner, FramesByDirection)
{
    const QSize content(800, 600), banner(800, 65);
    struct Case
    {
        int direction;
        QRect start, shown, gone;
    } cases[] = {
        {0, {0, -65, 800, 65}, {0, 0, 800, 65}, {0, -65, 800, 65}},            // drops from the top
        {9, {0, -65, 800, 65}, {0, 0, 800, 65}, {0, -65, 800, 65}},            // unknown: as 0
        {1, {-800, 535, 800, 65}, {0, 535, 800, 65}, {-800, 535, 800, 65}},
        {2, {-800, 535, 800, 65}, {0, 535, 800, 65}, {800, 535, 800, 65}},
        {3, {800, 535, 800, 65}, {0, 535, 800, 65}, {800, 535, 800, 65}},
        {4, {800, 535, 800, 65}, {0, 535, 800, 65}, {-800, 535, 800, 65}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.direction);
        const BannerFrames f = bannerFrames(c.direction, content, banner);
        EXPECT_EQ(f.start, c.start);
        EXPECT_EQ(f.shown, c.shown);
        EXPECT_EQ(f.gone, c.gone);
    }
}

namespace
{
class NotificationManagerTest : public ControlsTest
{
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        window.resize(640, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_EQ(QApplication::activeWindow(), &window);
    }
    // Runs the current banner's whole turn: slide in, 2 s, slide out.
    void runTurn(ZRNotificationManager& manager)
    {
        ASSERT_TRUE(manager.showingNotification());
        ASSERT_TRUE(timers.fire(ZRNotificationManager::kShowMs));
    }
    QWidget window;
};
}  // namespace

TEST_F(NotificationManagerTest, QueuedBannersFollowOneAnother)
{
    ZRNotificationManager manager;
    manager.addNotificationViewWithMessage(QStringLiteral("Save success!"));
    manager.addNotificationViewWithMessage(QStringLiteral("Send Success!"));
    manager.addNotificationViewWithMessage(QStringLiteral("third"));
    EXPECT_EQ(manager.queuedCount(), 3);
    ASSERT_NE(manager.currentView(), nullptr);
    EXPECT_EQ(manager.currentView()->key(), QStringLiteral("Save success!"));
    EXPECT_EQ(manager.currentView()->geometry(), QRect(0, 0, 640, 65)) << "slid in under the top edge";
    EXPECT_EQ(timers.count(), 1u) << "only the banner on screen waits for its slide-out";

    const QStringList order = {QStringLiteral("Send Success!"), QStringLiteral("third")};
    for (const QString& next : order)
    {
        SCOPED_TRACE(next.toStdString());
        runTurn(manager);
        ASSERT_NE(manager.currentView(), nullptr);
        EXPECT_EQ(manager.currentView()->key(), next);
    }
    runTurn(manager);
    EXPECT_EQ(manager.queuedCount(), 0);
    EXPECT_FALSE(manager.showingNotification());
    EXPECT_TRUE(window.findChildren<ZRNotificationInnerView*>().isEmpty()) << "every banner was removed";
}

TEST_F(NotificationManagerTest, DuplicatesAreDroppedUntilTheBannerIsGone)
{
    ZRNotificationManager manager;
    manager.addNotificationViewWithMessage(QStringLiteral("Saved"), 0);
    manager.addNotificationViewWithMessage(QStringLiteral("Saved"), 0);
    manager.addNotificationViewWithMessage(QStringLiteral("saved"), 0);   // case differs: its own banner
    EXPECT_EQ(manager.queuedCount(), 2);
    runTurn(manager);
    runTurn(manager);
    manager.addNotificationViewWithMessage(QStringLiteral("Saved"), 0);
    EXPECT_EQ(manager.queuedCount(), 1) << "shown again once its banner was removed";
    runTurn(manager);
}

TEST_F(NotificationManagerTest, SlideAnimationsMoveTheBanner)
{
    deferAnimations = true;
    ZRNotificationManager manager;
    manager.addNotificationViewWithMessage(QStringLiteral("moving"), 0);
    ZRNotificationInnerView* banner = manager.currentView();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->geometry(), QRect(0, -65, 640, 65)) << "starts just above the content";
    finishAnimations();
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 640, 65));
    window.resize(900, 400);
    EXPECT_EQ(banner->width(), 640) << "a later window size does not resize the banner";
    ASSERT_TRUE(timers.fire(ZRNotificationManager::kShowMs));
    EXPECT_EQ(manager.queuedCount(), 1) << "still on screen while sliding out";
    finishAnimations();
    EXPECT_EQ(manager.queuedCount(), 0);
}

TEST_F(NotificationManagerTest, ClickPostsTheMd5OfTheText)
{
    NotificationRecorder recorder;
    ZRNotificationManager manager;
    const QString text = QStringLiteral("Send Success! 发送成功");
    manager.addNotificationViewWithMessage(text, 0);
    ZRNotificationInnerView* banner = manager.currentView();
    ASSERT_NE(banner, nullptr);
    QTest::mouseClick(banner, Qt::LeftButton);
    QTest::mouseClick(banner, Qt::LeftButton);
    const auto clicks = recorder.named(QStringLiteral("DidClickTopNotificationBar"));
    ASSERT_EQ(clicks.size(), 2u);
    const QString id = clicks[0].info.value(QStringLiteral("TopNotificationID")).toString();
    EXPECT_EQ(id, QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(id, id.toLower());
    EXPECT_EQ(clicks[1].info.value(QStringLiteral("TopNotificationID")).toString(), id);
    EXPECT_EQ(clicks[0].object.value<QObject*>(), banner);
    EXPECT_EQ(manager.queuedCount(), 1) << "a click neither hides nor dequeues";
    savePicture(window, QStringLiteral("banner"));
    runTurn(manager);
}

TEST_F(NotificationManagerTest, MessageFromAnotherThreadIsShownOnTheMainThread)
{
    ZRNotificationManager manager;
    std::thread worker([&manager]() { manager.addNotificationViewWithMessage(QStringLiteral("from a worker")); });
    worker.join();
    EXPECT_EQ(manager.queuedCount(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(manager.queuedCount(), 1);
    EXPECT_EQ(manager.currentView()->parentWidget(), &window);
    runTurn(manager);
}

TEST_F(NotificationManagerTest, WithoutAWindowTheBannerStillTakesItsTurn)
{
    window.hide();
    QApplication::setActiveWindow(nullptr);
    ZRNotificationManager manager;
    manager.addNotificationViewWithMessage(QStringLiteral("nobody sees this"), 0);
    ASSERT_NE(manager.currentView(), nullptr);
    EXPECT_EQ(manager.currentView()->width(), 0);
    EXPECT_EQ(manager.currentView()->parentWidget(), nullptr);
    runTurn(manager);
    EXPECT_EQ(manager.queuedCount(), 0);
}

// A text wider than the window (a damaged file named with what to do about
// it) is drawn whole on more lines, and stays up long enough to be read.
TEST_F(NotificationManagerTest, ALongTextIsShownWholeAndStaysLonger)
{
    ZRNotificationManager manager;
    const QString text =
        QStringLiteral("WebServer.pem in the profile's certs/server folder is damaged or unreadable: "
                       "replace it with a PEM file of the certificate and its key.");
    manager.addNotificationViewWithMessage(text, 0);
    ZRNotificationInnerView* banner = manager.currentView();
    ASSERT_NE(banner, nullptr);
    const QLabel* label = banner->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    ASSERT_GT(label->fontMetrics().horizontalAdvance(text), banner->width()) << "the case needs a wide text";
    EXPECT_TRUE(banner->rect().contains(label->geometry())) << "cut off at the banner's edges";
    const QRect needed =
        label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, text);
    EXPECT_LE(needed.width(), label->width());
    EXPECT_LE(needed.height(), label->height());
    savePicture(window, QStringLiteral("banner-long"));
    EXPECT_FALSE(timers.pending(ZRNotificationManager::kShowMs)) << "gone before it can be read";
    EXPECT_TRUE(timers.fire(ZRNotificationManager::showMsFor(text)));
    EXPECT_GT(ZRNotificationManager::showMsFor(text), ZRNotificationManager::kShowMs);
}
