// The in-call views and the current-call record: tables of result codes,
// clock texts, pad keys and volume positions; the control bar on a fake
// clock; device lists and switches; the ring's owner.
#include "call_support.h"

#include <QAccessible>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <QKeyEvent>
#include <QSlider>
#include <QPushButton>
#include <QTest>

#include "AppLanguageManager.h"
#include "TalkDataDef.h"
#include "ZRCaptureDeviceWatch.h"
#include "ZRMoreMenuView.h"
#include "ZRTalkInfoGrid.h"
#include "ZRTalkInfoVC.h"
#include "ZRVideoMuteView.h"
#include "ZRVideoRenderSurface.h"
#include "test_table.h"
#include "ui/announcer.h"
#include "ui/keyboard_access.h"
#include "ui/notification_center.h"

using namespace ZRCallState;

TEST_F(CallFixture, ResultCodeGivesTheOverlayTexts)
{
    const struct
    {
        int result;
        int code; // the protocol's finish code
        const char* text;
        const char* detail;
    } rows[] = {
        {1, 0, "Remote endpoint application cleared call", ""},
        {1, 487, "Remote endpoint application cleared call", ""},
        {1, 603, "Call Failed", "The far end declined the call"},
        {1, 607, "Call Failed", "The far end declined the call"},
        {1, 486, "Call Failed", "The other party is busy"},
        {1, 600, "Call Failed", "The other party is busy"},
        {1, 404, "Call Failed", "The number was not found"},
        {1, 604, "Call Failed", "The number was not found"},
        {1, 488, "Call Failed", "No audio or video format in common with the other party"},
        {1, 606, "Call Failed", "No audio or video format in common with the other party"},
        {1, 408, "Call Failed", "The other party cannot be reached"},
        {1, 480, "Call Failed", "The other party cannot be reached"},
        {1, 401, "Call Failed", "Wrong account name or password"},
        {1, 403, "Call Failed", "Wrong account name or password"},
        {1, 407, "Call Failed", "Wrong account name or password"},
        // Refusals no detail above names: the code and its standard meaning, else its class's.
        {1, 500, "Call Failed", "The call was refused: 500 Server Internal Error"},
        {1, 415, "Call Failed", "The call was refused: 415 Unsupported Media Type"},
        {1, 499, "Call Failed", "The call was refused: 499 Request Failure"},
        {1, 599, "Call Failed", "The call was refused: 599 Server Failure"},
        {1, 699, "Call Failed", "The call was refused: 699 Global Failure"},
        {2, 0, "Local ends up the session", ""},
        {3, 486, "Local ends up the session", ""},
        {4, 0, "Local ends up the session", ""},
        {5, 0, "", ""},
        {6, 0, "Call Failed", "Unknown protocol"},
        {7, 0, "Call Failed",
         "Usable account"}, // the key; the English table shows it as "No account is enabled"
        {8, 0, "", ""},
        {9, 0, "Call Failed", "Network unavailable"},
        {10, -1, "Call Failed", ""},
        // The core hung up a call whose media encryption could not start.
        {0, kTalkFinishNoEncryption, "Call Failed", "The call's media encryption could not be started"},
        {2, kTalkFinishNoEncryption, "Call Failed", "The call's media encryption could not be started"},
        {11, 0, "", ""},
        {-1, 0, "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.result) + " " + std::to_string(row.code));
        QString text, detail;
        vc->reportResult(row.result, row.code, &text, &detail);
        EXPECT_EQ(text, QString::fromLatin1(row.text));
        EXPECT_EQ(detail, QString::fromLatin1(row.detail));
    }
}

// The refusal's detail line in the shipped tables of both languages.
TEST_F(CallFixture, RefusalDetailIsInTheLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* text;
        const char* detail;
    } languages[] = {{"en", "Call Failed", "The call was refused: 500 Server Internal Error"},
                     {"zh-Hans", "呼叫失败", "呼叫被拒绝：500 服务器内部错误"}};
    for (const auto& lang : languages)
    {
        TABLE_ROW_TRACE(languages, lang);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        QString text, detail;
        vc->reportResult(1, 500, &text, &detail);
        EXPECT_EQ(text, QString::fromUtf8(lang.text));
        EXPECT_EQ(detail, QString::fromUtf8(lang.detail));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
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

    // Held keys repeat nothing; two characters or a letter are no key.
    pad.show();
    const size_t sent = rec.dtmf.size();
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"), true);
    QKeyEvent twoChars(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, QStringLiteral("12"));
    QKeyEvent letter(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent keypad(QEvent::KeyRelease, Qt::Key_7, Qt::KeypadModifier, QStringLiteral("7"));
    for (QKeyEvent* e : {&repeat, &twoChars, &letter, &keypad})
        QCoreApplication::sendEvent(&pad, e);
    ASSERT_EQ(rec.dtmf.size(), sent + 1);
    EXPECT_EQ(rec.dtmf.back(), std::make_pair(7, '7')) << "the keypad's digits count";

    // Without a call nothing is sent; "*" shows as ".".
    ZRCallManagerDataSource::getInstance().saveCallId(0);
    ZRDTMFView idle(host.get());
    idle.show();
    idle.pressIndex(9);
    idle.pressIndex(4);
    EXPECT_EQ(rec.dtmf.size(), sent + 1);
    EXPECT_EQ(idle.inputText(), QStringLiteral(".5"));
}

// A key sends the tone of the character it typed as it went down: the
// platform may read the release without the Shift that was held (Shift+3
// pressed as "#" comes back up as "3"), and the layout, not the key's
// place, says which character a key types.
TEST_F(CallFixture, DtmfPadSendsTheCharacterTypedWhateverTheLayout)
{
    ZRCallManagerDataSource::getInstance().saveCallId(3);
    ZRDTMFView pad(host.get());
    pad.show();
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, keypad = Qt::KeypadModifier, none = Qt::NoModifier;
    const struct
    {
        const char* what;
        int pressKey;
        Qt::KeyboardModifiers pressMods;
        const char* pressText;
        int releaseKey;
        const char* releaseText;
        quint32 scanCode; // 0: the platform gives none
        char sent;        // 0: nothing
    } rows[] = {
        {"Shift+3, Shift up first (US)", Qt::Key_NumberSign, shift, "#", Qt::Key_3, "3", 12, '#'},
        {"Shift+8, Shift up first (US)", Qt::Key_Asterisk, shift, "*", Qt::Key_8, "8", 17, '*'},
        {"Shift+3, Shift still down (US)", Qt::Key_NumberSign, shift, "#", Qt::Key_NumberSign, "#", 12, '#'},
        {"keypad *", Qt::Key_Asterisk, keypad, "*", Qt::Key_Asterisk, "*", 63, '*'},
        {"keypad 0", Qt::Key_0, keypad, "0", Qt::Key_0, "0", 90, '0'},
        {"Shift+& types 1 (French)", Qt::Key_1, shift, "1", Qt::Key_Ampersand, "&", 10, '1'},
        {"& without Shift (French)", Qt::Key_Ampersand, none, "&", Qt::Key_Ampersand, "&", 10, 0},
        {"# on its own key (German)", Qt::Key_NumberSign, none, "#", Qt::Key_NumberSign, "#", 51, '#'},
        {"no scan code", Qt::Key_NumberSign, shift, "#", Qt::Key_3, "3", 0, '#'},
        {"Ctrl+7: no text, by the key", Qt::Key_7, Qt::ControlModifier, "", Qt::Key_7, "", 16, '7'},
        {"a letter", Qt::Key_A, none, "a", Qt::Key_A, "a", 38, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        rec.dtmf.clear();
        // With no scan code the key goes by its symbol, the same both ways.
        const int releaseKey = row.scanCode ? row.releaseKey : row.pressKey;
        QKeyEvent press(QEvent::KeyPress, row.pressKey, row.pressMods, row.scanCode, 0, 0,
                        QString::fromLatin1(row.pressText));
        QKeyEvent release(QEvent::KeyRelease, releaseKey, Qt::NoModifier, row.scanCode, 0, 0,
                          QString::fromLatin1(row.scanCode ? row.releaseText : row.pressText));
        QCoreApplication::sendEvent(&pad, &press);
        QCoreApplication::sendEvent(&pad, &release);
        if (row.sent)
            EXPECT_EQ(rec.dtmf, (std::vector<std::pair<int, char>>{{3, row.sent}}));
        else
            EXPECT_TRUE(rec.dtmf.empty()) << rec.dtmf.front().second;
    }
    // A release whose press the pad never saw goes by what the release reads.
    rec.dtmf.clear();
    QKeyEvent lone(QEvent::KeyRelease, Qt::Key_NumberSign, Qt::NoModifier, 12, 0, 0, QStringLiteral("#"));
    QCoreApplication::sendEvent(&pad, &lone);
    EXPECT_EQ(rec.dtmf, (std::vector<std::pair<int, char>>{{3, '#'}}));
}

TEST_F(CallFixture, PopupsHideThemselvesOnlyAfterThePointerWasInside)
{
    int hidden = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidAutoHideSubMenuView"), &owner,
                                                        [&hidden](const ui::Notification&) { ++hidden; });
    ZRDTMFView pad(host.get());
    ZRVolumeProfileView volume(host.get());
    int expected = 0;
    for (QWidget* popup : {static_cast<QWidget*>(&pad), static_cast<QWidget*>(&volume)})
    {
        SCOPED_TRACE(popup->objectName().toStdString());
        // Away from the pointer, so only the test's events move it.
        QCursor::setPos(host->mapToGlobal(QPoint(1, 1)));
        popup->move(600, 300);
        popup->show();
        pumpPending();
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(popup, &leave);
        pumpPending();
        EXPECT_TRUE(popup->isVisible()) << "never entered: it stays";
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(popup, &enter);
        QCoreApplication::sendEvent(popup, &leave);
        QCoreApplication::sendEvent(popup, &leave);
        pumpPending();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(hidden, ++expected) << "posted once";
    }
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

    // The scroll wheel moves the slider only while the pop-up is shown.
    const auto wheel = [&popup](int notches)
    {
        QWheelEvent event(QPointF(30, 80), popup.mapToGlobal(QPointF(30, 80)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&popup, &event);
    };
    wheel(2);
    EXPECT_EQ(popup.slider()->value(), 56) << "3 a notch";
    EXPECT_EQ(rec.volume, volumeFromSliderPosition(56));
    popup.hide();
    wheel(2);
    EXPECT_EQ(popup.slider()->value(), 56);
    EXPECT_EQ(rec.volume, volumeFromSliderPosition(56));
    popup.show();
    const struct
    {
        int from, notches, to;
    } wheelRows[] = {{97, 1, 100}, {98, 1, 100}, {96, 1, 99}, {3, -1, 0}, {4, -1, 1}};
    for (const auto& row : wheelRows)
    {
        SCOPED_TRACE(row.from);
        popup.slider()->setValue(row.from);
        wheel(row.notches);
        EXPECT_EQ(popup.slider()->value(), row.to);
        EXPECT_EQ(rec.volume, volumeFromSliderPosition(row.to));
    }
    const struct
    {
        int volume, position;
    } back[] = {{512, 100}, {261, 50}, {5, 0}, {0, 0}, {700, 100}, {-5, 0}};
    for (const auto& row : back)
    {
        SCOPED_TRACE(row.volume);
        EXPECT_EQ(sliderPositionFromVolume(row.volume), row.position);
    }

    // Muted, then the slider moves: its volume is heard and the icon shows it on.
    popup.muteButton()->click();
    ASSERT_TRUE(popup.muteButton()->isChecked());
    EXPECT_EQ(rec.volume, 0);
    popup.slider()->setValue(40);
    EXPECT_EQ(rec.volume, volumeFromSliderPosition(40));
    EXPECT_FALSE(popup.muteButton()->isChecked());

    // With nothing saved (or a silent volume saved), un-muting is still audible.
    ZRCallManagerDataSource::getInstance().reset();
    ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(true);
    ZRCallManagerDataSource::getInstance().turnVolumeOnOrOff(false);
    EXPECT_GT(rec.volume, 0);
}

TEST_F(CallFixture, ControlBarHidesOnTheFakeClockUnlessThePointerOrAPopupHoldsIt)
{
    std::vector<std::function<void()>> due;
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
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
    // The band stays to bring the bar back when the pointer enters it.
    ASSERT_NE(session.trackingView(), nullptr);
    EXPECT_TRUE(session.trackingView()->isVisible());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(session.trackingView(), &enter);
    EXPECT_TRUE(session.isBarShown());
    session.mouseOutView(true);
    runDue();
    EXPECT_FALSE(session.isBarShown());

    session.mouseInView();
    EXPECT_TRUE(session.isBarShown());
    session.mouseOutView(true);
    session.mouseInView();
    runDue();
    EXPECT_TRUE(session.isBarShown()) << "the pointer came back in time";

    session.didSelectBarBtnItem(ZRControlPanBtnType::Volume);
    pumpPending();
    ASSERT_NE(session.volumeView(), nullptr);
    EXPECT_TRUE(session.volumeView()->isVisible());
    session.mouseOutView(true);
    EXPECT_TRUE(due.empty()) << "an open pop-up holds the bar";
    session.mouseOutView(false);
    runDue();
    EXPECT_FALSE(session.isBarShown());
    EXPECT_FALSE(session.volumeView()->isVisible()) << "leaving through the bottom closes the pop-ups";
}

// Each pop-up of the bar by keys, in either language: Return on its button
// opens it with the focus on its first control and tells its title, its
// keys act there, and Escape, Tab or Shift+Tab leave it for the bar.
TEST_F(CallFixture, PopupsTakeTheKeyboardAndGiveItBackInEitherLanguage)
{
    ui::KeyboardAccess::install();
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    ZRCallManagerDataSource::getInstance().saveCallId(5);
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);
    for (const char* code : {"en", "zh-Hans"})
    {
        SCOPED_TRACE(code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(code));
        ZRTalkSessionVC session;
        session.setScheduler([](int, std::function<void()>) {});
        session.view()->setParent(host.get());
        session.view()->resize(host->size());
        session.view()->show();
        session.showTalkControlBar();
        QApplication::setActiveWindow(host.get());
        ZRTalkControlBar* bar = session.controlBar();
        const struct
        {
            ZRControlPanBtnType button;
            Qt::Key leave;
            Qt::KeyboardModifiers mods;
            ZRControlPanBtnType back; // the bar's button that has the focus after
        } rows[] = {
            {ZRControlPanBtnType::Volume, Qt::Key_Escape, Qt::NoModifier, ZRControlPanBtnType::Volume},
            {ZRControlPanBtnType::DTMF, Qt::Key_Tab, Qt::NoModifier, ZRControlPanBtnType::More},
            {ZRControlPanBtnType::More, Qt::Key_Backtab, Qt::ShiftModifier, ZRControlPanBtnType::More},
        };
        for (const auto& row : rows)
        {
            TABLE_ROW_TRACE(rows, row);
            ZRControlPanView* button = bar->button(row.button);
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Return);
            pumpPending();
            QWidget* popup =
                row.button == ZRControlPanBtnType::Volume ? static_cast<QWidget*>(session.volumeView())
                : row.button == ZRControlPanBtnType::DTMF ? static_cast<QWidget*>(session.dtmfView())
                                                          : static_cast<QWidget*>(session.moreView());
            ASSERT_TRUE(popup && popup->isVisible());
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && popup->isAncestorOf(focus)) << "the focus stayed on the bar";
            const QAccessibleInterface* named = QAccessible::queryAccessibleInterface(focus);
            EXPECT_FALSE(named && named->text(QAccessible::Name).isEmpty())
                << "the first control has no name";
            EXPECT_EQ(ui::lastAnnouncement(popup), button->accessibleName()) << "the title told";
            EXPECT_EQ(popup->accessibleName(), button->accessibleName());
            if (row.button == ZRControlPanBtnType::Volume)
            {
                auto* slider = session.volumeView()->slider();
                EXPECT_EQ(focus, slider);
                const int before = slider->value();
                QTest::keyClick(slider, before > 0 ? Qt::Key_Down : Qt::Key_Up);
                QTest::keyClick(slider, before > 10 ? Qt::Key_PageDown : Qt::Key_PageUp);
                EXPECT_EQ(std::abs(slider->value() - before), 11);
                EXPECT_EQ(rec.volume, volumeFromSliderPosition(slider->value()));
            }
            else if (row.button == ZRControlPanBtnType::DTMF)
            {
                EXPECT_EQ(focus, session.dtmfView()->key(0)) << "the pad starts on its 1";
                rec.dtmf.clear();
                QTest::keyClick(focus, Qt::Key_NumberSign, Qt::ShiftModifier);
                QTest::keyClick(focus, Qt::Key_Right); // the arrows walk the pad
                EXPECT_EQ(QApplication::focusWidget(), session.dtmfView()->key(1));
                EXPECT_EQ(rec.dtmf, (std::vector<std::pair<int, char>>{{5, '#'}}));
            }
            else
                EXPECT_EQ(focus, session.moreView()->deviceButton());
            if (qEnvironmentVariableIsSet("GRAB_DIR"))
                EXPECT_TRUE(
                    host->grab().save(QStringLiteral("%1/%2-popup-%3-by-keys.png")
                                          .arg(qEnvironmentVariable("GRAB_DIR"), QString::fromLatin1(code))
                                          .arg(int(row.button))));
            QTest::keyClick(QApplication::focusWidget(), row.leave, row.mods);
            pumpPending();
            EXPECT_FALSE(popup->isVisible()) << "the key left the pop-up open";
            EXPECT_EQ(QApplication::focusWidget(), bar->button(row.back));
        }
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST_F(CallFixture, ControlBarStaysWithTheKeyboardAndComesBackOnF6OrAnyMove)
{
    std::vector<std::function<void()>> due;
    ui::KeyboardAccess::install(); // the program's keyboard rules: Return presses, the ring
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
    auto* elsewhere = new QPushButton(QStringLiteral("Call Statistics"), host.get());
    elsewhere->move(10, 10);
    elsewhere->show();
    ZRTalkSessionVC session;
    session.setScheduler([&due](int, std::function<void()> fn) { due.push_back(std::move(fn)); });
    session.view()->setParent(host.get());
    session.view()->resize(host->size());
    session.view()->show();
    session.showTalkControlBar();
    QApplication::setActiveWindow(host.get());
    const auto rest = [&due] {
        while (!due.empty())
        {
            auto now = std::move(due);
            due.clear();
            for (auto& fn : now)
                fn();
        }
    };
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->accessibleName().toStdString() : std::string("(none)");
    };
    elsewhere->setFocus();
    session.autoHideControlPan();
    rest();
    ASSERT_FALSE(session.isBarShown());

    // F6 brings the bar back with the focus on its first control; Tab goes
    // along it as drawn; the bar stays however long the keyboard rests there.
    QTest::keyClick(elsewhere, Qt::Key_F6);
    EXPECT_TRUE(session.isBarShown());
    EXPECT_EQ(focusName(), "Screen Share");
    for (const char* next : {"Volume", "Video Mute", "Mute", "End Call", "DTMF", "More"})
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), next);
    }
    rest();
    EXPECT_TRUE(session.isBarShown()) << "the focus on it holds the bar";

    // F6 again: the focus goes back where it was, and the bar hides at rest.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);
    rest();
    EXPECT_FALSE(session.isBarShown());

    // The pointer moving anywhere over the call view shows it, far above the
    // bar's band; it hides after a rest away from the bar.
    QTest::mouseMove(host.get(), QPoint(500, 100));
    EXPECT_TRUE(session.isBarShown()) << "a move over the video";
    rest();
    EXPECT_FALSE(session.isBarShown());
    // A key typed in the window shows it too, so the next Tab can reach it.
    QTest::keyClick(elsewhere, Qt::Key_Shift);
    EXPECT_TRUE(session.isBarShown()) << "a key typed";
    rest();
    EXPECT_FALSE(session.isBarShown());
}

TEST_F(CallFixture, MuteButtonShowsWhatTheCoreDid)
{
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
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

TEST_F(CallFixture, MicrophonesGoingAndComingMuteButNeverUndoTheUsersMute)
{
    std::vector<std::string> mics{"USB Mic"};
    ZRCallBridge::shared().getAudioInputDeviceList = [&mics] { return ZRCallBridge::NameList(mics); };
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    data.saveCallType(ZRCallType::Audio);
    ZRTalkSessionVC session;
    session.view();
    QAbstractButton* mute = session.controlBar()->muteButton();
    const auto settle = [](const char* name)
    {
        ui::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
        pumpPending();
    };

    // The last microphone goes: muted; it comes back: unmuted.
    mics.clear();
    settle("DidEnterStableDisConnectNotification");
    EXPECT_TRUE(data.getSpeakermuteState());
    EXPECT_TRUE(mute->isChecked());
    mics = {"USB Mic"};
    settle("DidEnterStableConnectNotification");
    EXPECT_FALSE(data.getSpeakermuteState());
    EXPECT_FALSE(mute->isChecked());

    // The user mutes: a microphone plugged in leaves it muted.
    mute->click();
    ASSERT_TRUE(data.getSpeakermuteState());
    mics = {"USB Mic", "Headset"};
    settle("DidEnterStableConnectNotification");
    EXPECT_TRUE(data.getSpeakermuteState()) << "the user's mute stays";
    mics.clear();
    settle("DidEnterStableDisConnectNotification");
    mics = {"Headset"};
    settle("DidEnterStableConnectNotification");
    EXPECT_TRUE(data.getSpeakermuteState()) << "still the user's mute, not ours";

    // A microphone still present when another goes: nothing changes.
    mute->click();
    ASSERT_FALSE(data.getSpeakermuteState());
    settle("DidEnterStableDisConnectNotification");
    EXPECT_FALSE(data.getSpeakermuteState());
}

TEST_F(CallFixture, AudioCallGreysSharingAndCamera)
{
    ZRTalkControlBar audio(ZRCallType::Audio, host.get());
    EXPECT_FALSE(audio.button(ZRControlPanBtnType::ScreenShare)->isEnabled());
    EXPECT_FALSE(audio.button(ZRControlPanBtnType::VideoMute)->isEnabled());
    EXPECT_TRUE(audio.button(ZRControlPanBtnType::EndCall)->isEnabled());
    ZRTalkControlBar video(ZRCallType::Video, host.get());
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

// The far end's ringing can be reported before the outgoing screen is shown:
// the ring-back then starts without an owner, and the screen that goes away
// (the call answered or ended) must still stop it.
TEST_F(CallFixture, ARingBackStartedBeforeItsScreenStopsWhenAScreenGoesAway)
{
    ZRSoundPlayer& player = ZRSoundPlayer::defaultPlayer();
    ASSERT_FALSE(player.waitSoundPath().isEmpty());
    player.playRingbackSound(nullptr);
    ASSERT_TRUE(player.isPlaying());
    const int stops = rec.stops;
    auto screen = std::make_unique<ZROutGoingCallView>(QStringLiteral("B"), QStringLiteral("2"), 1);
    screen.reset();
    EXPECT_EQ(rec.stops, stops + 1) << "the ring-back plays on after its call";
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
    ZRCallBridge::shared().getCallData = [](int id) { return talkData(id, "1001", "<b>Alice</b>"); };
    ASSERT_NO_FATAL_FAILURE(answerIntoATalk(7));
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);
    vc->updateTalkSessionStatistics();
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getLostPercentInt(), 3);
    EXPECT_EQ(vc->talkInfoBtn()->property("qualityIcon").toString(), QStringLiteral("call_statistics_2"));
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_FALSE(vc->checkNetWorkTimer()->isActive());
}

// Each tick reads the loss pair of the call's own kind: a video call's video
// send and receive loss, an audio call's audio pair; the worse of the two is
// the figure and picks the icon, and an unchanged figure is announced once.
TEST_F(CallFixture, CallQualityWeighsTheLossOfTheCallsOwnMedia)
{
    auto stats = std::make_shared<TalkStatistics>();
    ZRCallBridge::shared().getCallStatistics = [stats](int id) {
        return id == 7 ? stats : std::shared_ptr<TalkStatistics>();
    };
    ZRCallBridge::shared().getCallData = [](int id) { return talkData(id, "1001", "Alice"); };
    ASSERT_NO_FATAL_FAILURE(answerIntoATalk(7));
    int announced = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidLostPercentDataChange"), &owner,
                                                        [&](const ui::Notification&) { ++announced; });
    const struct
    {
        ZRCallType callType;
        const char *videoSend, *videoRecv, *audioSend, *audioRecv;
        int figure;
        const char* icon;
    } rows[] = {
        {ZRCallType::Video, "3%", "12%", "0%", "0%", 12,
         "call_statistics_0"},                                               // the video receive loss decides
        {ZRCallType::Video, "0%", "4%", "9%", "9%", 4, "call_statistics_1"}, // the audio loss does not count
        {ZRCallType::Video, "2%", "0%", "0%", "0%", 2, "call_statistics_3"}, // nor does a better receive side
        {ZRCallType::Audio, "9%", "9%", "1%", "0%", 1,
         "call_statistics_4"}, // an audio call: the audio pair only
        {ZRCallType::Audio, "0%", "0%", "0%", "3%", 3, "call_statistics_2"},
        {ZRCallType::Video, "", "", "7%", "7%", 0, "call_statistics_5"}, // video not started: no loss
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.callType == ZRCallType::Video ? "video " : "audio ") + row.videoSend +
                     "/" + row.videoRecv + " " + row.audioSend + "/" + row.audioRecv);
        stats->setM_strVideoLostPercentSend(bridgeMakeText(row.videoSend));
        stats->setM_strVideoLostPercentRecv(bridgeMakeText(row.videoRecv));
        stats->setM_strAudioLostPercentSend(bridgeMakeText(row.audioSend));
        stats->setM_strAudioLostPercentRecv(bridgeMakeText(row.audioRecv));
        ZRCallManagerDataSource::getInstance().saveCallType(row.callType);
        const int before = announced;
        vc->updateTalkSessionStatistics();
        EXPECT_EQ(ZRCallManagerDataSource::getInstance().getLostPercentInt(), row.figure);
        EXPECT_EQ(vc->talkInfoBtn()->property("qualityIcon").toString(), QString::fromLatin1(row.icon));
        pumpPending();
        EXPECT_EQ(announced, before + 1) << "each new figure is announced";
        vc->updateTalkSessionStatistics();
        pumpPending();
        EXPECT_EQ(announced, before + 1) << "the same figure again is not";
    }
}

TEST(CaptureDevices, OneKindRuleForPluggingAndPulling)
{
    const struct
    {
        const char* model;
        ZRCaptureDeviceKind kind;
    } rows[] = {
        {"USB Audio Device", ZRCaptureDeviceKind::Audio},
        {"Headset (Audio)", ZRCaptureDeviceKind::Audio},
        {"HD Camera", ZRCaptureDeviceKind::Camera},
        {"Audio Camera Combo", ZRCaptureDeviceKind::Audio},
        {"camera lower case", ZRCaptureDeviceKind::Other},
        {"", ZRCaptureDeviceKind::Other},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.model);
        EXPECT_EQ(captureDeviceKind(QString::fromLatin1(row.model)), row.kind);
    }
}

// The camera leg of the program's capture-device watch: the list the core
// gives when it is first ready is the start, a read while it is not ready
// changes nothing, and each camera plugged in or pulled out (two of one name
// counted apart) reaches the handler once, with a model id of the camera kind
// whatever the camera is called.
TEST(CameraListWatch, ReportsCamerasPluggedAndPulledSinceTheFirstReadyList)
{
    std::optional<std::vector<std::string>> cameras;
    struct Change
    {
        bool connected;
        QString modelId, name;
    };
    std::vector<Change> changes;
    ZRCameraListWatch watch([&cameras] { return cameras; },
                            [&changes](bool connected, const QString& modelId, const QString& name) {
                                changes.push_back({connected, modelId, name});
                            },
                            3600 * 1000);
    cameras = std::vector<std::string>{"Integrated Camera", "USB Audio Cam"};
    watch.poll();
    EXPECT_TRUE(changes.empty()) << "the cameras there when the core is ready are not announced";

    cameras.reset(); // the core stopped answering for a moment
    watch.poll();
    EXPECT_TRUE(changes.empty());

    cameras = std::vector<std::string>{"USB Audio Cam", "HD Webcam", "HD Webcam"};
    watch.poll();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_FALSE(changes[0].connected);
    EXPECT_EQ(changes[0].name, QStringLiteral("Integrated Camera"));
    for (size_t i = 1; i < 3; ++i)
    {
        EXPECT_TRUE(changes[i].connected);
        EXPECT_EQ(changes[i].name, QStringLiteral("HD Webcam"));
    }
    for (const Change& c : changes)
        EXPECT_EQ(captureDeviceKind(c.modelId), ZRCaptureDeviceKind::Camera) << c.modelId.toStdString();
    EXPECT_EQ(captureDeviceKind(cameraModelId(QStringLiteral("USB Audio Cam"))), ZRCaptureDeviceKind::Camera);
    EXPECT_NE(cameraModelId(QStringLiteral("HD Webcam")), cameraModelId(QStringLiteral("Integrated Camera")));

    changes.clear();
    cameras = std::vector<std::string>{"USB Audio Cam", "HD Webcam"};
    watch.poll();
    watch.poll();
    ASSERT_EQ(changes.size(), 1u) << "one of the two pulled out, reported once";
    EXPECT_FALSE(changes[0].connected);
}

// Once the core gave its first list the watch reads again only when the
// device folder changes: nothing at rest, a read for a camera's node made.
TEST(CameraListWatch, ReadsAgainOnlyWhenTheDeviceFolderChanges)
{
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    int reads = 0;
    std::optional<std::vector<std::string>> cameras;
    std::vector<QString> plugged;
    ZRCameraListWatch watch(
        [&] {
            ++reads;
            return cameras;
        },
        [&](bool connected, const QString&, const QString& name) {
            if (connected)
                plugged.push_back(name);
        },
        20, nullptr, dev.path());
    ASSERT_TRUE(QT_PUMP_UNTIL(reads >= 3)) << "read every interval while the core cannot say";
    cameras = std::vector<std::string>{"Integrated Camera"};
    ASSERT_TRUE(QT_PUMP_UNTIL(!watch.polling())) << "the first list stops the reads";
    const int atRest = reads;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) // ten intervals
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::testSupport::pollPause();
    }
    EXPECT_EQ(reads, atRest) << "nothing is read at rest";

    cameras->push_back("HD Webcam");
    QFile node(dev.filePath(QStringLiteral("video2")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    ASSERT_TRUE(QT_PUMP_UNTIL(plugged.size() == 1));
    EXPECT_EQ(plugged[0], QStringLiteral("HD Webcam"));
}

TEST_F(CallFixture, MixedDeviceBurstIsSettledPerKind)
{
    std::vector<std::function<void()>> due;
    NotificationListenerForCaptureDevice listener;
    listener.setScheduler([&due](int ms, std::function<void()> fn) {
        EXPECT_EQ(ms, NotificationListenerForCaptureDevice::kSettleMilliseconds);
        due.push_back(std::move(fn));
    });
    std::vector<std::pair<QString, QVariantMap>> posted;
    QObject owner;
    for (const char* name : {"DidEnterStableConnectNotification", "DidEnterStableDisConnectNotification"})
        ui::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), &owner,
            [&posted](const ui::Notification& n) {
                posted.emplace_back(n.name, n.userInfo.value(QStringLiteral("devices")).toMap());
            },
            &listener);

    listener.handleCheckNotification(false, QStringLiteral("Old Camera"), QStringLiteral("Old"));
    listener.handleCheckNotification(true, QStringLiteral("New Camera"), QStringLiteral("New"));
    listener.handleCheckNotification(true, QStringLiteral("USB Audio"), QStringLiteral("Mic"));
    ASSERT_EQ(due.size(), 2u) << "one settle timer per kind, not per device";
    for (auto& fn : due)
        fn();
    pumpPending();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, QStringLiteral("DidEnterStableDisConnectNotification"));
    EXPECT_EQ(posted[0].second.keys(), QStringList{QStringLiteral("Old Camera")});
    EXPECT_EQ(posted[1].first, QStringLiteral("DidEnterStableConnectNotification"));
    EXPECT_EQ(posted[1].second.size(), 2);
}

TEST_F(CallFixture, SettledCameraChangeResetsTheCameraChoice)
{
    int resets = 0;
    ZRCallBridge::shared().resetCamera = [&resets] { ++resets; };
    ZRCallManagerDataSource::getInstance().setSaveCamear(QStringLiteral("Cam A"));
    ZRCallManagerDataSource::getInstance().speakerMute();
    ASSERT_TRUE(ZRCallManagerDataSource::getInstance().getSpeakermuteState());
    vc->handleAddRemoveDevices(QStringLiteral("DidEnterStableConnectNotification"),
                               {{QStringLiteral("HD Camera"), QStringLiteral("Cam B")},
                                {QStringLiteral("USB Audio"), QStringLiteral("Mic")}});
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getSaveCamer(), QStringLiteral("Use system default device"));
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getSaveHeaderPhone(), QStringLiteral("Use system default device"));
    EXPECT_TRUE(ZRCallManagerDataSource::getInstance().getSpeakermuteState())
        << "a microphone plugged in never un-mutes the one the user muted";
}

TEST_F(CallFixture, SystemVolumeIsRestoredOnlyWhenThisCallSavedIt)
{
    float volume = 0.2f;
    std::vector<float> writes;
    ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
    h.systemVolume = [&volume] { return std::optional<float>(volume); };
    h.setSystemVolume = [&](float v) {
        writes.push_back(v);
        volume = v;
    };
    // No call saved a volume: returning to idle leaves the user's volume alone.
    vc->changeSysVolumeToOriginal();
    EXPECT_TRUE(writes.empty());

    vc->openSYSVolumeIfNeed();
    EXPECT_EQ(writes, std::vector<float>{0.5f}) << "a quiet volume is raised while the far end rings";
    vc->openSYSVolumeIfNeed(); // a second ring-back keeps the first original
    vc->changeSysVolumeToOriginal();
    EXPECT_FLOAT_EQ(volume, 0.2f);
    vc->changeSysVolumeToOriginal();
    EXPECT_EQ(writes.size(), 2u) << "restored once";

    volume = 0.0f;
    vc->openSYSVolumeIfNeed();
    vc->changeSysVolumeToOriginal();
    EXPECT_FLOAT_EQ(volume, 0.006f) << "never restored to silence";
}

namespace
{
// A picture of one colour (Y, U, V) with padded strides.
struct Picture
{
    Picture(int w, int h, uint8_t y, uint8_t u, uint8_t v)
        : width(w), height(h), strideY(w + 16), strideC((w + 1) / 2 + 8),
          Y(size_t(strideY) * h, y), U(size_t(strideC) * ((h + 1) / 2), u), V(size_t(strideC) * ((h + 1) / 2), v)
    {
    }
    int width, height, strideY, strideC;
    std::vector<uint8_t> Y, U, V;
};
} // namespace

TEST(VideoSurface, FitKeepsTheAspectCentred)
{
    EXPECT_EQ(ZRI420Converter::fitRect({1280, 720}, {800, 600}), QRect(0, 75, 800, 450));
    EXPECT_EQ(ZRI420Converter::fitRect({640, 480}, {1000, 500}), QRect(167, 0, 666, 500));
    EXPECT_TRUE(ZRI420Converter::fitRect({0, 480}, {100, 100}).isNull());
}

TEST_F(CallFixture, VideoSurfacePaintsFramesFromAnotherThreadLetterboxed)
{
    ZRVideoSurfaceView surface(host.get());
    surface.setGeometry(0, 0, 400, 300);
    surface.show();
    pumpPending();
    // Red in BT.601 limited range.
    Picture red(320, 180, 81, 90, 240);
    bool accepted = false;
    std::thread media([&] {
        accepted = surface.renderFrame(red.Y.data(), red.strideY, red.U.data(), red.strideC, red.V.data(), red.strideC,
                                       red.width, red.height);
    });
    media.join();
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(QT_PUMP_UNTIL(surface.paintedFrames() > 0));
    const QImage shot = surface.grab().toImage();
    const QRgb centre = shot.pixel(200, 150);
    EXPECT_GT(qRed(centre), 200);
    EXPECT_LT(qGreen(centre), 60);
    EXPECT_LT(qBlue(centre), 60);
    const QRgb bar = shot.pixel(200, 5); // 16:9 in 4:3: black above
    EXPECT_LT(qRed(bar) + qGreen(bar) + qBlue(bar), 30);

    // Bad pictures are refused, never read past their planes.
    EXPECT_FALSE(surface.renderFrame(red.Y.data(), red.width - 1, red.U.data(), red.strideC, red.V.data(),
                                     red.strideC, red.width, red.height));
    EXPECT_FALSE(surface.renderFrame(nullptr, red.strideY, red.U.data(), red.strideC, red.V.data(), red.strideC,
                                     red.width, red.height));
    EXPECT_FALSE(surface.renderFrame(red.Y.data(), red.strideY, red.U.data(), red.strideC, red.V.data(), red.strideC,
                                     0, red.height));
    ZRVideoSurfaceView zero;
    EXPECT_FALSE(zero.renderFrame(red.Y.data(), red.strideY, red.U.data(), red.strideC, red.V.data(), red.strideC,
                                  red.width, red.height))
        << "nothing to draw into before the view has a size";
}

// The view as the video SDK's surface: the core is handed the surface, whose
// size is the view's; the SDK's composed B, G, R, A pictures are painted.
TEST_F(CallFixture, VideoSurfaceTakesTheSdkPicturesOfItsSize)
{
    ZRVideoSurfaceView surface(host.get());
    surface.setGeometry(0, 0, 160, 120);
    surface.show();
    pumpPending();
    webrtc::VideoRenderSurface* sdk = ZRVideoSurfaceView::surfaceOf(static_cast<QWidget*>(&surface));
    ASSERT_EQ(sdk, static_cast<webrtc::VideoRenderSurface*>(&surface));
    QWidget plain;
    EXPECT_EQ(ZRVideoSurfaceView::surfaceOf(&plain), nullptr) << "a widget that is no surface is never handed down";
    int w = 0, h = 0;
    sdk->GetSize(w, h);
    EXPECT_EQ(QSize(w, h), QSize(160, 120));

    // Blue on the left half, green on the right, with a row longer than the picture.
    const int stride = 160 * 4 + 32;
    std::vector<uint8_t> bgra(size_t(stride) * 120, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
        {
            uint8_t* p = &bgra[size_t(y) * stride + size_t(x) * 4];
            p[x < 80 ? 0 : 1] = 255;
            p[3] = 255;
        }
    std::thread render([&] { sdk->Present(bgra.data(), stride, 160, 120); });
    render.join();
    ASSERT_TRUE(QT_PUMP_UNTIL(surface.paintedFrames() > 0));
    const QImage shot = surface.grab().toImage();
    EXPECT_EQ(shot.pixel(20, 60) & 0xffffff, 0x0000ffu);
    EXPECT_EQ(shot.pixel(140, 60) & 0xffffff, 0x00ff00u);

    // The pictures that follow reuse the one a paint replaced: each shows
    // whole, the earlier one's colours gone (green left, blue right, then
    // as at first).
    std::vector<uint8_t> swapped(bgra.size(), 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
        {
            uint8_t* p = &swapped[size_t(y) * stride + size_t(x) * 4];
            p[x < 80 ? 1 : 0] = 255;
            p[3] = 255;
        }
    for (const std::vector<uint8_t>* picture : {&swapped, &bgra, &swapped})
    {
        const bool left = picture == &bgra;
        SCOPED_TRACE(left ? "blue left" : "green left");
        const int before = surface.paintedFrames();
        std::thread next([&] { sdk->Present(picture->data(), stride, 160, 120); });
        next.join();
        ASSERT_TRUE(QT_PUMP_UNTIL(surface.paintedFrames() > before));
        const QImage now = surface.grab().toImage();
        EXPECT_EQ(now.pixel(20, 60) & 0xffffff, left ? 0x0000ffu : 0x00ff00u);
        EXPECT_EQ(now.pixel(140, 60) & 0xffffff, left ? 0x00ff00u : 0x0000ffu);
    }

    // A picture of another size (the view was resized meanwhile) or a short row is dropped.
    const int painted = surface.paintedFrames();
    sdk->Present(bgra.data(), stride, 80, 60);
    sdk->Present(bgra.data(), 100, 160, 120);
    sdk->Present(nullptr, stride, 160, 120);
    pumpPending();
    EXPECT_EQ(surface.paintedFrames(), painted);
}

// The SDK may draw straight into the view's next picture: what it writes
// there is painted, the pictures a paint replaced are lent again (no new
// picture per frame), and another size than the view's is not lent.
TEST_F(CallFixture, VideoSurfaceLendsThePictureItPaintsNext)
{
    ZRVideoSurfaceView surface(host.get());
    surface.setGeometry(0, 0, 160, 120);
    surface.show();
    pumpPending();
    webrtc::VideoRenderSurface* sdk = &surface;
    EXPECT_EQ(sdk->LendPicture(80, 60), nullptr);
    sdk->PresentLent(); // nothing lent: nothing shown
    pumpPending();
    EXPECT_EQ(surface.paintedFrames(), 0);

    // Draws blue left and green right (or the other way), from another thread.
    const auto draw = [sdk](bool blueLeft) {
        uint8_t* lent = nullptr;
        std::thread render([&] {
            lent = sdk->LendPicture(160, 120);
            if (lent == nullptr)
                return;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x)
                {
                    uint8_t* p = lent + (size_t(y) * 160 + size_t(x)) * 4;
                    const bool blue = (x < 80) == blueLeft;
                    p[0] = blue ? 255 : 0;
                    p[1] = blue ? 0 : 255;
                    p[2] = 0;
                    p[3] = 255;
                }
            sdk->PresentLent();
        });
        render.join();
        return lent;
    };
    std::vector<const uint8_t*> lent;
    for (const bool blueLeft : {true, false, true, false})
    {
        SCOPED_TRACE(blueLeft ? "blue left" : "green left");
        const int before = surface.paintedFrames();
        lent.push_back(draw(blueLeft));
        ASSERT_NE(lent.back(), nullptr);
        ASSERT_TRUE(QT_PUMP_UNTIL(surface.paintedFrames() > before));
        const QImage shot = surface.grab().toImage();
        EXPECT_EQ(shot.pixel(20, 60) & 0xffffff, blueLeft ? 0x0000ffu : 0x00ff00u);
        EXPECT_EQ(shot.pixel(140, 60) & 0xffffff, blueLeft ? 0x00ff00u : 0x0000ffu);
    }
    // Two pictures take turns once both exist.
    EXPECT_EQ(lent[2], lent[0]);
    EXPECT_EQ(lent[3], lent[1]);
}

TEST_F(CallFixture, CameraBadgeShowsWhatTheCoreReports)
{
    int cameraState = 0;
    bool muteWorks = false;
    ZRCallBridge& b = ZRCallBridge::shared();
    b.getCameraState = [&cameraState] { return cameraState; };
    b.muteVideo = [&muteWorks] { return muteWorks; };
    ZRVideoMuteView badge(host.get());
    EXPECT_EQ(badge.word(), QStringLiteral("On"));
    QTest::mouseClick(&badge, Qt::LeftButton);
    EXPECT_EQ(badge.word(), QStringLiteral("On")) << "the core refused to stop the camera";
    muteWorks = true;
    QTest::mouseClick(&badge, Qt::LeftButton);
    EXPECT_EQ(badge.word(), QStringLiteral("Off"));
    EXPECT_TRUE(badge.isMuteVideo());
    cameraState = 4;
    badge.updateCamearState();
    EXPECT_EQ(badge.word(), QStringLiteral("Off"));
}

// In Chinese the grid still finds each statistic by its section's key: the
// head shows the section in the language, the cells the call's figures.
TEST_F(CallFixture, StatisticsPanelFillsItsGridInChinese)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    AppLanguageManager::changeLanguage(QStringLiteral("zh-Hans"));
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRTalkInfoVC"),
                                                        [] { return std::make_unique<ZRTalkInfoVC>(); });
    auto stats = std::make_shared<TalkStatistics>();
    stats->setM_strAudioCodecRecv(bridgeMakeText("PCMU"));
    stats->setM_strTotalBandwidthRecv(bridgeMakeText("1800kbps"));
    ZRCallBridge::shared().getCallStatistics = [stats](int id) {
        return id == 7 ? stats : std::shared_ptr<TalkStatistics>();
    };
    ZRCallBridge::shared().getCallData = [](int id) { return talkData(id, "1001", "Alice"); };
    ASSERT_NO_FATAL_FAILURE(answerIntoATalk(7));
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);
    vc->talkInfoBtn()->click();
    auto* panel = dynamic_cast<ZRTalkInfoVC*>(vc->tivc());
    ASSERT_NE(panel, nullptr);
    ASSERT_GE(panel->rows().size(), 2);
    ZRTalkeInfoRow* audio = panel->rows()[1];
    EXPECT_EQ(audio->headCell()->titleLabel()->text(), QStringLiteral("音频"));
    bool codecSeen = false;
    for (int r = 0; r < 7; ++r)
        if (audio->cellText(r, 0) == QStringLiteral("编解码"))
        {
            codecSeen = true;
            EXPECT_EQ(audio->cellText(r, 1), QStringLiteral("PCMU"));
        }
    EXPECT_TRUE(codecSeen);
    EXPECT_EQ(panel->rows().first()->cellText(0, 1), QStringLiteral("接收1800kbps"));
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST_F(CallFixture, StatisticsPanelShowsTheCallAndDoesNotStack)
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRTalkInfoVC"),
                                                        [] { return std::make_unique<ZRTalkInfoVC>(); });
    auto stats = std::make_shared<TalkStatistics>();
    stats->setM_strName(bridgeMakeText("<b>Alice</b>"));
    stats->setM_strNumber(bridgeMakeText("1001"));
    stats->setM_strAudioCodecRecv(bridgeMakeText("PCMU"));
    stats->setM_strAudioJitterSend(bridgeMakeText("3 ms"));
    stats->setM_strTotalBandwidthRecv(bridgeMakeText("1800kbps"));
    stats->setM_strTotalBandwidthSend(bridgeMakeText("64kbps"));
    ZRCallBridge::shared().getCallStatistics = [stats](int id) {
        return id == 7 ? stats : std::shared_ptr<TalkStatistics>();
    };
    ZRCallBridge::shared().getCallData = [](int id) { return talkData(id, "1001", "<b>Alice</b>"); };
    ASSERT_NO_FATAL_FAILURE(answerIntoATalk(7));
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);

    vc->talkInfoBtn()->click();
    vc->talkInfoBtn()->click();
    auto* panel = dynamic_cast<ZRTalkInfoVC*>(vc->tivc());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(vc->view()->findChildren<QWidget*>(QStringLiteral("ZRTalkInfoVC")).size(), 1)
        << "a second click replaces the panel";
    EXPECT_TRUE(panel->isRefreshing());
    EXPECT_EQ(panel->titleKeyLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->titleKeyLabel()->text(),
              QStringLiteral("Name:<b>Alice</b>                       IP/Number:1001"));
    EXPECT_EQ(panel->view()->size(), QSize(680, 330)) << "an audio call's one page";
    EXPECT_FALSE(panel->videoInfoBtn()->isVisible());
    // Totals, the audio grid, protocol and device: rows of 30, 180, 30 and 30.
    QStringList titles;
    QList<int> heights;
    for (ZRTalkeInfoRow* row : panel->rows())
    {
        titles << row->headCell()->titleLabel()->text();
        heights << row->height();
    }
    EXPECT_EQ(titles, (QStringList{"", "Audio", "Protocol", "Device Info"}));
    EXPECT_EQ(heights, (QList<int>{30, 180, 30, 30}));
    EXPECT_EQ(panel->rows().first()->cellText(0, 0), QStringLiteral("Total Bandwidth"));
    // The totals: what was received under "Recv", what was sent under "Send".
    EXPECT_EQ(panel->rows().first()->cellText(0, 1), QStringLiteral("Recv1800kbps"));
    EXPECT_EQ(panel->rows().first()->cellText(0, 2), QStringLiteral("Send64kbps"));

    // No record for a moment: what is shown stays.
    ZRCallBridge::shared().getCallStatistics = [](int) { return std::shared_ptr<TalkStatistics>(); };
    panel->refresh();
    EXPECT_EQ(panel->titleKeyLabel()->text(),
              QStringLiteral("Name:<b>Alice</b>                       IP/Number:1001"));
    EXPECT_EQ(panel->rows().size(), titles.size());
    ZRCallBridge::shared().getCallStatistics = [stats](int id)
    { return id == 7 ? stats : std::shared_ptr<TalkStatistics>(); };
    ZRTalkeInfoRow* audio = panel->rowTitled(QStringLiteral("Audio"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(panel->rowTitled(QStringLiteral("Video")), nullptr) << "an audio call has no video grid";
    // Grid rows in the order of the titles: codec first, jitter fourth.
    EXPECT_EQ(audio->cellText(0, 0), QStringLiteral("Codec"));
    EXPECT_EQ(audio->cellText(0, 1), QStringLiteral("PCMU"));
    EXPECT_EQ(audio->cellText(0, 2), QStringLiteral("--"));
    EXPECT_EQ(audio->cellText(3, 0), QStringLiteral("Jitter"));
    EXPECT_EQ(audio->cellText(3, 2), QStringLiteral("3 ms"));

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_EQ(vc->tivc(), nullptr) << "the panel and its refresh end with the call";
    EXPECT_TRUE(vc->view()->findChildren<QWidget*>(QStringLiteral("ZRTalkInfoVC")).isEmpty());
}

TEST(TalkStatisticsFields, ReadByName)
{
    TalkStatistics stats;
    stats.setM_strVideoFrameRateRecv(bridgeMakeText("30"));
    EXPECT_EQ(talkStatisticsField(stats, QStringLiteral("m_strVideoFrameRateRecv")), QStringLiteral("30"));
    EXPECT_FALSE(talkStatisticsField(stats, QStringLiteral("m_strVideoFrameRateSend")).has_value());
    EXPECT_FALSE(talkStatisticsField(stats, QStringLiteral("m_strNoSuchField")).has_value());
    // A stream without a picture has no size to show.
    stats.setM_strVideoResolutionRecv(bridgeMakeText("0*0"));
    stats.setM_strShareResolutionSend(bridgeMakeText("1920*0"));
    stats.setM_strVideoResolutionSend(bridgeMakeText("1280*720"));
    EXPECT_FALSE(talkStatisticsField(stats, QStringLiteral("m_strVideoResolutionRecv")).has_value());
    EXPECT_FALSE(talkStatisticsField(stats, QStringLiteral("m_strShareResolutionSend")).has_value());
    EXPECT_EQ(talkStatisticsField(stats, QStringLiteral("m_strVideoResolutionSend")),
              QStringLiteral("1280*720"));
    EXPECT_FALSE(isTalkStatisticsField(QStringLiteral("m_strNoSuchField")));
    // Every grid title names a field of the record in both directions.
    for (const char* section : {"Video", "Audio", "Share"})
        for (const QString& title : ZRTalkInfoVC::gridTitles(QString::fromLatin1(section)))
            for (const char* dir : {"Recv", "Send"})
            {
                const QString field = QStringLiteral("m_str") + section + QString(title).remove(' ') + dir;
                EXPECT_TRUE(isTalkStatisticsField(field)) << field.toStdString();
            }
}

TEST_F(CallFixture, DeviceSwitcherSwitchesTheCallAndStoresTheChoice)
{
    ZRCallBridge& b = ZRCallBridge::shared();
    b.getAudioOutputDeviceList = [] { return ZRCallBridge::NameList(std::vector<std::string>{"Speakers", "Headset"}); };
    b.getAudioInputDeviceList = [] { return ZRCallBridge::NameList(std::vector<std::string>{"Mic"}); };
    b.getCameraList = [] { return std::vector<std::string>{"Cam A"}; };
    std::vector<std::string> switched;
    b.setAudioOutputDevice = [&switched](const char* n) {
        switched.emplace_back(n);
        return true;
    };
    b.switchCamera = [&switched](const char* n) { switched.emplace_back(n); };
    std::map<QString, QString> stored = {{QStringLiteral("Speaker"), QStringLiteral("Headset")}};
    ZRCallWindowHooks::shared().deviceSetting = [&stored](const QString& k) { return stored[k]; };
    ZRCallWindowHooks::shared().saveDeviceSetting = [&stored](const QString& k, const QString& v) { stored[k] = v; };

    ZRDeviceChangeMenuView menu(host.get());
    EXPECT_EQ(menu.comboBox(ZRDeviceChangeMenuView::Speaker)->currentText(), QStringLiteral("Headset"));
    EXPECT_EQ(menu.comboBox(ZRDeviceChangeMenuView::Speaker)->itemText(0), ZRCallManagerDataSource::defaultDeviceEntry());
    EXPECT_EQ(menu.comboBox(ZRDeviceChangeMenuView::Microphone)->currentIndex(), 0) << "nothing stored: the default";

    menu.choose(ZRDeviceChangeMenuView::Speaker, QStringLiteral("Speakers"));
    menu.choose(ZRDeviceChangeMenuView::Camera, QStringLiteral("Cam A"));
    menu.choose(ZRDeviceChangeMenuView::Microphone, ZRCallManagerDataSource::defaultDeviceEntry());
    EXPECT_EQ(switched, std::vector<std::string>{"Speakers"}) << "a camera is stored, not switched";
    EXPECT_EQ(stored[QStringLiteral("Speaker")], QStringLiteral("Speakers"));
    EXPECT_EQ(stored[QStringLiteral("Camera")], QStringLiteral("Cam A"));
    EXPECT_EQ(stored[QStringLiteral("Microphone")], QStringLiteral("Use system default device"));

    // The stored headset is pulled out: the refresh falls back to the default entry, storing nothing.
    stored[QStringLiteral("Speaker")] = QStringLiteral("Headset");
    b.getAudioOutputDeviceList = [] { return ZRCallBridge::NameList(std::vector<std::string>{"Speakers"}); };
    menu.refresh(false);
    EXPECT_EQ(menu.comboBox(ZRDeviceChangeMenuView::Speaker)->currentIndex(), 0);
    EXPECT_EQ(stored[QStringLiteral("Speaker")], QStringLiteral("Headset"));
}

TEST_F(CallFixture, MoreMenuOpensFromTheBarAndTogglesFullScreen)
{
    int full = 0;
    ZRCallWindowHooks::shared().wantFullScreem = [&full] {
        ++full;
        ZRCallManagerDataSource::getInstance().setEnterFullScream(full % 2 == 1);
    };
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
    ZRTalkSessionVC session;
    session.view()->setParent(host.get());
    session.view()->resize(host->size());
    session.showTalkControlBar();
    QTest::mouseClick(session.controlBar()->button(ZRControlPanBtnType::More), Qt::LeftButton);
    pumpPending();
    ASSERT_NE(session.moreView(), nullptr);
    EXPECT_TRUE(session.moreView()->isVisible());
    EXPECT_EQ(session.moreView()->fullButton()->text(), QStringLiteral("Full"));
    session.moreView()->fullButton()->click();
    EXPECT_EQ(full, 1);
    EXPECT_EQ(session.moreView()->fullButton()->text(), QStringLiteral("Quit full"));
    const int bottom = session.moreView()->geometry().bottom();
    session.moreView()->deviceButton()->click();
    EXPECT_TRUE(session.moreView()->deviceMenu()->isVisible());
    EXPECT_EQ(session.moreView()->geometry().bottom(), bottom) << "it grows upward";
    // The pointer on "Hide" takes the switcher away; on "Device" brings it back.
    QEvent enterHide(QEvent::Enter);
    QCoreApplication::sendEvent(session.moreView()->hideButton(), &enterHide);
    EXPECT_FALSE(session.moreView()->deviceMenu()->isVisible());
    QEvent enterDevice(QEvent::Enter);
    QCoreApplication::sendEvent(session.moreView()->deviceButton(), &enterDevice);
    EXPECT_TRUE(session.moreView()->deviceMenu()->isVisible());
    EXPECT_TRUE(session.moreView()->hideButton()->isEnabled()) << "a video call can rearrange its pictures";
    // Opening another pop-up closes this one.
    QTest::mouseClick(session.controlBar()->button(ZRControlPanBtnType::DTMF), Qt::LeftButton);
    pumpPending();
    EXPECT_FALSE(session.moreView()->isVisible());
    EXPECT_TRUE(session.dtmfView()->isVisible());
    ZRCallManagerDataSource::getInstance().setEnterFullScream(false);
}

// The bar's clicks go through the presenter and the router to the pop-ups.
TEST_F(CallFixture, BarPopupsComeThroughTheRouterOneAtATime)
{
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
    auto session = std::make_unique<ZRTalkSessionVC>();
    std::vector<std::function<void()>> due;
    session->setScheduler([&due](int, std::function<void()> fn) { due.push_back(std::move(fn)); });
    session->view()->setParent(host.get());
    session->view()->resize(host->size());
    ui::RelationalLayout::of(session->view())->apply();
    session->showTalkControlBar();
    ZRControlPanView* volumeButton = session->controlBar()->button(ZRControlPanBtnType::Volume);
    ASSERT_NE(volumeButton, nullptr);
    EXPECT_EQ(volumeButton->contrlPanBtnType(), 1);

    QTest::mouseClick(volumeButton, Qt::LeftButton);
    pumpPending();
    ZRVolumeProfileView* volume = session->volumeView();
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->isVisible());
    EXPECT_TRUE(session->didShowSubmenu());
    EXPECT_EQ(volume->size(), QSize(100, 260));
    const QRect button(volumeButton->mapTo(session->view(), QPoint(0, 0)), volumeButton->size());
    EXPECT_EQ(volume->geometry().bottom() + 1, button.top() - 4) << "4 above its button";
    EXPECT_EQ(volume->geometry().center().x(), button.center().x());

    // The pointer entering another button closes it; the flag stays until a pop-up hides itself.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(session->controlBar()->button(ZRControlPanBtnType::DTMF), &enter);
    pumpPending();
    EXPECT_FALSE(volume->isVisible());
    EXPECT_TRUE(session->didShowSubmenu());

    // "More" twice: the same menu, still open.
    QTest::mouseClick(session->controlBar()->button(ZRControlPanBtnType::More), Qt::LeftButton);
    pumpPending();
    ZRMoreSubMenuView* more = session->moreView();
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(session->controlBar()->button(ZRControlPanBtnType::More), Qt::LeftButton);
    pumpPending();
    EXPECT_EQ(session->moreView(), more);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->width(), 300);

    // The menu hides itself: the bar is re-evaluated 3 s later.
    due.clear();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(more, &leave);
    pumpPending();
    EXPECT_FALSE(more->isVisible());
    EXPECT_FALSE(session->didShowSubmenu());
    ASSERT_EQ(due.size(), 1u);
    due.front()();
    EXPECT_FALSE(session->isBarShown());

    // A new call's controller starts with new pop-ups; the old ones went with the old view.
    session.reset();
    ZRTalkSessionVC next;
    next.view()->setParent(host.get());
    next.view()->resize(host->size());
    next.showTalkControlBar();
    EXPECT_EQ(next.volumeView(), nullptr);
    EXPECT_EQ(next.moreView(), nullptr);
}

// The volume button's pop-up of a new call's bar opens with its slider at the
// core's playback volume (0 to 512 shown as 0 to 100), and opening it sends
// nothing to the core.
TEST_F(CallFixture, VolumePopupOpensAtTheCallsCurrentVolume)
{
    const struct
    {
        int coreVolume, position;
    } rows[] = {{512, 100}, {261, 50}, {5, 0}, {0, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.coreVolume);
        rec.volume = row.coreVolume;
        rec.volumes.clear();
        ZRTalkSessionVC session;
        session.view()->setParent(host.get());
        session.view()->resize(host->size());
        ui::RelationalLayout::of(session.view())->apply();
        session.showTalkControlBar();
        QTest::mouseClick(session.controlBar()->button(ZRControlPanBtnType::Volume), Qt::LeftButton);
        pumpPending();
        ZRVolumeProfileView* volume = session.volumeView();
        ASSERT_NE(volume, nullptr);
        EXPECT_TRUE(volume->isVisible());
        EXPECT_EQ(volume->slider()->value(), row.position);
        EXPECT_FALSE(volume->muteButton()->isChecked()) << "a new pop-up starts un-muted";
        EXPECT_TRUE(rec.volumes.empty()) << "opening changes no volume";
    }
}

TEST_F(CallFixture, SharingAndCameraClicksDoNothingInAnAudioCall)
{
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);
    int pickers = 0, cameraCalls = 0;
    ZRCallBridge::shared().muteVideo = [&cameraCalls] { return ++cameraCalls > 0; };
    ZRCallBridge::shared().unmuteVideo = [&cameraCalls] { return ++cameraCalls > 0; };
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("ClickScreamBtn"), &owner,
                                                        [&pickers](const ui::Notification&) { ++pickers; });
    ZRTalkSessionVC session;
    session.view()->setParent(host.get());
    session.showTalkControlBar();
    session.didSelectBarBtnItem(ZRControlPanBtnType::ScreenShare);
    session.didSelectBarBtnItem(ZRControlPanBtnType::VideoMute);
    pumpPending();
    EXPECT_EQ(pickers, 0);
    EXPECT_EQ(cameraCalls, 0);
    session.didSelectBarBtnItem(ZRControlPanBtnType::More);
    pumpPending();
    ASSERT_NE(session.moreView(), nullptr);
    EXPECT_FALSE(session.moreView()->hideButton()->isEnabled()) << "no pictures to rearrange";
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
    session.didSelectBarBtnItem(ZRControlPanBtnType::ScreenShare);
    session.didSelectBarBtnItem(ZRControlPanBtnType::VideoMute);
    pumpPending();
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(cameraCalls, 1);
}

TEST_F(CallFixture, CallScreensLetTheCameraShowThroughWhileOneIsAttached)
{
    std::vector<std::string> cameras{"Integrated Camera"};
    ZRCallBridge::shared().getCameraList = [&cameras] { return cameras; };
    ZRIncomingCallView in(QStringLiteral("Alice"), QStringLiteral("1001"), 1, host.get());
    ZROutGoingCallView out(QStringLiteral("Bob"), QStringLiteral("1002"), 1, host.get());
    EXPECT_TRUE(in.showsCameraThrough());
    EXPECT_TRUE(out.showsCameraThrough());
    cameras.clear();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidEnterStableDisConnectNotification"));
    pumpPending();
    EXPECT_FALSE(in.showsCameraThrough()) << "no camera: the window's own ground";
    EXPECT_FALSE(out.showsCameraThrough());
    cameras = {"USB Camera"};
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidEnterStableConnectNotification"));
    pumpPending();
    EXPECT_TRUE(in.showsCameraThrough());
}

// A call screen may outlive the controller it reports to (it is deleted
// later, from the event loop): once its delegate is gone a click reaches no one.
TEST_F(CallFixture, CallScreensOutlivingTheirDelegateReportToNoOne)
{
    struct Recorder final : ZRIncomingCallViewDelegate, ZROutGoingCallViewDelegate
    {
        void incomingCallView_answerBtnTapped(ZRIncomingCallView*, ZRButton*) override { ++(*taps); }
        void incomingCallView_hangupBtnTapped(ZRIncomingCallView*, ZRButton*) override { ++(*taps); }
        void outgoingCallView_hangupBtnTapped(ZROutGoingCallView*, ZRButton*) override { ++(*taps); }
        int* taps = nullptr;
    };
    int taps = 0;
    auto recorder = std::make_unique<Recorder>();
    recorder->taps = &taps;
    ZRIncomingCallView in(QStringLiteral("Alice"), QStringLiteral("1001"), 1, host.get());
    ZROutGoingCallView out(QStringLiteral("Bob"), QStringLiteral("1002"), 1, host.get());
    in.setDelegate(recorder.get());
    out.setDelegate(recorder.get());
    host->show();
    QTest::mouseClick(in.anserBtn(), Qt::LeftButton);
    QTest::mouseClick(out.hangupBtn(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    recorder.reset();
    QTest::mouseClick(in.anserBtn(), Qt::LeftButton);
    QTest::mouseClick(in.hangupBtn(), Qt::LeftButton);
    QTest::mouseClick(out.hangupBtn(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);
}

TEST(TalkInfoPanel, NamesAreCutAfterTwentyWholeCharacters)
{
    const QString twenty(20, QLatin1Char('a'));
    const QString e = QStringLiteral("e\u0301"); // one character of two code units
    const struct
    {
        QString name;
        QString shown;
    } rows[] = {
        {twenty, twenty},
        {twenty + QStringLiteral("b"), twenty + QStringLiteral("...")},
        {QString(19, QLatin1Char('a')) + e + QStringLiteral("zz"),
         QString(19, QLatin1Char('a')) + e + QStringLiteral("...")},
        {QString(), QString()},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(ZRTalkInfoVC::shortName(row.name), row.shown);
    }
}

TEST_F(CallFixture, VideoCallStatisticsHaveAVideoPageAndAnAudioPage)
{
    auto stats = std::make_shared<TalkStatistics>();
    stats->setM_strVideoCodecRecv(bridgeMakeText("H264"));
    stats->setM_strAudioCodecSend(bridgeMakeText("OPUS"));
    ZRCallBridge::shared().getCallStatistics = [stats](int) { return stats; };
    ZRTalkInfoVC panel;
    panel.setCallInfo(7, 1);
    panel.view()->setParent(host.get());
    panel.showTalkInfoView();
    EXPECT_EQ(panel.view()->size(), QSize(680, 360));
    // The rows' header titles and heights (the totals row has an empty header).
    auto titles = [&panel]
    {
        QStringList out;
        for (ZRTalkeInfoRow* row : panel.rows())
            out << row->headCell()->titleLabel()->text() + QLatin1Char(':') + QString::number(row->height());
        return out;
    };
    // The video page: 30, 210, 30 and 30 under the title band, above the page band.
    EXPECT_EQ(panel.talkinfoShowType(), 0);
    EXPECT_EQ(titles(), (QStringList{":30", "Video:210", "Protocol:30", "Device Info:30"}));
    EXPECT_EQ(panel.rowTitled(QStringLiteral("Video"))->cellText(1, 1), QStringLiteral("H264"));
    panel.audioInfoBtn()->click();
    EXPECT_EQ(panel.talkinfoShowType(), 1);
    EXPECT_EQ(titles(), (QStringList{"Audio:180", "Share:120"}));
    EXPECT_EQ(panel.rowTitled(QStringLiteral("Audio"))->cellText(0, 2), QStringLiteral("OPUS"));
    panel.videoInfoBtn()->click();
    EXPECT_EQ(panel.talkinfoShowType(), 0);
    EXPECT_EQ(panel.rows().first()->cellText(0, 0), QStringLiteral("Total Bandwidth"));
    EXPECT_TRUE(panel.view()->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_statistics.png")));
}

// The in-call pop-ups in the program's own look, in either language: the
// DTMF pad a white panel with grey rules between dark-lettered keys, the
// "more" row white with its items' labels in the language, the device panel
// white with the arrow under it. With GRAB_DIR set, their pictures go there.
TEST_F(CallFixture, CallPopupsAreDrawnOnWhitePanelsInEitherLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    auto gray = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); };
    auto darkestIn = [](const QImage& image, const QRect& r) {
        int level = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                level = std::min(level, qGray(image.pixel(x, y)));
        return level;
    };
    const struct
    {
        const char* code;
        const char* device;
        const char* full;
        const char* speaker;
        const char* endCall;
    } languages[] = {{"en", "Device", "Full Screen", "Speaker", "End Call"},
                     {"zh-Hans", "设备", "全屏", "扬声器", "结束通话"}};
    for (const auto& lang : languages)
    {
        TABLE_ROW_TRACE(languages, lang);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        ZRDTMFView pad(host.get());
        pad.show();
        const QImage keys = pad.grab().toImage();
        ASSERT_EQ(keys.size(), QSize(272, 304));
        EXPECT_GT(gray(keys, 5, 66), 250) << "a key's own white";
        EXPECT_LT(darkestIn(keys, QRect(30, 71, 30, 40)), 120) << "the key's digit drawn dark";
        EXPECT_NEAR(gray(keys, 90, 100), 128, 10) << "the rule between the first two columns";
        EXPECT_NEAR(gray(keys, 136, 60), 128, 10) << "the rule under the digit line";
        EXPECT_GT(gray(keys, 136, 30), 250) << "the digit line on white";

        ZRMoreSubMenuView more(host.get());
        more.resize(300, 50);
        more.show();
        EXPECT_EQ(more.deviceButton()->text(), QString::fromUtf8(lang.device));
        EXPECT_EQ(more.fullButton()->text(), QString::fromUtf8(lang.full));
        const QImage row = more.grab().toImage();
        EXPECT_GT(gray(row, 12, row.height() - 25), 250) << "the row's white panel";
        ZRDeviceChangeMenuView devices(host.get());
        devices.setGeometry(0, 0, 300, 235);
        devices.show();
        EXPECT_EQ(devices.findChild<QLabel*>()->text(), QString::fromUtf8(lang.speaker));
        const QImage panel = devices.grab().toImage();
        EXPECT_GT(gray(panel, 150, 5), 250) << "the device panel's white";
        EXPECT_GT(gray(panel, 60, panel.height() - 6), 250) << "the arrow under the panel";
        EXPECT_LT(gray(panel, 40, panel.height() - 6), 250) << "beside the arrow: not the panel";
        // The control bar's captions and names in the language.
        ZRTalkSessionVC session;
        session.view()->setParent(host.get());
        session.view()->resize(host->size());
        session.view()->show();
        session.showTalkControlBar();
        ZRControlPanView* endCall = session.controlBar()->button(ZRControlPanBtnType::EndCall);
        EXPECT_EQ(endCall->text(), QString::fromUtf8(lang.endCall));
        EXPECT_EQ(endCall->accessibleName(), QString::fromUtf8(lang.endCall));
        if (qEnvironmentVariableIsSet("GRAB_DIR"))
        {
            const QString stem = qEnvironmentVariable("GRAB_DIR") + "/" + QString::fromLatin1(lang.code);
            EXPECT_TRUE(session.view()->grab().save(stem + "-control-bar.png"));
            EXPECT_TRUE(keys.save(stem + "-dtmf-pad.png"));
            EXPECT_TRUE(row.save(stem + "-more-menu.png"));
            EXPECT_TRUE(panel.save(stem + "-device-menu.png"));
        }
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST_F(CallFixture, StatisticsPanelStandsAboveTheControlBar)
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRTalkInfoVC"),
                                                        [] { return std::make_unique<ZRTalkInfoVC>(); });
    answeredTalk(7);
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Audio);
    vc->clickTalkInfoBtn();
    pumpPending();
    QWidget* panel = host->findChild<QWidget*>(QStringLiteral("ZRTalkInfoVC"));
    ASSERT_NE(panel, nullptr);
    QWidget* band = vc->talkSessionVC()->controlBar()->parentWidget();
    const QRect bandInView(band->mapTo(vc->view(), QPoint(0, 0)), band->size());
    EXPECT_FALSE(panel->geometry().intersects(bandInView))
        << "panel bottom " << panel->geometry().bottom() << ", bar top " << bandInView.top();
}

// The grid views on their own: the totals row, a section row with and
// without a record, and the cell's drawing rule.
TEST(TalkInfoGrid, RowsFillTheirCellsByFieldName)
{
    TalkStatistics stats;
    stats.setM_strTotalBandwidthRecv(bridgeMakeText("512kbps"));
    stats.setM_strTotalBandwidthSend(bridgeMakeText("256kbps"));
    stats.setM_strVideoFrameRateRecv(bridgeMakeText("25 fps"));
    stats.setM_strVideoCodecSend(bridgeMakeText(""));
    ZRTalkeInfoRow totals;
    totals.setInnerGridForColumn(3, 1, totals.font(), Qt::white);
    totals.updateHeaderCellinfo(ZRTalkInfoVC::gridTitles("head"), &stats);
    EXPECT_EQ(totals.cellText(0, 0), "Total Bandwidth");
    EXPECT_EQ(totals.cellText(0, 1), "Recv512kbps");
    EXPECT_EQ(totals.cellText(0, 2), "Send256kbps");
    EXPECT_EQ(totals.height(), 30);

    const QStringList& video = ZRTalkInfoVC::gridTitles("Video");
    ZRTalkeInfoRow section;
    section.setInnerGridForColumn(3, int(video.size()), section.font(), Qt::transparent);
    section.headCell()->titleLabel()->setText("Video");
    section.updateVideoCellinfo(video, &stats);
    EXPECT_EQ(section.gridContentView()->cellArray().size(), 21);
    EXPECT_EQ(section.height(), 210) << "seven statistics of 30 points";
    EXPECT_EQ(section.cellText(3, 0), "Frame Rate");
    EXPECT_EQ(section.cellText(3, 1), "25 fps");
    EXPECT_EQ(section.cellText(3, 2), "--") << "absent: --";
    EXPECT_EQ(section.cellText(1, 2), "") << "empty stays empty";
    ZRTalkeInfoRow bare;
    bare.setInnerGridForColumn(3, 2, bare.font(), Qt::transparent);
    bare.headCell()->titleLabel()->setText("Share");
    bare.updateVideoCellinfo({"Codec", "Bandwidth"}, nullptr);
    EXPECT_EQ(bare.cellText(1, 0), "Bandwidth");
    EXPECT_EQ(bare.cellText(1, 1), "") << "no record: only the titles";

    // A 140 x 30 cell fills all but its top and right one-point bands, where the grid lines go.
    EXPECT_EQ(talkInfoCellFill(QSize(140, 30)), QRect(0, 1, 139, 29));
    ZRTalkeInfoGridCell cell(QFont(), nullptr);
    cell.fillColor = Qt::white;
    cell.resize(140, 30);
    QImage image(cell.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    cell.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    auto greyLine = [](QRgb p) { return qGray(p) > 60 && qGray(p) < 250; };
    EXPECT_TRUE(greyLine(image.pixel(70, 0))) << "the top grid line";
    EXPECT_TRUE(greyLine(image.pixel(139, 15))) << "the right grid line";
    EXPECT_EQ(image.pixel(70, 15), QColor(Qt::white).rgb());
    EXPECT_EQ(qGray(image.pixel(0, 15)), qGray(image.pixel(70, 15))) << "no line on the left: the neighbour draws it";
}

// The incoming and the outgoing screen say which they are, their buttons
// carry their texts, and a hold by the far end is said over its stopped
// picture until it takes the call back, in either language. With GRAB_DIR
// set, their pictures go there.
TEST_F(CallFixture, CallScreensAndAFarEndHoldSayWhatIsHappeningInEitherLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* incoming;
        const char* calling;
        const char* answer;
        const char* reject;
        const char* hangUp;
        const char* held;
        bool video; // a video call in one language, a sound-only one in the other
    } languages[] = {
        {"en", "Incoming Call", "Calling…", "Answer", "Reject", "Hang Up",
         "The other party has put the call on hold", true},
        {"zh-Hans", "来电", "正在呼叫…", "接听", "拒接", "挂断", "对方已保持通话", false},
    };
    const QString grab = qEnvironmentVariable("GRAB_DIR");
    auto save = [&](QWidget* w, const char* code, const char* what) {
        if (!grab.isEmpty())
        {
            EXPECT_TRUE(w->grab().save(grab + "/" + QString::fromLatin1(code) + "-" + what + ".png"));
        }
    };
    int id = 20;
    for (const auto& lang : languages)
    {
        TABLE_ROW_TRACE(languages, lang);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        {
            ZROutGoingCallView calling(QStringLiteral("Alice"), QStringLiteral("1001"), 1, host.get());
            calling.resize(host->size());
            calling.show();
            EXPECT_EQ(calling.captionLabel()->text(), QString::fromUtf8(lang.calling));
            ASSERT_TRUE(calling.buttonTitle(calling.hangupBtn()));
            EXPECT_EQ(calling.buttonTitle(calling.hangupBtn())->text(), QString::fromUtf8(lang.hangUp));
            EXPECT_TRUE(calling.buttonTitle(calling.hangupBtn())->isVisibleTo(&calling));
            // The caption sits above the caller's icon, the title below its button.
            EXPECT_LT(calling.captionLabel()->geometry().bottom(), calling.nameLabel()->geometry().top());
            EXPECT_GT(calling.buttonTitle(calling.hangupBtn())->geometry().top(),
                      calling.hangupBtn()->geometry().bottom());
            save(&calling, lang.code, "outgoing");
        }

        ++id;
        incoming(id);
        ZRIncomingCallView* ringing = nullptr;
        ASSERT_TRUE(QT_PUMP_UNTIL((ringing = dynamic_cast<ZRIncomingCallView*>(vc->coverView())) != nullptr));
        EXPECT_EQ(ringing->captionLabel()->text(), QString::fromUtf8(lang.incoming));
        ASSERT_TRUE(ringing->buttonTitle(ringing->anserBtn()) && ringing->buttonTitle(ringing->hangupBtn()));
        EXPECT_EQ(ringing->buttonTitle(ringing->anserBtn())->text(), QString::fromUtf8(lang.answer));
        EXPECT_EQ(ringing->buttonTitle(ringing->hangupBtn())->text(), QString::fromUtf8(lang.reject));
        save(host.get(), lang.code, "incoming");
        QTest::mouseClick(ringing->anserBtn(), Qt::LeftButton);
        const bool video = lang.video;
        ZRCallBridge::shared().isVideoTalking = [video] { return video; };
        established(id, video);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::OnTalkingState)));

        QWidget* main = vc->view();
        QLabel* notice = vc->remoteHoldNotice();
        EXPECT_FALSE(notice->isVisibleTo(main));
        auto hold = [&](bool held) {
            auto t = talkData(id, "1001", "Alice", lang.video);
            t->setM_bHold(held);
            postFromCore("TalkRemoteHoldNotify", {{"TalkData", t}});
        };
        hold(true);
        ASSERT_TRUE(QT_PUMP_UNTIL(notice->isVisibleTo(main)));
        EXPECT_EQ(notice->text(), QString::fromUtf8(lang.held));
        EXPECT_TRUE(main->rect().contains(notice->geometry()));
        // Nothing of the call view lies over it.
        EXPECT_EQ(main->childAt(notice->geometry().center()), notice);
        save(host.get(), lang.code, "held");
        hold(false);
        ASSERT_TRUE(QT_PUMP_UNTIL(!notice->isVisibleTo(main)));
        // Another call's hold is not this one's.
        auto other = talkData(id + 100, "1002", "Bob", true);
        other->setM_bHold(true);
        postFromCore("TalkRemoteHoldNotify", {{"TalkData", other}});
        pumpPending();
        EXPECT_FALSE(notice->isVisibleTo(main));
        // Held when the call ends: the next call does not start held.
        hold(true);
        ASSERT_TRUE(QT_PUMP_UNTIL(notice->isVisibleTo(main)));
        finished(id, 1);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::IdleState)));
        EXPECT_FALSE(notice->isVisibleTo(main));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

// Full screen makes the large video larger: the small one stays in its
// corner, collapsed or not, instead of where the corner was.
TEST_F(CallFixture, SmallVideoKeepsItsCornerWhenTheLargeOneGrows)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    answeredTalk(31, true);
    ZRMainRenderView* main = vc->mainRenderWindow();
    ZRSmallRenderView* small = vc->smallRenderWindow();
    ASSERT_TRUE(QT_PUMP_UNTIL(small->isVisible() && small->parentWidget() == main));
    auto inCorner = [&] {
        return small->geometry().right() == main->rect().right() &&
               small->geometry().bottom() == main->rect().bottom() - 56;
    };
    ASSERT_TRUE(inCorner());
    host->resize(1800, 1100);
    ui::RelationalLayout::of(host.get())->apply();
    ASSERT_TRUE(QT_PUMP_UNTIL(main->width() > 1500));
    EXPECT_TRUE(inCorner()) << small->geometry().x() << "," << small->geometry().y() << " in "
                            << main->width() << "x" << main->height();
    small->changeToSmall();
    host->resize(1024, 700);
    ui::RelationalLayout::of(host.get())->apply();
    ASSERT_TRUE(QT_PUMP_UNTIL(main->width() < 1100));
    EXPECT_TRUE(inCorner());
    finished(31, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::IdleState)));
}

namespace
{
// Counts the timer events the window's thread takes.
class TimerEventCount : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};
} // namespace

// The no-camera notice keeps to the middle of what the pages over the view
// leave free of its row, and is placed again by the changes themselves: the
// view's size, a page shown, hidden, moved or added. After them the thread
// is left at rest, with no timer waking it.
TEST(NoCameraNotice, FollowsItsViewAndThePagesOverItWithNoTimer)
{
    QWidget host;
    host.resize(1000, 600);
    auto* view = new ZRMainRenderView(&host);
    view->setGeometry(host.rect());
    auto* page = new QWidget(&host);
    page->setAutoFillBackground(true);
    page->setGeometry(0, 0, 400, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    view->hiddenNoCameraInfo(false);
    QLabel* notice = view->noCameraLabel();
    ASSERT_TRUE(notice->isVisible());
    QWidget* added = nullptr;
    const struct
    {
        const char* change;
        std::function<void()> apply;
        int freeLeft, freeRight; // the part of the row the notice centres in
    } steps[] = {
        {"first shown", [] {}, 400, 1000},
        {"view grows", [&] { host.resize(1400, 700), view->setGeometry(host.rect()); }, 400, 1400},
        {"page hides", [&] { page->hide(); }, 0, 1400},
        {"page shows", [&] { page->show(); }, 400, 1400},
        {"page moves", [&] { page->move(1000, 0); }, 0, 1000},
        {"page added",
         [&] {
             added = new QWidget(&host);
             added->setAutoFillBackground(true);
             added->setGeometry(0, 0, 300, 700);
             added->show();
         },
         300, 1000},
        {"added page removed", [&] { delete added; }, 0, 1000},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.change);
        step.apply();
        // Only what these changes posted: no waiting for a later check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_NEAR(notice->geometry().center().x(), (step.freeLeft + step.freeRight) / 2, 1)
            << notice->geometry().x() << "+" << notice->geometry().width();
        EXPECT_NEAR(notice->geometry().center().y(), host.height() * 3 / 4, 1);
    }
    // At rest: over a second of the thread's own loop, no timer fires (the
    // loop's own end aside).
    TimerEventCount timers;
    QCoreApplication::instance()->installEventFilter(&timers);
    QEventLoop rest;
    QTimer::singleShot(1000, &rest, &QEventLoop::quit);
    rest.exec();
    QCoreApplication::instance()->removeEventFilter(&timers);
    EXPECT_LE(timers.count, 1);
}
