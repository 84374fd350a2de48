// Early media, as a caller meets it: the program calls a number whose far
// end (sipp, registered at the registrar) answers 183 with an answer SDP and
// plays an announcement tone on it, then answers 200 seconds later. The tone
// is at the program's speaker before the 200, and the program's own ringing
// tone is not mixed into it.
#include <QFile>

#include <cmath>

#include "first_call_session.h"
#include "pcmu_tone.h"
#include "sipp_caller.h"

using namespace firstCall;

namespace
{
constexpr const char* kSippUser = "1003";
constexpr int kSippPort = kLinphonePort;
constexpr int kSippMediaPort = 30400;
constexpr double kAnnouncementTone = 600;

const std::string kRegister =
    sippCaller::scenario(sippCaller::registration(kSippUser, "username=1003 password=pw1003"), "register");

// 183 with an answer and the tone of the capture `pcap` on it; 200 eight
// seconds later.
std::string earlyMedia(const std::string& pcap)
{
    const std::string media = sippCaller::kPcmuAudio + "a=sendrecv\n";
    const std::string tag = "[pid]early[call_number]";
    return sippCaller::scenario(
        "<recv request=\"INVITE\" crlf=\"true\"/>\n" +
            sippCaller::answerInvite("183 Session Progress", tag, kSippUser,
                                     sippCaller::sdp("sipp", 1, "[media_ip]", media)) +
            "<nop><action><exec play_pcap_audio=\"" + pcap +
            "\"/></action></nop>\n<pause milliseconds=\"8000\"/>\n" +
            sippCaller::answerInvite("200 OK", tag, kSippUser,
                                     sippCaller::sdp("sipp", 2, "[media_ip]", media), true) +
            "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + sippCaller::answerLast("200 OK"),
        "early media");
}

class EarlyMedia : public Session
{
protected:
    Process m_sipp;

    QStringList sippArgs(const QString& scenario) const
    {
        return {"-sf",      scenario,
                "-i",       host(),
                "-p",       QString::number(kSippPort),
                "-mi",      host(),
                "-mp",      QString::number(kSippMediaPort),
                "-m",       "1",
                "-bg",      "-nostdin",
                "-timeout", "60s"};
    }
    bool answeredYet()
    {
        for (const SipMessage& m : sipMessages())
            if (!m.isRequest() && m.cseqMethod() == "INVITE" && m.firstLine.startsWith("SIP/2.0 200"))
                return true;
        return false;
    }
};
} // namespace

TEST_F(EarlyMedia, TheFarEndsAnnouncementIsHeardBeforeTheAnswer)
{
    ASSERT_TRUE(writeFile(path("register.xml"), QByteArray::fromStdString(kRegister)));
    ASSERT_TRUE(pcmuTone::writePcap(path("tone.pcap"), kAnnouncementTone, 12, kSippMediaPort));
    ASSERT_TRUE(
        writeFile(path("early.xml"), QByteArray::fromStdString(earlyMedia(path("tone.pcap").toStdString()))));
    // sipp registers as 1003, then answers on the same port.
    QProcess reg;
    reg.setProcessChannelMode(QProcess::MergedChannels);
    reg.start("sipp", QStringList{registrar()} + QStringList{"-sf", path("register.xml"), "-i", host(), "-p",
                                                             QString::number(kSippPort), "-m", "1",
                                                             "-nostdin", "-timeout", "20s"});
    ASSERT_TRUE(reg.waitForFinished(30000));
    ASSERT_EQ(reg.exitCode(), 0) << reg.readAll().toStdString();
    m_sipp.p.setProcessChannelMode(QProcess::MergedChannels);
    m_sipp.p.start("sipp", sippArgs(path("early.xml")) + QStringList{"-sn", "uas"}.mid(2));
    ASSERT_TRUE(m_sipp.p.waitForStarted(10000));
    ASSERT_TRUE(QT_PUMP_UNTIL(testSupport::udpPortBound(kSippPort) || m_sipp.p.state() != QProcess::Running));
    keepPeerLog("sipp.log", [this] { return m_sipp.p.readAll(); });

    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    Listener ear;
    ASSERT_TRUE(ear.start(m_pulse.server(), "nullsink"));
    ASSERT_NO_FATAL_FAILURE(dial(kSippUser));
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.share(kAnnouncementTone) > 0.5 || answeredYet() || !running()))
        << "share " << ear.share(kAnnouncementTone) << ", level " << ear.level() << "\n"
        << programLog().right(3000).toStdString();
    EXPECT_FALSE(answeredYet()) << "the tone was heard only after the answer";
    shot("early-media");
    // And after the answer the call talks on the same stream.
    EXPECT_TRUE(QT_PUMP_UNTIL(answeredYet() || !running()));
    EXPECT_TRUE(QT_PUMP_UNTIL(ear.share(kAnnouncementTone) > 0.5 || !running()));
    ASSERT_TRUE(clickInCall("End Call"));
    EXPECT_TRUE(QT_PUMP_UNTIL(m_sipp.p.state() != QProcess::Running));
}
