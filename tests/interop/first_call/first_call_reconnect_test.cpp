// The registration comes back by itself, and at once: kamailio restarted
// under a TLS registration (it closes the connection and forgets every
// binding) and the network gone for a while (nftables drops everything to and
// from the registrar while the interface is down, as when a cable is pulled)
// and back. After each, baresip calls the program through kamailio again and
// again until a call rings at the program; the seconds to that call and to
// the program's first REGISTER are printed. A server named only in the
// hosts file (a mount namespace of the test's own, /etc/hosts and
// /etc/resolv.conf bound over) registers too.
#include <QElapsedTimer>

#include <sys/mount.h>

#include <chrono>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
using std::chrono::milliseconds;
using std::chrono::seconds;

// How soon after the registrar or the network is back a call in must ring.
constexpr milliseconds kBackWithin{5000};
// How soon after the registrar dropped the program's connection the
// program's REGISTER must come over a new one, and a call in placed then
// must ring.
constexpr milliseconds kReconnectedWithin{1000};
constexpr milliseconds kReachableAgainWithin{2000};

class RegistrationComesBack : public WithTlsRegistrar<Session>
{
protected:
    // baresip (the caller) and the program registered, over TLS or UDP.
    void registered(bool tls)
    {
        if (tls)
            ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
        ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount(tls ? kRegistrarTlsPort : kRegistrarPort));
    }
    // The flow's lines from line `from` on.
    QStringList flowSince(qsizetype from) { return flow().mid(from); }
    // A REGISTER of the program (UDP from its port, or TLS: baresip uses
    // UDP) reached kamailio after flow line `from`.
    bool registeredSince(qsizetype from)
    {
        const QString h = QRegularExpression::escape(host());
        return !flowSince(from)
                    .filter(QRegularExpression(QStringLiteral("^came REGISTER from (udp:%1:%2|tls:%1:\\d+)$")
                                                   .arg(h)
                                                   .arg(kProgramPort)))
                    .isEmpty();
    }
    // The program rang for a call after flow line `from`: its 180 went back
    // through kamailio to baresip.
    bool rangSince(qsizetype from)
    {
        return !flowSince(from)
                    .filter(QRegularExpression(QStringLiteral("^INVITE 18\\d to udp:%1:%2 ")
                                                   .arg(QRegularExpression::escape(host()))
                                                   .arg(kBaresipPort)))
                    .isEmpty();
    }
    // A REGISTER of the program came after flow line `from`, and the
    // registrar holds the binding it made: over TLS a Contact at the port
    // of the connection it came over (the binding moves with it), over UDP
    // the one binding it had.
    bool boundSince(qsizetype from)
    {
        const QStringList came = flowSince(from).filter(QRegularExpression(
            QStringLiteral("^came REGISTER from tls:%1:\\d+$").arg(QRegularExpression::escape(host()))));
        if (came.isEmpty())
            return registeredSince(from);
        QString listing;
        bindings(&listing);
        return listing.contains(QStringLiteral(":%1;").arg(came.back().section(':', -1)));
    }
    // Until both hold or `limit` passes: a REGISTER of the program came
    // after flow line `from` and the registrar holds its binding (when
    // `registers`), and a call of baresip's rang there. With `registers`
    // the first call goes once the binding is there: one placed before
    // would go to the connection that is gone, which the registrar may
    // write into before it learns that it is gone, and then wait for an
    // answer for half a minute. baresip calls again each time a call ends
    // without reaching the program (404 while it is not registered, 477
    // over a connection that is gone); the call that rang is hung up. The
    // milliseconds from `since` to each, -1 for what did not come.
    struct Back
    {
        qint64 registeredMs = -1;
        qint64 rangMs = -1;
    };
    ::testing::AssertionResult comesBack(qsizetype from, const QElapsedTimer& since, milliseconds limit,
                                         bool registers, Back& back)
    {
        int closed = m_bsCtrl.count("CALL_CLOSED");
        bool calling = false;
        bool bound = false;
        ::testing::AssertionResult done = testSupport::waitUntil(
            registers ? "the program registered again and a call in rang there"
                      : "a call in rang at the program",
            [&] {
                if (back.registeredMs < 0 && registeredSince(from))
                    back.registeredMs = since.elapsed();
                if (registers && !bound && back.registeredMs >= 0)
                    bound = boundSince(from);
                if (back.rangMs < 0 && rangSince(from))
                    back.rangMs = since.elapsed();
                if ((back.rangMs >= 0 && (!registers || back.registeredMs >= 0)) || !running())
                    return true;
                if (back.rangMs < 0 && (!registers || bound) &&
                    (!calling || m_bsCtrl.count("CALL_CLOSED") > closed))
                {
                    closed = m_bsCtrl.count("CALL_CLOSED");
                    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
                    calling = true;
                }
                return false;
            },
            qtPumpStep, limit);
        if (calling && back.rangMs >= 0)
        {
            m_bsCtrl.send("hangup", "");
            QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") > closed || !running());
        }
        if (!done)
            return done << "; baresip's calls ended with: "
                        << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString() << "\n"
                        << flowSince(from).join('\n').toStdString();
        if (!running())
            return ::testing::AssertionFailure() << "the program ended";
        return ::testing::AssertionSuccess();
    }

    // The network gone for `cut` and back; the registration renewed and a
    // call in ringing soon after.
    void cutAndBack(bool tls, milliseconds cut)
    {
        ASSERT_NO_FATAL_FAILURE(registered(tls));
        QElapsedTimer clock;
        clock.start();
        Back before;
        ASSERT_TRUE(comesBack(flow().size(), clock, seconds(10), false, before))
            << "no call in before the cut";
        const QString ports = QStringLiteral("{ %1, %2 }").arg(kRegistrarPort).arg(kRegistrarTlsPort);
        ASSERT_TRUE(
            loadNftRules(QStringLiteral("table inet cut {\n"
                                        "  chain out { type filter hook output priority 0; policy accept;\n"
                                        "    udp sport %1 drop\n    udp dport %1 drop\n"
                                        "    tcp sport %1 drop\n    tcp dport %1 drop\n"
                                        "  }\n"
                                        "}\n")
                             .arg(ports)));
        std::string why;
        ASSERT_TRUE(privateNetwork::runIp({"link", "set", "eth0", "down"}, why)) << why;
        clock.restart();
        ASSERT_TRUE(testSupport::waitUntil(
            "the cut lasted", [&] { return clock.elapsed() >= cut.count() || !running(); }, qtPumpStep,
            cut + seconds(30)));
        shot("network-cut");
        ASSERT_TRUE(running());
        const qsizetype from = flow().size();
        // Back as a cable plugged in again: the way open, then the link with
        // its address's routes, and the default route (which went with it).
        ASSERT_EQ(QProcess::execute("nft", {"delete", "table", "inet", "cut"}), 0);
        clock.restart();
        ASSERT_TRUE(privateNetwork::runIp({"link", "set", "eth0", "up"}, why)) << why;
        ASSERT_TRUE(privateNetwork::runIp({"route", "replace", "default", "dev", "eth0"}, why)) << why;
        Back back;
        EXPECT_TRUE(comesBack(from, clock, kBackWithin, true, back));
        std::printf("%s, network back after %lld s: REGISTER after %lld ms, a call in rang after %lld ms\n",
                    tls ? "TLS" : "UDP", (long long)(cut.count() / 1000), (long long)back.registeredMs,
                    (long long)back.rangMs);
        // The registration over the new connection replaced the old one's
        // binding: a call in is never sent to the connection that is gone.
        QString listing;
        EXPECT_EQ(1, bindings(&listing)) << listing.toStdString();
        keep("sip-flow.txt", flow().join('\n').toUtf8());
    }
};

// The network cut and back: a suite (a process) of its own, beside the
// registrar's restart.
class NetworkComesBack : public RegistrationComesBack
{
};

// A mount namespace of the process (the private network made it): the
// program it starts reads these files as the system's.
class ServerNamedInTheHostsFile : public Session
{
protected:
    static constexpr const char* kName = "registrar.lab.test";
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Session::SetUp());
        const QString hosts = path("hosts"), resolv = path("resolv.conf");
        ASSERT_TRUE(
            writeFile(hosts, QStringLiteral("127.0.0.1 localhost\n%1 %2\n").arg(host(), kName).toUtf8()));
        // A name server that refuses at once: DNS knows none of the names.
        ASSERT_TRUE(writeFile(resolv, "nameserver 127.0.0.1\n"));
        for (const auto& [file, over] :
             {std::pair{hosts, "/etc/hosts"}, std::pair{resolv, "/etc/resolv.conf"}})
        {
            ASSERT_EQ(mount(file.toUtf8().constData(), over, nullptr, MS_BIND, nullptr), 0)
                << over << ": " << strerror(errno);
            m_mounted.push_back(over);
        }
    }
    void TearDown() override
    {
        Session::TearDown();
        for (const char* over : m_mounted)
            umount2(over, MNT_DETACH);
    }
    std::vector<const char*> m_mounted;
};
} // namespace

TEST_F(RegistrationComesBack, RegistrarRestartedUnderTlsACallInRingsWithinFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(registered(true));
    const qsizetype from = flow().size();
    QElapsedTimer clock;
    clock.start();
    // A restart: kamailio closes the connection as it stops and comes back
    // without the program's binding.
    m_kam.p.terminate();
    ASSERT_TRUE(m_kam.p.waitForFinished(10000));
    kamailioLog();
    ASSERT_NO_FATAL_FAILURE(startRegistrar());
    const qint64 upMs = clock.elapsed();
    const qint64 remaining = std::max<qint64>(0, kBackWithin.count() - clock.elapsed());
    Back back;
    EXPECT_TRUE(comesBack(from, clock, milliseconds(remaining), false, back));
    std::printf("kamailio restarted (serving again after %lld ms): a call in rang after %lld ms\n",
                (long long)upMs, (long long)back.rangMs);
    keep("sip-flow.txt", flow().join('\n').toUtf8());
}

// The registrar drops the program's TLS connection now and then (ss kills
// kamailio's end of it, which resets the program's): four times 6 s apart,
// then once more after 30 s of good registration. Each time the program
// registers over a new connection at once and a call in rings there; the
// registrar holds one binding for it before and after.
TEST_F(RegistrationComesBack, ConnectionsTheRegistrarDropsAreReplacedAtOnceWithOneBinding)
{
    ASSERT_NO_FATAL_FAILURE(registered(true));
    QString listing;
    const int before = bindings(&listing);
    EXPECT_EQ(1, before) << listing.toStdString();
    const int heldSeconds[] = {0, 6, 6, 6, 30};
    QElapsedTimer clock;
    clock.start();
    QStringList gaps;
    for (int held : heldSeconds)
    {
        SCOPED_TRACE(testing::Message() << "the reset after " << held << " s of registration");
        ASSERT_TRUE(testSupport::waitUntil(
            "the registration held", [&] { return clock.elapsed() >= held * 1000 || !running(); }, qtPumpStep,
            seconds(held + 30)));
        ASSERT_TRUE(running());
        const qsizetype from = flow().size();
        std::string why;
        ASSERT_TRUE(privateNetwork::runCommand({"ss", "-K", "-t", "state", "established",
                                                "( sport = :" + std::to_string(kRegistrarTlsPort) + " )"},
                                               why, true))
            << why;
        clock.restart();
        // The call goes once the program registered over a new connection.
        const bool reconnected = testSupport::waitUntil(
            "the program registered over a new connection",
            [&] { return registeredSince(from) || !running(); }, qtPumpStep, kReconnectedWithin);
        const qint64 registeredMs = reconnected ? clock.elapsed() : -1;
        EXPECT_TRUE(reconnected);
        Back back;
        if (reconnected)
            EXPECT_TRUE(comesBack(
                from, clock, std::max(milliseconds(0), kReachableAgainWithin - milliseconds(clock.elapsed())),
                true, back));
        gaps << QStringLiteral("%1 (call rang %2)").arg(registeredMs).arg(back.rangMs);
        clock.restart();
    }
    const int after = bindings(&listing);
    std::printf(
        "TLS connection reset 5 times: REGISTER over the new connection after (ms) %s; bindings at the "
        "registrar before %d, after %d\n",
        gaps.join(", ").toUtf8().constData(), before, after);
    EXPECT_EQ(1, after) << listing.toStdString();
    keep("sip-flow.txt", flow().join('\n').toUtf8());
}

// Over UDP what the program does when the network returns does not depend on
// how long it was gone (a minute behaves as these 20 s): the report of the
// return sets it off.
TEST_F(NetworkComesBack, OverUdpTheProgramRegistersAgainAtOnce)
{
    cutAndBack(false, seconds(20));
}

// Over TLS a whole minute: the program's keep-alives sent into the cut leave
// its connection in the kernel's retransmission back-off, which would hold a
// REGISTER back for about as long again.
TEST_F(NetworkComesBack, OverTlsTheProgramRegistersAgainAtOnce)
{
    cutAndBack(true, seconds(60));
}

TEST_F(ServerNamedInTheHostsFile, Registers)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount(kRegistrarPort, QString::fromLatin1(kName)));
    const std::vector<SipMessage> all = sipMessages();
    const bool named = std::any_of(all.begin(), all.end(), [](const SipMessage& m) {
        return m.firstLine.startsWith(QStringLiteral("REGISTER sip:%1").arg(kName));
    });
    EXPECT_TRUE(named) << "no REGISTER for " << kName;
}
