#include "ui/notification_center.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>

#include "qt_pump.h"

namespace
{
using ui::Notification;
using ui::NotificationCenter;

TEST(NotificationCenter, PostFromWorkerThreadIsDeliveredOnTheGuiThreadLater)
{
    NotificationCenter center;
    QThread* gui = QThread::currentThread();
    std::vector<QString> seen;
    bool onGui = true;
    center.addObserver("Ping", nullptr, [&](const Notification& n) {
        onGui = onGui && QThread::currentThread() == gui;
        seen.push_back(n.userInfo.value("n").toString());
    });
    std::thread worker([&] {
        center.post("Ping", nullptr, {{"n", "1"}});
        center.post("Pong", nullptr, {{"n", "x"}});
        center.post("Ping", nullptr, {{"n", "2"}});
    });
    worker.join();
    EXPECT_TRUE(seen.empty()) << "delivery must be queued, not run in post";
    ASSERT_TRUE(QT_PUMP_UNTIL(seen.size() == 2));
    EXPECT_EQ(seen, (std::vector<QString>{"1", "2"}));
    EXPECT_TRUE(onGui);
}

TEST(NotificationCenter, PostOnGuiThreadDoesNotCallObserversInline)
{
    NotificationCenter center;
    int calls = 0;
    center.addObserver("A", nullptr, [&](const Notification&) { ++calls; });
    center.post("A");
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(QT_PUMP_UNTIL(calls == 1));
}

TEST(NotificationCenter, ObjectFilterAndRemovalDuringARound)
{
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> order;
    NotificationCenter::Token second = 0;
    center.addObserver("N", nullptr, [&](const Notification&) {
        order.push_back("first");
        center.removeObserver(second); // the later one must not run in this round
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { order.push_back("second"); });
    center.addObserver("N", nullptr, [&](const Notification&) { order.push_back("filtered"); }, &sender);
    center.post("N", &other);
    ASSERT_TRUE(QT_PUMP_UNTIL(!order.empty()));
    pumpPending();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    order.clear();
    center.post("N", &sender);
    ASSERT_TRUE(QT_PUMP_UNTIL(order.size() == 2));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "filtered"}));
}

TEST(NotificationCenter, ObserverGoesAwayWithItsOwner)
{
    NotificationCenter center;
    int calls = 0;
    auto* owner = new QObject;
    center.addObserver("N", owner, [&](const Notification&) { ++calls; });
    EXPECT_EQ(center.observerCount("N"), 1);
    center.post("N");
    delete owner; // after the post, before delivery
    EXPECT_EQ(center.observerCount("N"), 0);
    pumpPending();
    EXPECT_EQ(calls, 0);
}
} // namespace
