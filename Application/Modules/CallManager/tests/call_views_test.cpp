// The in-call views and the current-call record: tables of result codes,
// clock texts, pad keys and volume positions; the control bar on a fake
// clock; device lists and switches; the ring's owner.
#include "call_support.h"

#include <QKeyEvent>
#include <QSlider>
#include <QTest>

#include "AppLanguageManager.h"
#include "test_table.h"

using namespace ZRCallState;

TEST_F(CallFixture, ResultCodeGivesTheOverlayTexts)
{
    const struct
    {
        int result;
        const char* text;
        const char* detail;
    } rows[] = {
        {1, "Remote endpoint application cleared call", ""},
        {2, "Local ends up the session", ""},
        {3, "Local ends up the session", ""},
        {4, "Local ends up the session", ""},
        {5, "", ""},
        {6, "Call Failed", ""},
        {7, "Call Failed", ""},
        {8, "", ""},
        {9, "Call Failed", "Network unavailable"},
        {10, "Call Failed", ""},
        {11, "", ""},
        {-1, "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.result);
        QString text, detail;
        vc->reportResult(row.result, 0, &text, &detail);
        EXPECT_EQ(text, QString::fromLatin1(row.text));
        EXPECT_EQ(detail, QString::fromLatin1(row.detail));
    }
}

TEST(CallClock, ElapsedTimeGivesTheClockText)
{
    const struct
    {
        qint64 ms;
        const char* text;
    } rows[] = {
        {0, "00:00:00"},       {999, "00:00:00"},       {1000, "00:00:01"},     {59'999, "00:00:59"},
        {60'000, "00:01:00"},  {3'599'000, "00:59:59"}, {3'600'000, "01:00:00"}, {360'000'000, "100:00:00"},
        {-5000, "00:00:00"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.ms);
        EXPECT_EQ(ZRCallManagerVC::getTalkTimeLength(row.ms), QString::fromLatin1(row.text));
    }
}

TEST(DtmfPad, IndexesMapToKeysAndAreBoundsChecked)
{
    const char keys[] = "123456789*0#";
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(dtmfKeyForIndex(i).has_value());
        EXPECT_EQ(*dtmfKeyForIndex(i), keys[i]);
        EXPECT_EQ(dtmfIndexForKey(QLatin1Char(keys[i])), i);
    }
    for (int bad : {-1, 12, 100, INT_MIN})
        EXPECT_FALSE(dtmfKeyForIndex(bad).has_value()) << bad;
    EXPECT_FALSE(dtmfIndexForKey(QLatin1Char('a')).has_value());
}

TEST_F(CallFixture, DtmfPadSendsDigitsToTheCall)
{
    ZRCallManagerDataSource::getInstance().saveCallId(7);
    ZRDTMFView pad(host.get());
    pad.show();
    QTest::mouseClick(pad.key(9), Qt::LeftButton);  // "*"
    QTest::mouseClick(pad.key(10), Qt::LeftButton); // "0"
    QTest::keyRelease(&pad, Qt::Key_NumberSign, Qt::NoModifier);
    pad.pressIndex(12); // out of range: nothing
    const std::vector<std::pair<int, char>> expected = {{7, '*'}, {7, '0'}, {7, '#'}};
    EXPECT_EQ(rec.dtmf, expected);
    EXPECT_EQ(pad.inputText(), QStringLiteral("*0#"));

    // Keys reach the pad only while it is shown.
    pad.hide();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QCoreApplication::sendEvent(&pad, &release);
    EXPECT_EQ(rec.dtmf.size(), 3u);
}

TEST_F(CallFixture, VolumeSliderMapsToTheCoreScaleAndUnmuteIsAudible)
{
    const struct
    {
        int position;
        int volume;
    } rows[] = {{0, 0}, {1, 5}, {50, 256}, {99, 506}, {100, 512}, {150, 512}, {-3, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.position);
        EXPECT_EQ(volumeFromSliderPosition(row.position), row.volume);
    }
    ZRVolumeProfileView popup(host.get());
    popup.show();
    popup.slider()->setValue(50);
    EXPECT_EQ(rec.volume, 256);
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().savedVolume(), 256);
    popup.muteButton()->click();
    EXPECT_EQ(rec.volume, 0);
    popup.muteButton()->click();
    EXPECT_EQ(rec.volume, 256);

    // With nothing saved (or a silent volume saved), un-muting is still audible.
    ZRCallManagerDataSource::getInstance().reset();
    ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(true);
    ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(false);
    EXPECT_GT(rec.volume, 0);
}

TEST_F(CallFixture, ControlBarHidesOnTheFakeClockUnlessThePointerOrAPopupHoldsIt)
{
    std::vector<std::function<void()>> due;
    ZRCallManagerDataSource::getInstance().saveCallType(1);
    ZRTalkSessionVC session;
    session.setScheduler([&due](int ms, std::function<void()> fn) {
        EXPECT_EQ(ms, ZRTalkSessionVC::kAutoHideMilliseconds);
        due.push_back(std::move(fn));
    });
    session.view()->setParent(host.get());
    session.view()->resize(host->size());
    session.showTalkControlBar();
    auto runDue = [&due] {
        auto now = std::move(due);
        due.clear();
        for (auto& fn : now)
            fn();
    };

    session.autoHideControlPan();
    runDue();
    EXPECT_FALSE(session.isBarShown()) << "no pointer: hidden after 3 s";

    session.mouseInView();
    EXPECT_TRUE(session.isBarShown());
    session.mouseOutView(true);
    session.mouseInView();
    runDue();
    EXPECT_TRUE(session.isBarShown()) << "the pointer came back in time";

    session.didSelectBarBtnItem(ZRControlPanBtnType::Volume);
    session.mouseOutView(true);
    EXPECT_TRUE(due.empty()) << "an open pop-up holds the bar";
    session.mouseOutView(false);
    runDue();
    EXPECT_FALSE(session.isBarShown());
    EXPECT_FALSE(session.volumeView()->isVisible()) << "leaving through the bottom closes the pop-ups";
}

TEST_F(CallFixture, MuteButtonShowsWhatTheCoreDid)
{
    ZRCallManagerDataSource::getInstance().saveCallType(1);
    ZRTalkSessionVC session;
    session.view();
    QAbstractButton* mute = session.controlBar()->muteButton();
    rec.muteResult = false; // the core refuses to mute
    mute->click();
    EXPECT_FALSE(mute->isChecked());
    EXPECT_FALSE(ZRCallManagerDataSource::getInstance().getSpeakermuteState());
    rec.muteResult = true;
    mute->click();
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(ZRCallManagerDataSource::getInstance().getSpeakermuteState());
}

TEST_F(CallFixture, AudioCallGreysSharingAndCamera)
{
    ZRTalkControlBar audio(2, host.get());
    EXPECT_FALSE(audio.button(ZRControlPanBtnType::ScreenShare)->isEnabled());
    EXPECT_FALSE(audio.button(ZRControlPanBtnType::VideoMute)->isEnabled());
    EXPECT_TRUE(audio.button(ZRControlPanBtnType::EndCall)->isEnabled());
    ZRTalkControlBar video(1, host.get());
    EXPECT_TRUE(video.button(ZRControlPanBtnType::ScreenShare)->isEnabled());
}

TEST_F(CallFixture, DeviceListsStartWithTheDefaultEntryAndSwitchesReportTheCore)
{
    ZRCallBridge& b = ZRCallBridge::shared();
    EXPECT_FALSE(ZRCallManagerDataSource::getAudioOutputDeviceList().has_value());
    b.getAudioOutputDeviceList = [] { return ZRCallBridge::NameList(std::vector<std::string>{"Speakers"}); };
    b.getCameraList = [] { return std::vector<std::string>{"Cam A", "Cam B"}; };
    const auto speakers = ZRCallManagerDataSource::getAudioOutputDeviceList();
    ASSERT_TRUE(speakers.has_value());
    EXPECT_EQ(*speakers, (QStringList{ZRCallManagerDataSource::defaultDeviceEntry(), QStringLiteral("Speakers")}));
    EXPECT_EQ(ZRCallManagerDataSource::getCameraList()->size(), 3);

    int setterCalls = 0;
    b.setAudioOutputDevice = [&](const char*) {
        ++setterCalls;
        return false;
    };
    EXPECT_FALSE(ZRCallManagerDataSource::switchAudioOutputDevice(ZRCallManagerDataSource::defaultDeviceEntry()));
    EXPECT_EQ(setterCalls, 0);
    EXPECT_FALSE(ZRCallManagerDataSource::switchAudioOutputDevice(QStringLiteral("Speakers")))
        << "the core refused: not reported as success";
    EXPECT_EQ(setterCalls, 1);

    std::string current = "Cam A";
    b.switchCamera = [&](const char* name) {
        if (std::string(name) == "Cam B")
            current = name;
    };
    b.getCurrentCamera = [&] { return current; };
    EXPECT_FALSE(ZRCallManagerDataSource::switchCameraDevice(QStringLiteral("Cam Gone")));
    EXPECT_TRUE(ZRCallManagerDataSource::switchCameraDevice(QStringLiteral("Cam B")));
}

TEST_F(CallFixture, AScreenStopsOnlyItsOwnRing)
{
    ZRSoundPlayer& player = ZRSoundPlayer::defaultPlayer();
    ASSERT_FALSE(player.ringSoundPath().isEmpty());
    auto first = std::make_unique<ZRIncomingCallView>(QStringLiteral("A"), QStringLiteral("1"), 1);
    auto second = std::make_unique<ZRIncomingCallView>(QStringLiteral("B"), QStringLiteral("2"), 1);
    const int stops = rec.stops;
    first.reset();
    EXPECT_EQ(rec.stops, stops) << "the first screen's teardown left the second's ring alone";
    EXPECT_TRUE(player.isPlaying());
    second.reset();
    EXPECT_EQ(rec.stops, stops + 1);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(CallFixture, LongNamesAreCutAtWholeCharacters)
{
    // A family emoji is one character made of several code points.
    QString name;
    for (int i = 0; i < 60; ++i)
        name += QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    ZRIncomingCallView screen(name, QStringLiteral("1001"), 1, host.get());
    screen.resize(300, 600);
    screen.show();
    const QString shown = screen.nameLabel()->text();
    ASSERT_LT(shown.size(), name.size());
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
    const QString kept = shown.chopped(1);
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    EXPECT_EQ(kept.size() % family.size(), 0) << "cut inside a character";
    EXPECT_EQ(screen.nameLabel()->toolTip(), name);
}

TEST(CallQuality, LossPairGivesTheQualityIcon)
{
    const struct
    {
        int send, receive;
        const char* icon;
    } rows[] = {
        {0, 0, "call_statistics_5"}, {1, 0, "call_statistics_4"}, {0, 2, "call_statistics_3"},
        {3, 1, "call_statistics_2"}, {4, 4, "call_statistics_1"}, {5, 0, "call_statistics_0"},
        {0, 77, "call_statistics_0"}, {-1, 2, "call_statistics_3"}, {-1, -1, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.send) + "/" + std::to_string(row.receive));
        EXPECT_EQ(ZRCallManagerVC::qualityIconForLoss(row.send, row.receive), QString::fromLatin1(row.icon));
    }
    const struct
    {
        const char* text;
        int loss;
    } texts[] = {{"3%", 3}, {"12.5%", 12}, {"%", 0}, {"", 0}, {"abc%", 0}, {"-1%", -1}, {"99999999999%", 1000000}};
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        const std::string text = t.text;
        EXPECT_EQ(ZRCallManagerVC::lossPercentFromText(&text), t.loss);
    }
    EXPECT_EQ(ZRCallManagerVC::lossPercentFromText(nullptr), 0);
}

TEST_F(CallFixture, StatisticsTickShowsTheCallQualityAndStopsWithTheCall)
{
    auto stats = std::make_shared<TalkStatistics>();
    stats->setM_strAudioLostPercentSend(bridgeMakeText("1%"));
    stats->setM_strAudioLostPercentRecv(bridgeMakeText("3%"));
    ZRCallBridge::shared().getCallStatistics = [stats](int id) {
        return id == 7 ? stats : std::shared_ptr<TalkStatistics>();
    };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZRIncomingCallView*>(vc->coverView()) != nullptr));
    QTest::mouseClick(dynamic_cast<ZRIncomingCallView*>(vc->coverView())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    ZRCallManagerDataSource::getInstance().saveCallType(2);
    vc->updateTalkSessionStatistics();
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getLostPercentInt(), 3);
    EXPECT_EQ(vc->talkInfoBtn()->property("qualityIcon").toString(), QStringLiteral("call_statistics_2"));
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_FALSE(vc->checkNetWorkTimer()->isActive());
}
