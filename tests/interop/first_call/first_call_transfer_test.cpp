// Being transferred, as a user meets it: the program calls baresip A, A
// transfers the call to baresip C, and the program goes on talking with C
// (tones both ways) with C named on the screen; the exchange of the REFER,
// its NOTIFYs and the INVITE to C is read off the registrar's log.
#include "first_call_session.h"

using namespace firstCall;

namespace
{
constexpr const char* kTargetUser = "1003"; // C at the registrar
constexpr int kTargetPort = kLinphonePort;
constexpr double kTargetTone = kLinphoneTone;

class TransferredByBaresip : public Session
{
protected:
    Process m_target;
    BaresipControl m_targetCtrl;
    QByteArray m_targetLog;

    // The messages that went through the registrar since `from`, one line each.
    QString exchange(size_t from)
    {
        QStringList lines;
        const std::vector<SipMessage> all = sipMessages();
        for (size_t i = from; i < all.size(); ++i)
            lines << all[i].firstLine + "  [" + all[i].cseqMethod() + "]";
        return lines.join('\n');
    }
};
} // namespace

TEST_F(TransferredByBaresip, TheProgramTalksWithTheTargetAndShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startBaresipAs({m_target, m_targetCtrl, m_targetLog, "bs-c", kTargetUser,
                                            "pw1003", kTargetPort, "lpspk", kTargetTone},
                                           false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "before the transfer"));
    shot("talking-with-a");

    const size_t before = sipMessages().size();
    m_bsCtrl.send("transfer", QStringLiteral("sip:%1@%2").arg(kTargetUser, registrar()));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_targetCtrl.count("CALL_ESTABLISHED") == 1 || !running()))
        << "C was not called; the exchange:\n"
        << exchange(before).toStdString() << "\n"
        << programLog().right(3000).toStdString();
    // A hangs up once the program reports the new call's answer.
    EXPECT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()))
        << exchange(before).toStdString();
    ASSERT_NO_FATAL_FAILURE(soundBothWays("lpspk", kTargetTone, "after the transfer"));
    shot("talking-with-c");
    const QString labels = atspi({"names", "label"});
    EXPECT_TRUE(labels.contains(kTargetUser)) << labels.toStdString();
    EXPECT_FALSE(labels.contains(kBaresipUser)) << labels.toStdString();
    EXPECT_EQ(m_targetCtrl.count("CALL_CLOSED"), 0);

    const QString flow = exchange(before);
    keep("transfer-exchange.txt", flow.toUtf8());
    // The REFER is accepted. Its subscription's first NOTIFY may leave before
    // the 202 (the two go out on separate transactions), as a subscriber
    // must expect, so the 202 is looked for anywhere after the REFER.
    EXPECT_TRUE(flow.contains(
        QRegularExpression("REFER sip:[^\\n]*\\n(?:[^\\n]*\\n)*?SIP/2.0 202[^\\n]*\\[REFER\\]")))
        << flow.toStdString();
    EXPECT_TRUE(flow.contains(QRegularExpression("INVITE sip:1003@"))) << flow.toStdString();
    EXPECT_FALSE(flow.contains("603")) << flow.toStdString();
    // The final progress report to A: the sipfrag of C's answer.
    bool answeredReported = false;
    for (const SipMessage& m : sipMessages())
        answeredReported =
            answeredReported || (m.firstLine.startsWith("NOTIFY") && m.text.contains("SIP/2.0 200") &&
                                 m.text.contains("message/sipfrag"));
    EXPECT_TRUE(answeredReported) << flow.toStdString();

    m_targetCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}
