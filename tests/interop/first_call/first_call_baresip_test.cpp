// A new user's first calls with baresip: the account typed into the Settings
// page of a freshly installed program, a number keyed on the dial pad, and
// the call judged at both ends: tones heard both ways, DTMF from the in-call
// pad arriving at baresip as telephone-events, a hold and resume by baresip
// that keeps the call, hang-up, the Call Log entry; and a call from baresip
// answered with a click.
#include <QElapsedTimer>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
class FirstCallWithBaresip : public Session
{
protected:
    // Baresip answers the program's call; the failure names what the
    // program offered and how baresip replied.
    void callBaresip()
    {
        ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
        ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                                  !running()))
            << "no call at baresip";
        shot("call-placed");
        ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
            << "baresip closed the call: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString()
            << "\nthe program's offer:\n"
            << lastSdp("INVITE", false).toStdString() << "\nthe window: " << atspi({"names", "label"}).toStdString();
        keep("offer.sdp", lastSdp("INVITE", false).toUtf8());
        keep("answer.sdp", lastSdp("INVITE", true).toUtf8());
    }

    // The call stays up for the given time: neither end closes it.
    void keptFor(std::chrono::seconds span, const char* what)
    {
        QElapsedTimer t;
        t.start();
        const int closed = m_bsCtrl.count("CALL_CLOSED");
        ASSERT_TRUE(testSupport::waitUntil(
            what,
            [&] {
                return t.elapsed() >= std::chrono::milliseconds(span).count() ||
                       m_bsCtrl.count("CALL_CLOSED") > closed;
            },
            qtPumpStep, span + std::chrono::seconds(10)));
        ASSERT_EQ(m_bsCtrl.count("CALL_CLOSED"), closed)
            << what << ": the call ended after " << t.elapsed() << " ms: "
            << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    }

    // baresip's re-INVITE for `command` ("hold", "resume") is answered; the
    // audio's direction in its offer and in the program's answer.
    void reinvitedByBaresip(const char* command, const char* offered, const char* answered)
    {
        const size_t before = sipMessages().size();
        m_bsCtrl.send(command, "");
        ASSERT_TRUE(QT_PUMP_UNTIL(!lastSdp("INVITE", true, before).isEmpty() || !running()))
            << "no answer to baresip's " << command;
        EXPECT_EQ(direction(lastSdp("INVITE", false, before), "audio"), offered);
        EXPECT_EQ(direction(lastSdp("INVITE", true, before), "audio"), answered)
            << lastSdp("INVITE", true, before).toStdString();
    }
};
} // namespace

TEST_F(FirstCallWithBaresip, DialedFromTheDialPadWithSoundDtmfHangUpAndCallLog)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    // The offer of a fresh install carries real formats, not only events.
    const QString offer = mediaSection(lastSdp("INVITE", false), "audio");
    EXPECT_TRUE(offer.contains(QRegularExpression("a=rtpmap:\\d+ (G722|PCMU|PCMA)/8000"))) << offer.toStdString();
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the call set up"));
    shot("talking");

    // The in-call pad: its digits reach baresip as telephone-events.
    ASSERT_TRUE(clickInCall("DTMF"));
    for (const char* digit : {"1", "5", "#"})
        ASSERT_TRUE(click(digit, "push button"));
    shot("dtmf-pad");
    EXPECT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.params("CALL_DTMF_START").join("") == "15#" || !running()))
        << "baresip heard: \"" << m_bsCtrl.params("CALL_DTMF_START").join("").toStdString()
        << "\"; the audio offer:\n" << offer.toStdString();
    key("Escape");

    // Hang up from the call's bar: baresip sees the call closed.
    ASSERT_TRUE(clickInCall("End Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
    shot("hung-up");

    // The Call Log lists the call to 2002. The end-of-call overlay holds
    // clicks back for a moment: a person clicks again until the page shows.
    QElapsedTimer clicked;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        if (!clicked.isValid() || clicked.elapsed() > 1500)
        {
            click("Call Log", "push button");
            clicked.start();
        }
        return find("Call Log", "list").isValid();
    }()) || !running()))
        << atspi({"dump"}).left(6000).toStdString();
    const auto callLog = [&] { return atspi({"dump"}).section("list 'Call Log'", 1); };
    EXPECT_TRUE(QT_PUMP_UNTIL(callLog().contains(kBaresipUser))) << callLog().left(3000).toStdString();
    shot("call-log");
    EXPECT_FALSE(programLog().contains(kPassword));
}

TEST_F(FirstCallWithBaresip, HoldAndResumeByBaresipKeepTheCall)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "before the hold"));

    // baresip holds: its offer sendonly, the program's answer recvonly.
    ASSERT_NO_FATAL_FAILURE(reinvitedByBaresip("hold", "sendonly", "recvonly"));
    keep("hold-answer.sdp", lastSdp("INVITE", true).toUtf8());
    // The far picture stops: the screen says why.
    const QString heldText = QStringLiteral("The other party has put the call on hold");
    EXPECT_TRUE(QT_PUMP_UNTIL(find(heldText, "label").isValid() || !running()))
        << atspi({"names", "label"}).toStdString();
    shot("held");
    // Well past the time the program gives a call whose sound has stopped.
    ASSERT_NO_FATAL_FAILURE(keptFor(std::chrono::seconds(8), "the call on hold"));

    // baresip resumes: both sendrecv again, and sound flows both ways.
    ASSERT_NO_FATAL_FAILURE(reinvitedByBaresip("resume", "sendrecv", "sendrecv"));
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "after the resume"));
    EXPECT_TRUE(QT_PUMP_UNTIL(!find(heldText, "label").isValid() || !running())) << "still said held";
    shot("resumed");
    ASSERT_NO_FATAL_FAILURE(keptFor(std::chrono::seconds(3), "the resumed call"));
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent")));
}

TEST_F(FirstCallWithBaresip, IncomingCallAnsweredWithAClick)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    // The incoming screen, its answer button.
    QRect answer;
    ASSERT_TRUE(QT_PUMP_UNTIL((answer = find("Answer")).isValid() || m_bsCtrl.count("CALL_CLOSED") > 0 || !running()))
        << "no incoming screen; baresip: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    // It says what it is, and its buttons carry their texts.
    EXPECT_TRUE(find("Incoming Call", "label").isValid()) << atspi({"names", "label"}).toStdString();
    for (const char* title : {"Answer", "Reject"})
        EXPECT_TRUE(find(title, "label").isValid()) << title;
    shot("incoming");
    clickAt(answer.center());
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 || !running()));
    ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
        << "closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString() << "\nbaresip's offer:\n"
        << lastSdp("INVITE", false).toStdString() << "\nthe program's answer:\n"
        << lastSdp("INVITE", true).toStdString();
    keep("answer.sdp", lastSdp("INVITE", true).toUtf8());
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the answered call"));
    shot("talking");
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent")));
    shot("finished");
}

namespace
{
// The volume of a sink of the test's sound server, in percent; -1 when
// pactl does not say.
int sinkPercent(const pulseServer& pulse, const char* sink)
{
    const QRegularExpressionMatch m =
        QRegularExpression("/\\s*(\\d+)%")
            .match(QString::fromStdString(pulse.pactl(std::string("get-sink-volume ") + sink)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
} // namespace

// The program's services during a call, as its window and its sound server
// show them: with the private network's interface down the call button
// places nothing; with the network back the same number rings at baresip,
// the low speaker volume is raised to half while it rings, a microphone
// plugged in meanwhile reaches the in-call controller, and the volume goes
// back when baresip turns the call down.
TEST_F(FirstCallWithBaresip, NoCallWithoutANetworkThenARingingCallRaisesALowVolumeUntilItEnds)
{
    ASSERT_EQ(m_pulse.pactl("set-sink-volume nullsink 20%"), "");
    ASSERT_EQ(sinkPercent(m_pulse, "nullsink"), 20);
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());

    // The interface down: the call button is refused, nothing leaves.
    const size_t before = sipMessages().size();
    ASSERT_EQ(QProcess::execute("ip", {"link", "set", "eth0", "down"}), 0);
    ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
    ASSERT_TRUE(
        QT_PUMP_UNTIL(programLog().contains("the network is unreachable, no call placed") || !running()))
        << programLog().right(3000).toStdString();
    shot("no-network");
    for (size_t i = before; i < sipMessages().size(); ++i)
        EXPECT_NE(sipMessages()[i].cseqMethod(), "INVITE") << sipMessages()[i].firstLine.toStdString();
    EXPECT_EQ(m_bsCtrl.count("CALL_INCOMING"), 0);
    EXPECT_EQ(sinkPercent(m_pulse, "nullsink"), 20);

    // The network back: the same number, the call button again.
    ASSERT_EQ(QProcess::execute("ip", {"link", "set", "eth0", "up"}), 0);
    QProcess::execute("ip", {"route", "replace", "default", "dev", "eth0"});
    if (text("Number", "text") != kBaresipUser)
        ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
    else
        ASSERT_TRUE(click("Call", "push button"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_INCOMING") == 1 || !running()))
        << programLog().right(3000).toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(sinkPercent(m_pulse, "nullsink") == 50 || !running()))
        << "the speaker at " << sinkPercent(m_pulse, "nullsink") << "% while baresip rings";
    // The outgoing screen says what it is, its button carries its text.
    EXPECT_TRUE(find(QStringLiteral("Calling…"), "label").isValid())
        << atspi({"names", "label"}).toStdString();
    EXPECT_TRUE(find("Hang Up", "label").isValid());
    shot("ringing");

    // A microphone plugged in while it rings: settled, then handled.
    ASSERT_GE(m_pulse.loadModule("module-null-source source_name=usbmic"), 0);
    EXPECT_TRUE(QT_PUMP_UNTIL(
        programLog().contains(QByteArray("handleAddRemoveDevices \"DidEnterStableConnectNotification\" 1")) ||
        !running()))
        << programLog().right(3000).toStdString();

    // baresip turns the call down: the volume it had before.
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(sinkPercent(m_pulse, "nullsink") == 20 || !running()))
        << "the speaker at " << sinkPercent(m_pulse, "nullsink") << "% after the call";
    EXPECT_TRUE(running());
}

// A call that has ended leaves nothing running: once the program has
// settled its threads and descriptors are those it had before the call, and
// its resident memory is printed beside them.
TEST_F(FirstCallWithBaresip, AnEndedCallGivesBackItsThreadsAndDescriptors)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    shortPoolIdle();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    Held before;
    ASSERT_NO_FATAL_FAILURE(before = settledHold());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the call set up"));
    EXPECT_FALSE(extra(heldBy(m_app.p.processId()).descriptors, before.descriptors).isEmpty())
        << "the call's sockets";
    ASSERT_TRUE(clickInCall("End Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
    expectGivenBack(before);
}
