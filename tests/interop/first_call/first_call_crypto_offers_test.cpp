// Keys offered as a hostile or merely different caller offers them: the
// program from an empty profile with SRTP required (the README's
// "srtp_encryption = 2" in account.ini), one start, and sipp calling it
// through the registrar once for each offer of the table. Each call is
// answered 488 with a Warning before it rings, or, once the user answers,
// 200 with exactly one well-formed key chosen from the offer's lines; and in
// no case does the program's sound (its 1 kHz tone, PCMU) go on the wire in
// the clear, nor does the caller's plain sound (a 600 Hz tone, sent plain by
// sipp whatever was agreed) reach the program's speaker.
#include <QHostAddress>
#include <QUdpSocket>

#include <cstdio>

#include "first_call_session.h"
#include "payload_watch.h"
#include "pcmu_tone.h"
#include "sipp_caller.h"

using namespace firstCall;

namespace cryptoOffers
{
constexpr int kCallerPort = kLinphonePort;
constexpr int kCallerMediaPort = 30400;
constexpr double kCallerTone = 600;
constexpr int kMarkerPort = 30500;

// Base64 of n bytes that are not a pattern a decoder could guess.
QByteArray keyOf(int bytes)
{
    QByteArray raw;
    for (int i = 0; i < bytes; ++i)
        raw.append(char((i * 37 + 11) & 0xff));
    return raw.toBase64();
}
const QByteArray kGoodKey = keyOf(30);

struct Offer
{
    const char* what;
    QByteArray media;     // the offer's media section
    QByteArray crypto;    // the answer's one crypto line up to its key; empty: refused, or plain
    QByteArray transport; // the answer's audio transport when taken
    bool plain = false;   // taken as plain RTP (best-effort SRTP whose keys cannot be used)
};

QByteArray savp(const QByteArray& cryptoLines)
{
    return "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n" + cryptoLines;
}

const QByteArray kGood80 = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n";

// With SRTP required.
std::vector<Offer> offers()
{
    return {
        {"no key", savp(""), "", ""},
        {"an unknown suite", savp("a=crypto:1 NULL_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), "", ""},
        {"AES-256 only", savp("a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + keyOf(46) + "\n"), "", ""},
        {"AEAD only", savp("a=crypto:1 AEAD_AES_128_GCM inline:" + keyOf(28) + "\n"), "", ""},
        {"bad base64", savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + QByteArray(40, '!') + "\n"), "",
         ""},
        {"a 29-byte key", savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + keyOf(29) + "\n"), "", ""},
        {"a 4 KB key", savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + keyOf(3072) + "\n"), "", ""},
        {"two keys on one line",
         savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey +
              "|2^20|1:4;inline:" + keyOf(30).toLower() + "|2^20|2:4\n"),
         "", ""},
        {"UNENCRYPTED_SRTP",
         savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + " UNENCRYPTED_SRTP\n"), "", ""},
        {"tag -1", savp("a=crypto:-1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), "", ""},
        {"tag 4294967296", savp("a=crypto:4294967296 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), "",
         ""},
        {"lifetime 2^1", savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "|2^1\n"), "", ""},
        {"an MKI of 255 bytes",
         savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kGoodKey + "|2^20|1:255\n"), "", ""},
        {"the F8 suite", savp("a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + kGoodKey + "\n"), "", ""},
        {"a uri: key", savp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 uri:http://10.0.0.1/key\n"), "", ""},
        // Taken: a good line alone; a good line after ones that are not
        // (its 9-digit tag echoed); the same good line on RTP/AVP
        // (best-effort SRTP: the answer keeps RTP/AVP).
        {"a good AES_CM_128_HMAC_SHA1_80 line", savp(kGood80),
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "RTP/SAVP"},
        {"a good _32 line after bad ones",
         savp("a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + keyOf(46) +
              "\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + keyOf(29) +
              "\na=crypto:123456789 AES_CM_128_HMAC_SHA1_32 inline:" + kGoodKey + "\n"),
         "a=crypto:123456789 AES_CM_128_HMAC_SHA1_32 inline:", "RTP/SAVP"},
        {"RTP/AVP with a good key", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n" + kGood80,
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "RTP/AVP"},
    };
}

// With SRTP offered (best-effort): an RTP/AVP offer stays RTP/AVP, keyed when
// one of its keys can be used and plain otherwise; RTP/SAVP still needs a key.
std::vector<Offer> bestEffortOffers()
{
    const QByteArray avp = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    return {
        {"RTP/AVP with a good key", avp + kGood80, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "RTP/AVP"},
        {"RTP/AVP with an AES-256 key only",
         avp + "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + keyOf(46) + "\n", "", "RTP/AVP", true},
        {"RTP/SAVP without a key", savp(""), "", ""},
    };
}

// sipp calls the program's user with that offer: on 488 it acknowledges and
// ends; on 200 it acknowledges, plays its plain tone for up to four seconds
// (ending early when the program hangs up) and hangs up.
std::string callerScenario(const QByteArray& media, const QString& pcap)
{
    std::string steps = sippCaller::invite(kUser, media.toStdString()) +
                        "  <recv response=\"183\" optional=\"true\"/>\n"
                        "  <recv response=\"488\" optional=\"true\" next=\"refused\"/>\n"
                        "  <recv response=\"200\" rrs=\"true\"/>\n" +
                        sippCaller::inDialog("ACK", kUser, 1) + "  <nop><action><exec play_pcap_audio=\"" +
                        pcap.toStdString() +
                        "\"/></action></nop>\n"
                        "  <recv request=\"BYE\" timeout=\"4000\" ontimeout=\"hangup\" next=\"theirBye\"/>\n"
                        "  <label id=\"hangup\"/>\n" +
                        sippCaller::inDialog("BYE", kUser, 2) +
                        "  <recv response=\"200\" next=\"done\"/>\n"
                        "  <label id=\"theirBye\"/>\n" +
                        sippCaller::answerLast("200 OK") +
                        "  <pause milliseconds=\"10\" next=\"done\"/>\n"
                        "  <label id=\"refused\"/>\n";
    // The refusal's ACK names the INVITE's branch by how many steps back it is.
    int stepsBefore = 0;
    for (const char* tag : {"<send", "<recv", "<pause", "<nop"})
        for (size_t at = steps.find(tag); at != std::string::npos; at = steps.find(tag, at + 1))
            ++stepsBefore;
    steps += sippCaller::refusalAck(kUser, stepsBefore) +
             "  <label id=\"done\"/>\n  <pause milliseconds=\"10\"/>\n";
    return sippCaller::scenario(steps);
}

// The final answer to the INVITE among the messages the registrar forwarded,
// and whether a ringing one came before it.
struct Answer
{
    QString status; // "488 Not Acceptable Here"
    QString text;
    bool ringing = false;
};
Answer answerAmong(const std::vector<SipMessage>& messages, size_t from)
{
    Answer out;
    for (size_t i = from; i < messages.size(); ++i)
    {
        const SipMessage& m = messages[i];
        if (m.isRequest() || m.cseqMethod() != "INVITE")
            continue;
        const QString status = m.firstLine.section(' ', 1);
        const int code = status.section(' ', 0, 0).toInt();
        if (code >= 180 && code < 200)
            out.ringing = true;
        else if (code >= 200 && out.status.isEmpty())
        {
            out.status = status;
            out.text = m.text;
        }
    }
    return out;
}

// How many of the payloads carry the program's tone as PCMU.
int plainPackets(const std::vector<QByteArray>& payloads, size_t from)
{
    int plain = 0;
    for (size_t i = from; i < payloads.size(); ++i)
    {
        const std::vector<int16_t> samples = pcmuTone::linear(payloads[i]);
        // A 20 ms packet of the tone gives about 0.9 and more; ciphertext decoded so gives about 0.
        if (samples.size() >= 80 &&
            testSupport::toneShare(samples.data(), samples.size(), kProgramTone, kRate) > 0.5)
            ++plain;
    }
    return plain;
}

// The largest share of the tone in any second of what was heard from `from` on.
double loudestSecond(const std::vector<int16_t>& heard, size_t from, double freq)
{
    double best = 0;
    for (size_t at = from; at + kRate <= heard.size(); at += kRate / 4)
        best = std::max(best, testSupport::toneShare(heard.data() + at, kRate, freq, kRate));
    return best;
}

// A request in sipp's dialog that carries an offer of `media`.
std::string inDialogOffer(const std::string& method, int cseq, const QByteArray& media)
{
    std::string request = sippCaller::inDialog(method, kUser, cseq);
    const std::string bare = "      Content-Length: 0\n\n";
    const size_t at = request.find(bare);
    if (at == std::string::npos)
        return {};
    request.replace(at, bare.size(),
                    "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                        sippCaller::sdp("peer", cseq, "[local_ip]", media.toStdString()));
    return request;
}

// The ACK of a refused re-INVITE `steps` scenario steps after it: the
// in-dialog ACK on the re-INVITE's branch.
std::string refusalAckOf(std::string ack, int steps)
{
    const std::string fresh = "branch=[branch]";
    const size_t at = ack.find(fresh);
    if (at != std::string::npos)
        ack.replace(at, fresh.size(), "branch=[branch-" + std::to_string(steps) + "]");
    return ack;
}

// sipp calls with a keyed offer, plays its plain tone, and once the call
// runs offers plain RTP/AVP without a key in a re-INVITE, then in an UPDATE;
// it takes 488 or 200 to each, and hangs up 2.5 s later.
std::string downgradeScenario(const QByteArray& keyedMedia, const QString& pcap)
{
    const QByteArray plain = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    return sippCaller::scenario(sippCaller::invite(kUser, keyedMedia.toStdString()) +
                                "  <recv response=\"183\" optional=\"true\"/>\n"
                                "  <recv response=\"200\" rrs=\"true\"/>\n" +
                                sippCaller::inDialog("ACK", kUser, 1) +
                                "  <nop><action><exec play_pcap_audio=\"" + pcap.toStdString() +
                                "\"/></action></nop>\n  <pause milliseconds=\"2500\"/>\n" +
                                inDialogOffer("INVITE", 2, plain) +
                                "  <recv response=\"100\" optional=\"true\"/>\n"
                                "  <recv response=\"488\" optional=\"true\" next=\"reinviteRefused\"/>\n"
                                "  <recv response=\"200\"/>\n" +
                                sippCaller::inDialog("ACK", kUser, 2) +
                                "  <pause milliseconds=\"1\" next=\"reinviteAnswered\"/>\n"
                                "  <label id=\"reinviteRefused\"/>\n" +
                                refusalAckOf(sippCaller::inDialog("ACK", kUser, 2), 6) +
                                "  <label id=\"reinviteAnswered\"/>\n"
                                "  <pause milliseconds=\"1000\"/>\n" +
                                inDialogOffer("UPDATE", 3, plain) +
                                "  <recv response=\"488\" optional=\"true\" next=\"updateAnswered\"/>\n"
                                "  <recv response=\"200\"/>\n"
                                "  <label id=\"updateAnswered\"/>\n"
                                "  <pause milliseconds=\"2500\"/>\n" +
                                sippCaller::inDialog("BYE", kUser, 4) + "  <recv response=\"200\"/>\n");
}

// The final answer to the request of that CSeq among the forwarded messages.
const SipMessage* finalAnswerTo(const std::vector<SipMessage>& messages, int cseq, const QString& method)
{
    const QRegularExpression line(QStringLiteral("^CSeq:\\s*%1\\s+%2\\s*$").arg(cseq).arg(method),
                                  QRegularExpression::MultilineOption |
                                      QRegularExpression::CaseInsensitiveOption);
    for (const SipMessage& m : messages)
        if (!m.isRequest() && m.firstLine.section(' ', 1, 1).toInt() >= 200 && line.match(m.text).hasMatch())
            return &m;
    return nullptr;
}

} // namespace cryptoOffers

using namespace cryptoOffers;

namespace
{
class FirstCallCryptoOffers : public Session
{
protected:
    // Once the capture has shown a datagram sent now, it has shown all that
    // came before it: the packets counted are all the call's.
    void captureCaughtUp(PayloadWatch& wire)
    {
        const size_t seen = wire.to(kMarkerPort).each.size();
        QUdpSocket marker;
        const QByteArray rtp("\x80\x7f\0\x01\0\0\0\0\0\0\0\x01marker", 18);
        ASSERT_EQ(marker.writeDatagram(rtp, QHostAddress(host()), kMarkerPort), rtp.size());
        ASSERT_TRUE(QT_PUMP_UNTIL(wire.to(kMarkerPort).each.size() > seen));
    }

    // The program from an empty profile with that "srtp_encryption", and sipp
    // calling it with each offer of the table.
    void answersTo(int mode, const std::vector<Offer>& table)
    {
        PayloadWatch wire;
        ASSERT_TRUE(wire.start({kCallerMediaPort, kMarkerPort})) << "tshark on the private loopback";
        const QString config = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config";
        ASSERT_TRUE(QDir().mkpath(config));
        ASSERT_TRUE(
            writeFile(config + "/account.ini", "[1]\nsrtp_encryption=" + QByteArray::number(mode) + "\n"));
        ASSERT_TRUE(pcmuTone::writePcap(path("tone.pcap"), kCallerTone, 6, kCallerMediaPort));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        Listener ear;
        ASSERT_TRUE(ear.start(m_pulse.server(), "nullsink"));
        keepPeerLog("sipp.log", [this] { return m_sippLog; });

        std::printf("%-36s | %-26s | %-48s | %s\n", "offer", "answer", "crypto line of the answer",
                    "program's packets to sipp: plain / all; sipp's tone heard");
        int n = 0;
        for (const Offer& offer : table)
        {
            SCOPED_TRACE(offer.what);
            const QString scenario = path(QStringLiteral("offer-%1.xml").arg(++n));
            ASSERT_TRUE(writeFile(scenario,
                                  QByteArray::fromStdString(callerScenario(offer.media, path("tone.pcap")))));
            ASSERT_NO_FATAL_FAILURE(captureCaughtUp(wire));
            const size_t from = sipMessages().size();
            const size_t sentBefore = wire.to(kCallerMediaPort).each.size();
            const size_t heardBefore = ear.heard().size();
            const int finishedBefore = int(programLog().count("fireEvent eventName:ZRFinishEvent"));
            m_sipp.p.setProcessChannelMode(QProcess::MergedChannels);
            m_sipp.p.start("sipp",
                           {registrar(), "-sf", scenario, "-i", host(), "-p", QString::number(kCallerPort),
                            "-mi", host(), "-mp", QString::number(kCallerMediaPort), "-m", "1", "-nostdin",
                            "-timeout", "40s"});
            ASSERT_TRUE(m_sipp.p.waitForStarted(10000));
            // The user answers when the program rings.
            QRect answerButton;
            ASSERT_TRUE(QT_PUMP_UNTIL(m_sipp.p.state() == QProcess::NotRunning ||
                                      (answerButton = find("Answer", "push button")).isValid() ||
                                      !running()));
            const bool rang = answerButton.isValid();
            if (rang)
                clickAt(answerButton.center());
            ASSERT_TRUE(QT_PUMP_UNTIL(m_sipp.p.state() == QProcess::NotRunning || !running()));
            m_sippLog += m_sipp.p.readAll();
            ASSERT_TRUE(running());
            // A call that was shown has ended on the screen before the next comes.
            if (rang)
                EXPECT_TRUE(QT_PUMP_UNTIL(
                    programLog().count("fireEvent eventName:ZRFinishEvent") > finishedBefore || !running()));

            ASSERT_NO_FATAL_FAILURE(captureCaughtUp(wire));
            const Answer answer = answerAmong(sipMessages(), from);
            const QString sdp = answer.text.mid(answer.text.indexOf("\n\n") + 2);
            const QStringList cryptoLines = sdp.split('\n')
                                                .filter(QRegularExpression("^a=crypto:"))
                                                .replaceInStrings(QRegularExpression("\\s+$"), "");
            const PayloadWatch::Stream& sent = wire.to(kCallerMediaPort);
            const int all = int(sent.each.size() - sentBefore);
            const int plain = plainPackets(sent.each, sentBefore);
            const double farTone = loudestSecond(ear.heard(), heardBefore, kCallerTone);
            QStringList shown;
            for (const QString& line : cryptoLines)
                shown << line.section("inline:", 0, 0) + (line.contains("inline:") ? "inline:..." : "");
            std::printf("%-36s | %-26s | %-48s | %d / %d; %.2f\n", offer.what,
                        qPrintable(answer.status.left(26)),
                        qPrintable(shown.isEmpty() ? QStringLiteral("(none)") : shown.join(" + ")), plain,
                        all, farTone);

            if (offer.plain)
            {
                // Plain RTP both ways, as offered.
                EXPECT_TRUE(answer.status.startsWith("200")) << answer.text.toStdString();
                EXPECT_TRUE(cryptoLines.isEmpty()) << sdp.toStdString();
                EXPECT_GE(plain, 50) << "the plain call carried no sound";
                continue;
            }
            EXPECT_EQ(plain, 0) << "the program's sound went in the clear";
            EXPECT_LT(farTone, 0.2) << "the caller's plain sound was played";
            if (offer.crypto.isEmpty())
            {
                EXPECT_TRUE(answer.status.startsWith("488")) << answer.text.toStdString();
                EXPECT_TRUE(answer.text.contains(
                    QRegularExpression("^Warning: 3\\d\\d ", QRegularExpression::MultilineOption |
                                                                 QRegularExpression::CaseInsensitiveOption)))
                    << answer.text.toStdString();
                EXPECT_FALSE(answer.ringing) << "the refusal came after ringing";
                EXPECT_FALSE(rang) << "the user was rung for a call that cannot be taken";
                continue;
            }
            EXPECT_TRUE(answer.status.startsWith("200")) << answer.text.toStdString();
            EXPECT_TRUE(
                QRegularExpression("^m=audio [1-9]\\d* " + QRegularExpression::escape(offer.transport) + " ",
                                   QRegularExpression::MultilineOption)
                    .match(sdp)
                    .hasMatch())
                << sdp.toStdString();
            EXPECT_EQ(cryptoLines.size(), 1) << sdp.toStdString();
            if (cryptoLines.size() != 1)
                continue;
            EXPECT_TRUE(cryptoLines[0].startsWith(QString::fromLatin1(offer.crypto)))
                << cryptoLines[0].toStdString();
            // Its own key: 30 bytes of key and salt in 40 characters, nothing after.
            const QString key = cryptoLines[0].section("inline:", 1);
            EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]{40}$").match(key).hasMatch()) << key.toStdString();
            EXPECT_NE(key.toLatin1(), kGoodKey) << "the caller's key given back";
            // The program did send: the check above is of real packets.
            EXPECT_GE(all, 50) << "the program's sound did not reach sipp";
        }
    }

    // The program with that "srtp_encryption" (its account over TLS when the
    // profile was prepared so): sipp calls with `keyedMedia`, the user
    // answers, and sipp then offers to take the call to plain RTP, by
    // re-INVITE and by UPDATE. Both are refused with a reason, and the call
    // goes on with its keys: the program's packets are no plain sound, and
    // sipp's plain sound is never played.
    void downgradeIsRefused(int mode, const QByteArray& keyedMedia, int registrarPort)
    {
        PayloadWatch wire;
        ASSERT_TRUE(wire.start({kCallerMediaPort, kMarkerPort})) << "tshark on the private loopback";
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount(registrarPort));
        Listener ear;
        ASSERT_TRUE(ear.start(m_pulse.server(), "nullsink"));
        keepPeerLog("sipp.log", [this] { return m_sippLog; });
        ASSERT_TRUE(pcmuTone::writePcap(path("tone.pcap"), kCallerTone, 12, kCallerMediaPort));
        const QString scenario = path("downgrade.xml");
        ASSERT_TRUE(
            writeFile(scenario, QByteArray::fromStdString(downgradeScenario(keyedMedia, path("tone.pcap")))));
        const size_t from = sipMessages().size();
        m_sipp.p.setProcessChannelMode(QProcess::MergedChannels);
        m_sipp.p.start("sipp", {registrar(), "-sf", scenario, "-i", host(), "-p",
                                QString::number(kCallerPort), "-mi", host(), "-mp",
                                QString::number(kCallerMediaPort), "-m", "1", "-nostdin", "-timeout", "40s"});
        ASSERT_TRUE(m_sipp.p.waitForStarted(10000));
        QRect answerButton;
        ASSERT_TRUE(QT_PUMP_UNTIL((answerButton = find("Answer", "push button")).isValid() || !running()));
        clickAt(answerButton.center());
        // Before: from the answer to the re-INVITE's answer.
        auto answered = [&](int cseq, const char* method) {
            const std::vector<SipMessage> all = sipMessages();
            return finalAnswerTo(std::vector<SipMessage>(all.begin() + qsizetype(from), all.end()), cseq,
                                 method) != nullptr;
        };
        ASSERT_TRUE(QT_PUMP_UNTIL(answered(2, "INVITE") || m_sipp.p.state() == QProcess::NotRunning));
        ASSERT_NO_FATAL_FAILURE(captureCaughtUp(wire));
        const size_t sentAtDowngrade = wire.to(kCallerMediaPort).each.size();
        const size_t heardAtDowngrade = ear.heard().size();
        ASSERT_TRUE(QT_PUMP_UNTIL(m_sipp.p.state() == QProcess::NotRunning || !running()));
        m_sippLog += m_sipp.p.readAll();
        ASSERT_TRUE(running());
        ASSERT_NO_FATAL_FAILURE(captureCaughtUp(wire));

        const std::vector<SipMessage> all = sipMessages();
        const std::vector<SipMessage> call(all.begin() + qsizetype(from), all.end());
        const PayloadWatch::Stream& sent = wire.to(kCallerMediaPort);
        const int before = int(sentAtDowngrade), after = int(sent.each.size() - sentAtDowngrade);
        const int plainBefore =
            plainPackets(std::vector<QByteArray>(sent.each.begin(), sent.each.begin() + before), 0);
        const int plainAfter = plainPackets(sent.each, sentAtDowngrade);
        const double heardAfter = loudestSecond(ear.heard(), heardAtDowngrade, kCallerTone);
        std::printf("srtp_encryption = %d | packets to sipp before the plain offers: %d plain of %d | after: "
                    "%d plain "
                    "of %d | sipp's tone heard after: %.2f\n",
                    mode, plainBefore, before, plainAfter, after, heardAfter);
        for (const auto& [cseq, method] : {std::pair{2, "INVITE"}, std::pair{3, "UPDATE"}})
        {
            SCOPED_TRACE(method);
            const SipMessage* answer = finalAnswerTo(call, cseq, method);
            ASSERT_NE(answer, nullptr) << "no final answer to the plain " << method;
            std::printf("  plain %s answered: %s; %s\n", method, qPrintable(answer->firstLine),
                        qPrintable(answer->text.section('\n', 1)
                                       .split('\n')
                                       .filter(QRegularExpression("^(Warning|m=audio|a=crypto)"))
                                       .join(" | ")));
            EXPECT_TRUE(answer->firstLine.startsWith("SIP/2.0 488")) << answer->text.toStdString();
            EXPECT_TRUE(answer->text.contains(QRegularExpression(
                "^Warning: 3\\d\\d \\S+ \"[^\"]*SRTP[^\"]*\"", QRegularExpression::MultilineOption)))
                << answer->text.toStdString();
        }
        EXPECT_EQ(plainBefore, 0) << "the program's sound went in the clear before the plain offers";
        EXPECT_GE(after, 100) << "the call did not go on after the refusals";
        EXPECT_EQ(plainAfter, 0) << "the program's sound went in the clear after the plain offers";
        EXPECT_LT(heardAfter, 0.2) << "sipp's plain sound was played";
    }

    Process m_sipp;
    QByteArray m_sippLog;
};

// The same peer with the program's account over TLS.
class FirstCallCryptoOffersOverTls : public WithTlsRegistrar<FirstCallCryptoOffers>
{
protected:
    void downgradeOverTlsIsRefused(int mode, const QByteArray& keyedMedia)
    {
        const QString config = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config";
        ASSERT_TRUE(QDir().mkpath(config));
        ASSERT_TRUE(
            writeFile(config + "/account.ini", "[1]\nsrtp_encryption=" + QByteArray::number(mode) + "\n"));
        ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
        ASSERT_NO_FATAL_FAILURE(downgradeIsRefused(mode, keyedMedia, kRegistrarTlsPort));
        // The program's signalling went over TLS.
        EXPECT_FALSE(flow().filter(QRegularExpression(" to tls:")).isEmpty())
            << flow().join('\n').toStdString();
    }
};
} // namespace

TEST_F(FirstCallCryptoOffers, EachOfferIsRefusedOrAnsweredWithOneKeyAndNothingGoesInTheClear)
{
    answersTo(2, offers());
}

TEST_F(FirstCallCryptoOffers, ABestEffortOfferKeepsItsTransportAndASecuredOneItsKey)
{
    answersTo(1, bestEffortOffers());
}

// With encryption off, an offer of SRTP only cannot be taken: refused before
// ringing, and the Warning says why.
TEST_F(FirstCallCryptoOffers, AnSrtpOnlyOfferWithEncryptionOffIsRefusedWithItsReason)
{
    answersTo(0, {{"RTP/SAVP with a good key", savp(kGood80), "", ""}});
}

// Once the call ran encrypted, a peer's plain re-INVITE and UPDATE are
// refused in every mode, and the call goes on with its keys.
TEST_F(FirstCallCryptoOffersOverTls, APlainReofferOfAnEncryptedCallIsRefusedWhenSrtpIsOffered)
{
    downgradeOverTlsIsRefused(1, "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n" + kGood80);
}

TEST_F(FirstCallCryptoOffersOverTls, APlainReofferOfAnEncryptedCallIsRefusedWhenSrtpIsRequired)
{
    downgradeOverTlsIsRefused(2, savp(kGood80));
}
