// The notification center itself: observers by name, every observer for
// the empty name, user info or none, and observers that change the list
// while a post runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

#include "LogicNotification.h"

namespace
{
TEST(NotificationCenter, DeliversByNameInOrderAndSurvivesChangesDuringAPost)
{
    LogicNotificationCenter center;
    std::vector<std::string> listSeen;
    int idSecond = 0;
    const int idFirst = center.addObserver("A", [&](const LogicNotification& note) {
        listSeen.push_back("first " + note.strName);
        center.removeObserver(idSecond); // removed before its turn: not called
        center.addObserver("A", [&](const LogicNotification&) { listSeen.push_back("late"); });
    });
    idSecond = center.addObserver("A", [&](const LogicNotification&) { listSeen.push_back("second"); });
    const int idAll = center.addObserver("", [&](const LogicNotification& note) {
        listSeen.push_back("all " + note.strName + (note.bHasInfo ? " info" : " nil"));
    });

    center.postNotification("A", {{"CallID", 5}});
    EXPECT_EQ(listSeen, (std::vector<std::string>{"first A", "all A info"})) << "added during the post: next time";
    listSeen.clear();
    center.postNotification("B");
    EXPECT_EQ(listSeen, (std::vector<std::string>{"all B nil"}));

    center.removeObserver(idFirst);
    center.removeObserver(idAll);
    listSeen.clear();
    center.postNotification("A");
    EXPECT_EQ(listSeen, (std::vector<std::string>{"late"}));
}

TEST(NotificationCenter, RemovingAnObserverWaitsForItsCallOnAnotherThread)
{
    // What an observer captures may be freed once removeObserver returns.
    LogicNotificationCenter center;
    std::atomic<bool> bInCall{false}, bRelease{false}, bRemoved{false}, bCallEndedFirst{false};
    const int id = center.addObserver("A", [&](const LogicNotification&) {
        bInCall = true;
        while (!bRelease)
            std::this_thread::yield();
        bCallEndedFirst = !bRemoved;
    });
    std::thread poster([&] { center.postNotification("A"); });
    ASSERT_TRUE(WAIT_UNTIL(bInCall.load()));
    std::thread remover([&] {
        center.removeObserver(id);
        bRemoved = true;
    });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(bRemoved.load()) << "returned while the observer still ran";
    bRelease = true;
    poster.join();
    remover.join();
    EXPECT_TRUE(bCallEndedFirst.load());
    bInCall = false;
    center.postNotification("A");
    EXPECT_FALSE(bInCall.load());
}

TEST(NotificationCenter, ValuesAreReadOnlyAsTheirOwnType)
{
    LogicNotification note;
    note.mapInfo = {{"Ratio", 1.5}, {"CallID", 7}, {"Type", std::string("CloudContactUpdate")}};
    ASSERT_NE(note.doubleValue("Ratio"), nullptr);
    EXPECT_EQ(*note.doubleValue("Ratio"), 1.5);
    EXPECT_EQ(note.intValue("Ratio"), nullptr);
    ASSERT_NE(note.intValue("CallID"), nullptr);
    EXPECT_EQ(*note.intValue("CallID"), 7);
    EXPECT_EQ(*note.textValue("Type"), "CloudContactUpdate");
    EXPECT_EQ(note.talkData("CallID"), nullptr);
    EXPECT_EQ(note.intValue("Missing"), nullptr);
}
} // namespace
