// The program behind a NAT whose UDP bindings last 20 s, as many home and
// mobile routers keep them: nftables in the test's network rewrites the
// source port of what the program sends from its SIP port to the registrar
// to a random one (a new one for each new binding), and conntrack forgets a
// binding after 20 s without a packet. kamailio keeps each registration at
// the address and port its REGISTER came from and answers STUN on its SIP
// port. The program must keep its binding alive, so that a call in after a
// minute of quiet rings; and when the NAT gives it a new binding anyway, it
// must register from the new one at once.
#include <QElapsedTimer>
#include <QRegularExpression>

#include <chrono>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
using std::chrono::milliseconds;
using std::chrono::seconds;

// conntrack's UDP time-outs in the test's network (for bindings that saw
// answers and those that did not), in seconds as text.
constexpr const char* kUdpTimeouts[] = {"/proc/sys/net/netfilter/nf_conntrack_udp_timeout",
                                        "/proc/sys/net/netfilter/nf_conntrack_udp_timeout_stream"};

class BehindANat : public Session
{
protected:
    void SetUp() override
    {
        m_kamailioBehindNat = true;
        ASSERT_NO_FATAL_FAILURE(Session::SetUp());
        // The program's datagrams to the registrar leave from a port the NAT
        // picks; the registrar's answers find their way back through it.
        ASSERT_TRUE(loadNftRules(QStringLiteral("table ip homenat {\n"
                                                "  chain post { type nat hook postrouting priority srcnat;\n"
                                                "    ip saddr %1 ip daddr %1 udp sport %2 udp dport %3 "
                                                "snat to %1:20000-40000 random\n"
                                                "  }\n"
                                                "}\n")
                                     .arg(host())
                                     .arg(kProgramPort)
                                     .arg(kRegistrarPort)));
        // Bindings last 20 s without a packet (the rule made conntrack's
        // settings of this network appear).
        for (const char* file : kUdpTimeouts)
        {
            QFile f(QString::fromLatin1(file));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
            m_timeouts.push_back(f.readAll());
            ASSERT_TRUE(writeFile(QString::fromLatin1(file), "20\n")) << file;
        }
    }
    void TearDown() override
    {
        Session::TearDown();
        QProcess::execute("nft", {"delete", "table", "ip", "homenat"});
        for (size_t i = 0; i < m_timeouts.size(); ++i)
            writeFile(QString::fromLatin1(kUdpTimeouts[i]), m_timeouts[i]);
    }
    std::vector<QByteArray> m_timeouts;

    // The NAT address and port the registrar keeps the program's binding
    // at ("sip:10.77.0.1:23456"), empty when none.
    QString bindingSeenAt(QString& listing)
    {
        const int n = bindings(&listing);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral(" received (\\S+)")).match(listing);
        return n == 1 && m.hasMatch() ? m.captured(1) : QString();
    }

    // baresip calls the program through kamailio until a call rings there
    // (its 180 goes back to baresip) or `limit` passes; that call is hung up.
    ::testing::AssertionResult callRings(milliseconds limit)
    {
        const qsizetype from = sipMessages().size();
        int closed = m_bsCtrl.count("CALL_CLOSED");
        bool calling = false;
        auto rang = [&] {
            const std::vector<SipMessage> all = sipMessages();
            return std::any_of(all.begin() + std::min<qsizetype>(from, qsizetype(all.size())), all.end(),
                               [](const SipMessage& m) { return m.firstLine.startsWith("SIP/2.0 180"); });
        };
        ::testing::AssertionResult done = testSupport::waitUntil(
            "a call in rang at the program",
            [&] {
                if (rang() || !running())
                    return true;
                if (!calling || m_bsCtrl.count("CALL_CLOSED") > closed)
                {
                    closed = m_bsCtrl.count("CALL_CLOSED");
                    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
                    calling = true;
                }
                return false;
            },
            qtPumpStep, limit);
        if (calling)
        {
            m_bsCtrl.send("hangup", "");
            QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") > closed || !running());
        }
        if (!done)
            return done << "; baresip's calls ended with: "
                        << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
        return running() ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << "the program ended";
    }
};
} // namespace

// A minute without a call or a message: the program's keep-alives hold its
// NAT binding, so the registrar's INVITE reaches it and it rings. Then the
// NAT forgets the binding: the next keep-alive leaves from a new port, and
// the program registers from there at once (the registrar's binding moves
// to it) and rings again.
TEST_F(BehindANat, CalledAfterAMinuteIdleItRingsAndANewBindingIsRegisteredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    QString listing;
    const QString first = bindingSeenAt(listing);
    ASSERT_FALSE(first.isEmpty()) << "one binding kept at the NAT's address: " << listing.toStdString();
    ASSERT_FALSE(first.endsWith(QStringLiteral(":%1").arg(kProgramPort)))
        << "the NAT left the port as it was";

    QElapsedTimer idle;
    idle.start();
    ASSERT_TRUE(testSupport::waitUntil(
        "a minute went by", [&] { return idle.elapsed() >= 60000 || !running(); }, qtPumpStep, seconds(90)));
    ASSERT_TRUE(running());
    // The keep-alives held the NAT's binding the whole time: the registrar
    // still has the program where it registered from (a binding that lapsed
    // and was registered again leaves calls in lost in between).
    const QString afterIdle = bindingSeenAt(listing);
    EXPECT_EQ(first.toStdString(), afterIdle.toStdString()) << listing.toStdString();
    EXPECT_TRUE(callRings(seconds(5))) << "the registrar keeps the binding at " << afterIdle.toStdString();

    // The NAT forgets the binding (as a router that restarts or runs out of
    // them): the next keep-alive leaves from a new port.
    std::string why;
    ASSERT_TRUE(privateNetwork::runCommand({"conntrack", "-D", "-p", "udp", "--orig-port-src",
                                            std::to_string(kProgramPort), "--orig-port-dst",
                                            std::to_string(kRegistrarPort)},
                                           why, true))
        << why;
    QElapsedTimer moved;
    moved.start();
    QString now;
    EXPECT_TRUE(testSupport::waitUntil(
        "the program registered from its new NAT binding",
        [&] { return ((now = bindingSeenAt(listing)) != afterIdle && !now.isEmpty()) || !running(); },
        qtPumpStep, seconds(30)))
        << listing.toStdString();
    const qint64 movedMs = moved.elapsed();
    EXPECT_TRUE(callRings(seconds(5)));
    std::printf("behind a NAT with 20 s UDP bindings: registered at %s, after 60 s idle at %s; its binding "
                "dropped, registered again at %s after %lld ms\n",
                first.toUtf8().constData(), afterIdle.toUtf8().constData(), now.toUtf8().constData(),
                (long long)movedMs);
    keep("sip-flow.txt", listing.toUtf8());
}
