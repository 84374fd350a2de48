#pragma once
// The in-call tests' fixture: a bridge double that records what the
// controller asks of the core, the controller over a host window, and core
// notifications posted from a thread of their own, as the core does.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogicNotification.h"
#include "TalkDataDef.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallManagerLogic.h"
#include "ZRCallManagerVC.h"
#include "ZRCallWindowHooks.h"
#include "ZRSoundPlayer.h"
#include "qt_pump.h"
#include "ui/relational_layout.h"
#include "ui/user_defaults.h"

struct BridgeRecord
{
    std::vector<int> answered, hungUp;
    std::vector<std::string> placed;
    std::vector<int> dialTypes;
    std::vector<std::pair<int, char>> dtmf;
    std::vector<int> volumes;
    int playing = 0, stops = 0;
    int layoutCalls = 0, zeroSizedLayouts = 0;
    std::vector<std::pair<void*, int>> layouts;
    // What the camera was told, in order (false: stop, true: start).
    std::vector<bool> cameraRunning;
    bool answerResult = true;
    int makeCallResult = 5;
    bool muteResult = true;
    int volume = 200;
    int sideBarHidden = 0, sideBarShown = 0;
    int keyWindowAsked = 0;
};

inline std::shared_ptr<TalkData> talkData(int id, const std::string& user, const std::string& display,
                                          bool video = false)
{
    auto t = std::make_shared<TalkData>();
    t->setM_iCallID(id);
    t->setM_strRemoteUserName(bridgeMakeText(user));
    t->setM_strRemoteDisplayName(bridgeMakeText(display));
    t->setM_isVideoTalking(video);
    t->setM_isAudioTalking(true);
    return t;
}

// Posts on a thread of its own and waits for the post to return.
inline void postFromCore(const std::string& name, std::map<std::string, LogicNotifyValue> info)
{
    std::thread core([&] { LogicNotificationCenter::defaultCenter().postNotification(name, std::move(info)); });
    core.join();
}

class CallFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ui::UserDefaults::setStandardPath(m_dir.filePath(QStringLiteral("defaults.ini")));
        BridgeRecord* r = &rec;
        ZRCallBridge b;
        b.isInitSucess = [] { return true; };
        b.makeCall = [r](bool, const char* url, int dialType) {
            r->placed.emplace_back(url);
            r->dialTypes.push_back(dialType);
            return r->makeCallResult;
        };
        b.answer = [r](int id) {
            r->answered.push_back(id);
            return r->answerResult;
        };
        b.hangup = [r](int id) { r->hungUp.push_back(id); };
        b.mute = [r] { return r->muteResult; };
        b.umute = [] { return true; };
        b.muteVideo = [] { return true; };
        b.unmuteVideo = [] { return true; };
        b.sendDtmf = [r](int id, char key) { r->dtmf.emplace_back(id, key); };
        b.setVolumn = [r](int v) {
            r->volumes.push_back(v);
            r->volume = v;
        };
        b.getVolumn = [r] { return r->volume; };
        b.playFile = [r](const char*) { ++r->playing; };
        b.stopPlayFile = [r] { ++r->stops; };
        b.setLayout = [r](void* view, int type)
        {
            ++r->layoutCalls;
            r->layouts.emplace_back(view, type);
            auto* w = static_cast<QWidget*>(view);
            if (w->width() <= 0 || w->height() <= 0)
                ++r->zeroSizedLayouts;
        };
        b.videoEngineStatus = [r](bool running) { r->cameraRunning.push_back(running); };
        b.observeCore = observeLogicCenter;
        ZRCallBridge::shared() = b;
        ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
        h = ZRCallWindowHooks();
        h.hideSideBar = [r] { ++r->sideBarHidden; };
        h.showSideBar = [r] { ++r->sideBarShown; };
        h.wantKeyWindows = [r] { ++r->keyWindowAsked; };
        ZRCallManagerDataSource::getInstance().reset();
        ZRSoundPlayer::defaultPlayer().setSoundFolder(QStringLiteral(CALL_TEST_SOUNDS));

        host = std::make_unique<QWidget>();
        host->resize(1024, 700);
        vc = std::make_unique<ZRCallManagerVC>();
        QWidget* v = vc->view();
        v->setParent(host.get());
        ui::RelationalLayout::pinEdges(v);
        host->show();
        ui::RelationalLayout::of(host.get())->apply();
    }

    void TearDown() override
    {
        vc.reset();
        host.reset();
        pumpPending();
        ZRCallBridge::shared() = ZRCallBridge();
        ZRCallWindowHooks::shared() = ZRCallWindowHooks();
        ui::UserDefaults::setStandardPath(QString());
    }

    bool inState(const QString& state) const { return vc->callStateManager()->isEqualState(state); }

    void incoming(int id, const std::string& user = "1001", const std::string& display = "Alice")
    {
        postFromCore("TalkIncomingNotify", {{"TalkData", talkData(id, user, display)}});
    }
    void established(int id, bool video = false)
    {
        postFromCore("TalkEstablishedNotify", {{"TalkData", talkData(id, "1001", "Alice", video)}});
    }
    // An incoming call answered on its screen and established: a talk.
    void answeredTalk(int id, bool video = false)
    {
        incoming(id);
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZRIncomingCallView*>(vc->coverView()) != nullptr));
        QTest::mouseClick(dynamic_cast<ZRIncomingCallView*>(vc->coverView())->anserBtn(), Qt::LeftButton);
        established(id, video);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::OnTalkingState)));
    }
    void finished(int id, int result, int code = 0)
    {
        postFromCore("TalkFinishedNotify", {{"CallID", id}, {"CallResult", result}, {"FinishCode", code}});
    }

    // An incoming call, answered on its screen and established by the core.
    void answerIntoATalk(int id)
    {
        incoming(id);
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZRIncomingCallView*>(vc->coverView()) != nullptr));
        QTest::mouseClick(dynamic_cast<ZRIncomingCallView*>(vc->coverView())->anserBtn(), Qt::LeftButton);
        established(id);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::OnTalkingState)));
    }

    BridgeRecord rec;
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<ZRCallManagerVC> vc;
};
