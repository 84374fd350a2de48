// The core's notification centre posts on its own thread; the status line
// handles each post on the main thread, in order, and none once the observer
// has gone.
#include "LogicNotification.h"
#include "ZRControlsLogic.h"
#include "controls_test_support.h"

#include <QCoreApplication>

#include <thread>

namespace
{
struct QuietSource final : ZRAttributeTitleSource
{
    QString currentUseIP() override { return {}; }
    bool isCloudAccountRegister() override { return false; }
    bool isSipAccountRegister() override { return false; }
    bool isH323AccountRegister() override { return false; }
    int currentStatus() override { return 0; }
    std::optional<QString> currentNumber() override { return std::nullopt; }
    std::optional<SipNames> sipProfile() override { return std::nullopt; }
    std::optional<QString> h323Name() override { return std::nullopt; }
    int intConfig(const char*, const char*, const char*, int def) override { return def; }
    QString stringConfig(const char*, const char*, const char*) override { return {}; }
};
}  // namespace

TEST(AttributeTitleCoreObserver, CorePostsReachTheLineOnTheMainThreadInOrder)
{
    QuietSource source;
    QWidget bar;
    bar.resize(600, 40);
    auto* view = new ZRAttributeTitleView(source, &bar);
    auto observer = std::make_unique<ZRAttributeTitleCoreObserver>(view);
    std::thread core([]() {
        auto& centre = LogicNotificationCenter::defaultCenter();
        centre.postNotification("NATStatusChangeNotify", {{"NATSuccess", 1}, {"NATIPAddress", std::string("203.0.113.7")}});
        centre.postNotification("NATStatusChangeNotify", {{"NATSuccess", 1}, {"NATIPAddress", std::string("203.0.113.8")}});
    });
    core.join();
    EXPECT_TRUE(view->shownTexts().isEmpty()) << "nothing is handled on the core's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(view->shownTexts(), QStringList{QStringLiteral("NAT: 203.0.113.8")}) << "the later post wins";

    observer.reset();
    LogicNotificationCenter::defaultCenter().postNotification("NATStatusChangeNotify", {{"NATSuccess", 0}});
    QCoreApplication::processEvents();
    EXPECT_EQ(view->shownTexts(), QStringList{QStringLiteral("NAT: 203.0.113.8")}) << "no observer, no change";

    // A post queued before the view went is dropped, not delivered to a dead view.
    observer = std::make_unique<ZRAttributeTitleCoreObserver>(view);
    LogicNotificationCenter::defaultCenter().postNotification("NATStatusChangeNotify", {{"NATSuccess", 0}});
    delete view;
    QCoreApplication::processEvents();
    observer.reset();
}
