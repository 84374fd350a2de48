// A stranger on the network who saw a call go by (its Call-ID and tags, as
// anyone on the path or with a copy of its traffic does) tries to end it,
// move its sound, confuse its order, take it over or finish it as a
// transfer: one crafted UDP datagram each, from a host of its own. The
// program, calling baresip through kamailio with sound both ways, answers
// none of them and keeps the call; the honest peer is still heard after its
// NAT moved its port and after it moved its target elsewhere. A stranger who
// sends an INVITE from the registrar's host (but not from its port) rings
// nothing, while the registrar's own call rings and shows the caller's name
// without the characters that would reverse it on screen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
using privateNetwork::HeldProcess;
using privateNetwork::runCommand;

// A host of the stranger's own: a namespace joined to the test's by a veth
// pair, 10.77.3.2 there and 10.77.3.1 here.
class StrangerHost
{
public:
    static constexpr const char* kAddress = "10.77.3.2";
    bool start(std::string& why)
    {
        if (!m_holder.start({"unshare", "--net", "sleep", "infinity"}, "/dev/null", why))
            return false;
        m_ns = std::to_string(m_holder.pid());
        const auto netOf = [](const std::string& pid) {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
        };
        for (int i = 0; i < 500 && netOf(m_ns) == netOf("self"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (netOf(m_ns) == netOf("self"))
            return fail(why, "unshare --net made no namespace");
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", "strg0", "type", "veth", "peer", "name", "strg1"},
            {"ip", "link", "set", "strg1", "netns", m_ns},
            {"ip", "addr", "add", "10.77.3.1/24", "dev", "strg0"},
            {"ip", "link", "set", "strg0", "up"},
            {"nsenter", "-t", m_ns, "-n", "ip", "link", "set", "lo", "up"},
            {"nsenter", "-t", m_ns, "-n", "ip", "addr", "add", std::string(kAddress) + "/24", "dev", "strg1"},
            {"nsenter", "-t", m_ns, "-n", "ip", "link", "set", "strg1", "up"},
            {"nsenter", "-t", m_ns, "-n", "ip", "route", "add", "default", "via", "10.77.3.1"}};
        for (const auto& step : steps)
            if (!runCommand(step, why))
                return false;
        return true;
    }
    const std::string& holder() const { return m_ns; }
    ~StrangerHost()
    {
        m_holder.stop();
        std::string why;
        runCommand({"ip", "link", "del", "strg0"}, why, true);
    }

private:
    static bool fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    HeldProcess m_holder;
    std::string m_ns;
};

// A UDP socket bound to address:port inside the namespace that process
// `holder` holds (the test's own for an empty one); -1 on failure.
int udpSocketIn(const std::string& holder, const char* address, int port)
{
    int own = -1, theirs = -1;
    if (!holder.empty())
    {
        own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        theirs = open(("/proc/" + holder + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (own < 0 || theirs < 0 || setns(theirs, CLONE_NEWNET) != 0)
        {
            close(own);
            close(theirs);
            return -1;
        }
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    {
        close(fd);
        fd = -1;
    }
    if (!holder.empty())
    {
        // The socket stays in the namespace it was made in.
        if (setns(own, CLONE_NEWNET) != 0)
            std::abort(); // the test thread cannot go on in another namespace
        close(own);
        close(theirs);
    }
    return fd;
}

// One end that speaks SIP over a socket of its own.
class Speaker
{
public:
    Speaker(const std::string& holder, QString address, int port)
        : m_fd(udpSocketIn(holder, address.toLatin1().constData(), port)), m_address(std::move(address)),
          m_port(port)
    {
    }
    ~Speaker()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    QString address() const { return m_address; }
    int port() const { return m_port; }
    bool sendTo(const QString& host, int port, const QByteArray& datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host.toLatin1().constData(), &to.sin_addr);
        return sendto(m_fd, datagram.constData(), size_t(datagram.size()), 0,
                      reinterpret_cast<sockaddr*>(&to), sizeof to) == datagram.size();
    }
    // The datagrams that arrive within `ms` (the Qt loop runs meanwhile);
    // stops early at the first final answer when `untilFinal`.
    QStringList receive(int ms, bool untilFinal = true)
    {
        QStringList got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
            {
                char buf[65536];
                const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
                if (n > 0)
                {
                    got << QString::fromUtf8(buf, int(n));
                    if (untilFinal && QRegularExpression("^SIP/2.0 [2-6]\\d\\d").match(got.back()).hasMatch())
                        break;
                }
            }
            {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                ::testSupport::pollPause();
            }
        }
        return got;
    }
    // How many datagrams wait now (media sent here).
    int drain()
    {
        int n = 0;
        char buf[2048];
        while (recv(m_fd, buf, sizeof buf, 0) > 0)
            ++n;
        return n;
    }

private:
    int m_fd;
    QString m_address;
    int m_port;
};

// The first line of each datagram, for a failure's message.
std::string firstLines(const QStringList& datagrams)
{
    std::string out;
    for (const QString& d : datagrams)
        out += (out.empty() ? "" : " | ") + d.section("\r\n", 0, 0).toStdString();
    return out.empty() ? "nothing" : out;
}

// A header's value in a message's text (lines without CR), by its name or
// compact form; empty when it has none.
QString header(const QString& text, const QString& name, const QString& compact = QString())
{
    const QString head = text.section("\n\n", 0, 0);
    for (const QString& line : head.split('\n'))
    {
        const QString field = line.section(':', 0, 0).trimmed();
        if (field.compare(name, Qt::CaseInsensitive) == 0 ||
            (!compact.isEmpty() && field.compare(compact, Qt::CaseInsensitive) == 0))
            return line.section(':', 1).trimmed();
    }
    return QString();
}

// The URI of a Contact value ("<sip:...>;expires=..." or a bare URI).
QString contactUri(const QString& value)
{
    const qsizetype open = value.indexOf('<');
    if (open >= 0)
        return value.mid(open + 1, value.indexOf('>', open) - open - 1);
    return value.section(';', 0, 0).trimmed();
}

// The call the program placed, as the requests of its far end must name it.
struct Dialog
{
    QString callId;
    QString farParty;  // the 200's To, with the far end's tag: a far request's From
    QString ourParty;  // the INVITE's From, with our tag: a far request's To
    QString ourTarget; // the program's Contact
    QString farSdp;    // baresip's answer
    bool complete() const
    {
        return !callId.isEmpty() && farParty.contains("tag=") && ourParty.contains("tag=") &&
               !ourTarget.isEmpty() && !farSdp.isEmpty();
    }
};

// The SDP with its audio sent to address:port and its version raised.
QString sdpTowards(QString sdp, const QString& address, int port, int version)
{
    sdp.replace(QRegularExpression("c=IN IP4 \\S+"), "c=IN IP4 " + address);
    if (port > 0)
        sdp.replace(QRegularExpression("m=audio \\d+"), QStringLiteral("m=audio %1").arg(port));
    // The origin's version above the one the peer last sent.
    const QRegularExpression origin("^(o=\\S+ \\S+ )(\\d+)", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = origin.match(sdp);
    if (m.hasMatch())
        sdp.replace(m.capturedStart(2), m.capturedLength(2),
                    QString::number(m.captured(2).toULongLong() + version));
    if (!sdp.endsWith('\n'))
        sdp += '\n';
    return sdp.replace('\n', "\r\n").replace("\r\r\n", "\r\n");
}

class StrangerInACall : public Session
{
protected:
    // The record-routed registrar of the fixture, started anew without
    // record_route(): requests within dialogs then go between the ends.
    void registrarWithoutRecordRoute()
    {
        m_kam.stop();
        const QString folder = path("kam");
        QByteArray config = sipPeers::kamailioConfig(host(), kRegistrarPort,
                                                     {{kUser, kPassword}, {kBaresipUser, "davepw"}}, true);
        ASSERT_TRUE(config.contains("    record_route();\n"));
        config.replace("    record_route();\n", "");
        ASSERT_TRUE(writeFile(folder + "/kamailio.cfg", config));
        m_kam.p.setProcessChannelMode(QProcess::MergedChannels);
        m_kam.p.start("kamailio",
                      {"-f", folder + "/kamailio.cfg", "-DD", "-E", "-P", folder + "/run/kamailio.pid", "-Y",
                       folder + "/run", "-m", "32", "-M", "4"});
        ASSERT_TRUE(m_kam.p.waitForStarted(10000));
        ASSERT_TRUE(
            QT_PUMP_UNTIL(testSupport::udpPortBound(kRegistrarPort) || m_kam.p.state() != QProcess::Running));
    }

    void startHosts()
    {
        std::string why;
        ASSERT_TRUE(m_far.start(privateNetwork::LinkShape{}, why)) << why;
        m_farHost = &m_far;
        ASSERT_TRUE(m_stranger.start(why)) << why;
    }

    // The program calls baresip (on the far host); the dialog as kamailio
    // saw it set up.
    void placeCall()
    {
        ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        ASSERT_NO_FATAL_FAILURE(callBaresip());
        ASSERT_TRUE(QT_PUMP_UNTIL((m_dialog = dialogSeen()).complete() || !running()))
            << "kamailio saw no whole dialog set up";
        ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the call set up"));
    }

    Dialog dialogSeen()
    {
        Dialog d;
        for (const SipMessage& m : sipMessages())
        {
            if (m.cseqMethod() != "INVITE")
                continue;
            if (m.isRequest() && m.firstLine.startsWith("INVITE") && d.callId.isEmpty())
            {
                d.callId = header(m.text, "Call-ID", "i");
                d.ourParty = header(m.text, "From", "f");
                d.ourTarget = contactUri(header(m.text, "Contact", "m"));
            }
            else if (m.firstLine.startsWith("SIP/2.0 200") && header(m.text, "Call-ID", "i") == d.callId)
            {
                d.farParty = header(m.text, "To", "t");
                d.farSdp = m.sdp();
            }
        }
        return d;
    }

    // A request of the far end's side of the dialog, as `from` sends it.
    QByteArray farRequest(const Speaker& from, const QString& method, int cseq, const QString& contactHost,
                          const QString& extraHeaders = QString(), const QString& contentType = QString(),
                          const QString& body = QString()) const
    {
        const QString branch =
            QStringLiteral("z9hG4bK%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        QString text = QStringLiteral("%1 %2 SIP/2.0\r\n").arg(method, m_dialog.ourTarget);
        text += QStringLiteral("Via: SIP/2.0/UDP %1:%2;rport;branch=%3\r\n")
                    .arg(from.address())
                    .arg(from.port())
                    .arg(branch);
        text += "Max-Forwards: 70\r\n";
        text += "From: " + m_dialog.farParty + "\r\n";
        text += "To: " + m_dialog.ourParty + "\r\n";
        text += "Call-ID: " + m_dialog.callId + "\r\n";
        text += QStringLiteral("CSeq: %1 %2\r\n").arg(cseq).arg(method == "ACK" ? "ACK" : method);
        text += QStringLiteral("Contact: <sip:%1@%2:%3>\r\n").arg(kBaresipUser, contactHost).arg(from.port());
        text += extraHeaders;
        if (!contentType.isEmpty())
            text += "Content-Type: " + contentType + "\r\n";
        const QByteArray payload = body.toUtf8();
        text += QStringLiteral("Content-Length: %1\r\n\r\n").arg(payload.size());
        return text.toUtf8() + payload;
    }

    // The in-dialog requests a stranger tries, each with the real Call-ID
    // and tags; the SDP sends the call's sound to `ear`.
    struct Try
    {
        QString method;
        int cseq;
        QString headers;
        QString contentType;
        QString body;
    };
    std::vector<Try> strangerTries(const Speaker& ear) const
    {
        const QString sdp = sdpTowards(m_dialog.farSdp, ear.address(), ear.port(), 90);
        return {
            {"INFO", 90000, "", "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n"},
            {"UPDATE", 90001, "", "application/sdp", sdp},
            {"INVITE", 90002, "", "application/sdp",
             sdpTowards(m_dialog.farSdp, ear.address(), ear.port(), 91)},
            {"NOTIFY", 90003, "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n",
             "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n"},
            {"BYE", 90004, "", "", ""},
        };
    }

    // Every stranger's try gets no answer and changes nothing: the call
    // stays up at both ends and no sound goes to the stranger.
    void strangerIsIgnored(const char* step)
    {
        SCOPED_TRACE(step);
        Speaker stranger(m_stranger.holder(), StrangerHost::kAddress, 5060);
        Speaker ear(m_stranger.holder(), StrangerHost::kAddress, 40000);
        ASSERT_TRUE(stranger.ok() && ear.ok());
        for (const Try& t : strangerTries(ear))
        {
            SCOPED_TRACE(t.method.toStdString());
            ASSERT_TRUE(stranger.sendTo(host(), kProgramPort,
                                        farRequest(stranger, t.method, t.cseq, stranger.address(), t.headers,
                                                   t.contentType, t.body)));
            const QStringList answers = stranger.receive(1500);
            fprintf(stderr, "the stranger's %s got: %s\n", qPrintable(t.method), firstLines(answers).c_str());
            EXPECT_TRUE(answers.isEmpty()) << firstLines(answers);
            EXPECT_EQ(m_bsCtrl.count("CALL_CLOSED"), 0)
                << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
            EXPECT_FALSE(programLog().contains("fireEvent eventName:ZRFinishEvent"))
                << "the program ended the call";
        }
        ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "after the stranger's requests"));
        EXPECT_EQ(ear.drain(), 0) << "the call's sound went to the stranger";
    }

    // The peer's requests in the dialog from `from`, each with its Contact at
    // `contactHost` and the final answer it must get (0: none is waited
    // for, as for an ACK).
    struct PeerSays
    {
        const char* what;
        QString contactHost;
        Try request;
        int answer;
    };
    void peerSays(Speaker& from, const std::vector<PeerSays>& steps)
    {
        for (const PeerSays& step : steps)
        {
            SCOPED_TRACE(step.what);
            const Try& r = step.request;
            ASSERT_TRUE(from.sendTo(
                host(), kProgramPort,
                farRequest(from, r.method, r.cseq, step.contactHost, r.headers, r.contentType, r.body)));
            if (step.answer == 0)
                continue;
            const QStringList got = from.receive(5000);
            int answer = 0;
            for (const QString& d : got)
                if (QRegularExpression("^SIP/2.0 [2-6]\\d\\d").match(d).hasMatch())
                {
                    answer = d.section(' ', 1, 1).toInt();
                    break;
                }
            EXPECT_EQ(answer, step.answer) << firstLines(got);
        }
    }

    privateNetwork::FarHost m_far;
    StrangerHost m_stranger;
    Dialog m_dialog;
    QByteArray m_namedLog; // a baresip started with a display name
};
} // namespace

// A record-routed call: the stranger's BYE, UPDATE, INFO, re-INVITE and
// NOTIFY of a finished transfer are not answered and change nothing; the
// honest peer's own BYE (through the proxy) then ends the call at once.
TEST_F(StrangerInACall, RecordRoutedCallIgnoresTheStrangerAndEndsOnThePeersBye)
{
    ASSERT_NO_FATAL_FAILURE(startHosts());
    ASSERT_NO_FATAL_FAILURE(placeCall());
    ASSERT_NO_FATAL_FAILURE(strangerIsIgnored("a record-routed call"));
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()))
        << "the peer's BYE was not honoured";
    shot("ended-by-peer");
}

// No proxy on the path: the peer speaks from its host directly. From a new
// port (its NAT moved it) and, after a target refresh, from its new host it
// is heard (INFO, UPDATE, re-INVITE answered 200; a NOTIFY for a transfer
// we never asked for 481); the stranger still is not, and the peer's BYE
// from its new host ends the call.
TEST_F(StrangerInACall, PeerIsHeardAfterNatRebindingAndTargetRefreshStrangerIsNot)
{
    ASSERT_NO_FATAL_FAILURE(registrarWithoutRecordRoute());
    ASSERT_NO_FATAL_FAILURE(startHosts());
    std::string why;
    const QString moved = QStringLiteral("10.77.1.3");
    ASSERT_TRUE(m_far.addAddress(moved.toStdString(), why)) << why;
    ASSERT_NO_FATAL_FAILURE(placeCall());
    ASSERT_FALSE(dialogSeen().farParty.isEmpty());
    for (const SipMessage& m : sipMessages())
        ASSERT_TRUE(header(m.text, "Record-Route").isEmpty()) << m.firstLine.toStdString();

    const QString farSdp = m_dialog.farSdp;
    const QString farAddress = QString::fromLatin1(privateNetwork::FarHost::kAddress);
    const auto sameMedia = [&](int version) { return sdpTowards(farSdp, farAddress, 0, version); };

    // The peer's NAT gave it a new port: same host, another source port.
    {
        Speaker rebound(m_far.holder(), farAddress, 5999);
        ASSERT_TRUE(rebound.ok());
        ASSERT_NO_FATAL_FAILURE(
            peerSays(rebound, {{"INFO after the NAT rebinding",
                                farAddress,
                                {"INFO", 1000, "", "application/dtmf-relay", "Signal=1\r\nDuration=160\r\n"},
                                200},
                               // Its UPDATE moves the dialog's target to its other address.
                               {"UPDATE refreshing the target",
                                moved,
                                {"UPDATE", 1001, "", "application/sdp", sameMedia(10)},
                                200}}));
    }
    // From the new target's host.
    Speaker refreshed(m_far.holder(), moved, 5999);
    ASSERT_TRUE(refreshed.ok());
    ASSERT_NO_FATAL_FAILURE(peerSays(
        refreshed, {{"re-INVITE after the target refresh",
                     moved,
                     {"INVITE", 1002, "", "application/sdp", sameMedia(11)},
                     200},
                    {"the re-INVITE's ACK", moved, {"ACK", 1002, "", "", ""}, 0},
                    {"INFO after the target refresh",
                     moved,
                     {"INFO", 1003, "", "application/dtmf-relay", "Signal=2\r\nDuration=160\r\n"},
                     200},
                    // A transfer's NOTIFY from the peer itself, though we sent no REFER:
                    // 481, and the call goes on.
                    {"a NOTIFY for no REFER of ours",
                     moved,
                     {"NOTIFY", 1004, "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n",
                      "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n"},
                     481}}));
    EXPECT_FALSE(programLog().contains("fireEvent eventName:ZRFinishEvent")) << "the call ended";

    ASSERT_NO_FATAL_FAILURE(strangerIsIgnored("a call without a proxy on its path"));

    ASSERT_NO_FATAL_FAILURE(
        peerSays(refreshed, {{"the peer's BYE from its new host", moved, {"BYE", 1005, "", "", ""}, 200}}));
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()))
        << "the peer's BYE did not end the call";
}

// An INVITE from the registrar's host but not from the port it sends from
// (its address is all a stranger needs to forge over UDP) rings nothing; the
// registrar's own INVITE rings, and the caller's name shows, and is stored,
// without its right-to-left override.
TEST_F(StrangerInACall, ForgedRegistrarRingsNothingAndNamesLoseTheirOverride)
{
    const QString sent = QString::fromUtf8("\xE2\x80\xAEytiruceS knaB");
    ASSERT_NO_FATAL_FAILURE(startBaresipAs(
        {m_bs, m_bsCtrl, m_namedLog, "bs", kBaresipUser, "davepw", kBaresipPort, "bsspk", kBaresipTone, sent},
        false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());

    // From the registrar's address, another port.
    Speaker forger({}, host(), 5999);
    ASSERT_TRUE(forger.ok());
    const QString branch = QStringLiteral("z9hG4bK%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString sdp = "v=0\r\no=- 1 1 IN IP4 10.77.0.1\r\ns=-\r\nc=IN IP4 10.77.0.1\r\nt=0 0\r\n"
                        "m=audio 41000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const QString invite = QStringLiteral("INVITE sip:%1@%2:%3 SIP/2.0\r\n"
                                          "Via: SIP/2.0/UDP %2:5999;rport;branch=%4\r\n"
                                          "Max-Forwards: 70\r\n"
                                          "From: \"Bank Security\" <sip:1000@%2:%5>;tag=forged1\r\n"
                                          "To: <sip:%1@%2:%5>\r\n"
                                          "Call-ID: forged-%4\r\n"
                                          "CSeq: 1 INVITE\r\n"
                                          "Contact: <sip:1000@%2:5999>\r\n"
                                          "Content-Type: application/sdp\r\n"
                                          "Content-Length: %6\r\n\r\n")
                               .arg(kUser, host())
                               .arg(kProgramPort)
                               .arg(branch)
                               .arg(kRegistrarPort)
                               .arg(sdp.size()) +
                           sdp;
    ASSERT_TRUE(forger.sendTo(host(), kProgramPort, invite.toUtf8()));
    const QStringList answers = forger.receive(2000, false);
    fprintf(stderr, "the forged INVITE got: %s\n", firstLines(answers).c_str());
    EXPECT_TRUE(answers.isEmpty()) << firstLines(answers);
    EXPECT_FALSE(find("Answer").isValid()) << "the forged INVITE rang";
    EXPECT_FALSE(find("Bank Security", "label").isValid());

    // The registrar's own INVITE (baresip's call) rings.
    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    QRect answer;
    ASSERT_TRUE(
        QT_PUMP_UNTIL((answer = find("Answer")).isValid() || m_bsCtrl.count("CALL_CLOSED") > 0 || !running()))
        << "no incoming screen; baresip: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    shot("incoming");
    const QString labels = atspi({"names", "label"});
    EXPECT_TRUE(labels.contains("ytiruceS knaB")) << labels.toStdString();
    EXPECT_FALSE(labels.contains(QChar(0x202E))) << "the override is shown";
    clickAt(answer.center());
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                              !running()));
    m_bsCtrl.send("hangup", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));

    // The call log on disk names the caller without the override.
    const QString data = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient";
    QByteArray stored;
    const auto readLog = [&] {
        for (QDirIterator it(data, {"calllog-list.xml"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
        {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                stored = f.readAll();
        }
        return stored.contains("ytiruceS knaB");
    };
    EXPECT_TRUE(QT_PUMP_UNTIL(readLog() || !running())) << stored.left(2000).toStdString();
    EXPECT_FALSE(stored.contains("\xE2\x80\xAE")) << "the override is stored";
}
