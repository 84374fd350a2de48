// Encrypted calls as a user sets them up: the account's "srtp_encryption"
// key in account.ini set to 2 (SRTP required) before the first start, the
// account typed into the Settings page, and baresip requiring SRTP
// ("srtp-mand") over plain UDP signalling, with a camera as most peers have
// (so that both the sound and the picture are encrypted). A call placed and a
// call answered each carry the tones both ways; the SDP of both ends is RTP/SAVP
// with "a=crypto", and the RTP that tshark sees on the wire does not decode
// as the negotiated audio format (the tones are not in it). A video call
// under SRTP draws baresip's picture.
#include "first_call_session.h"
#include "payload_watch.h"
#include "sipp_caller.h"

using namespace firstCall;

namespace
{
// The payload bytes decoded as the audio format of that payload type (its
// static number or its rtpmap in the SDP), 8 kHz samples; empty when ffmpeg
// does not know the format.
std::vector<int16_t> decodeAs(const QByteArray& payload, int payloadType, const QString& sdp,
                              const QString& dir)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("a=rtpmap:%1 ([A-Za-z0-9]+)/").arg(payloadType)).match(sdp);
    const QString name = m.hasMatch() ? m.captured(1).toUpper()
                                      : (payloadType == 0   ? "PCMU"
                                         : payloadType == 8 ? "PCMA"
                                         : payloadType == 9 ? "G722"
                                                            : "");
    QStringList input;
    if (name == "PCMU")
        input = {"-f", "mulaw", "-ar", "8000", "-ac", "1"};
    else if (name == "PCMA")
        input = {"-f", "alaw", "-ar", "8000", "-ac", "1"};
    else if (name == "G722")
        input = {"-f", "g722", "-ar", "16000"};
    else
        return {};
    const QString in = dir + "/payload.raw", out = dir + "/decoded.raw";
    if (!writeFile(in, payload))
        return {};
    QFile::remove(out);
    if (QProcess::execute("ffmpeg",
                          QStringList{"-loglevel", "error", "-y"} + input +
                              QStringList{"-i", in, "-ar", "8000", "-ac", "1", "-f", "s16le", out}) != 0)
        return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray raw = f.readAll();
    std::vector<int16_t> samples(size_t(raw.size()) / 2);
    if (!samples.empty())
        memcpy(samples.data(), raw.constData(), samples.size() * 2);
    return samples;
}

// The largest share of the tone in any second of the samples.
double bestSecondOf(const std::vector<int16_t>& samples, double freq)
{
    double best = 0;
    for (size_t at = 0; at + kRate <= samples.size(); at += kRate / 2)
        best = std::max(best, testSupport::toneShare(samples.data() + at, kRate, freq, kRate));
    return best;
}

// sipp registers as 2002 at the registrar...
const std::string kRegister = sippCaller::scenario(sippCaller::registration());

// ...then, on the same port, answers one call with that media section and
// takes the BYE that follows (the registrar's two workers may pass it on
// before the ACK sent just ahead of it).
std::string calleeAnswering(const std::string& media)
{
    return sippCaller::scenario("  <recv request=\"INVITE\" crlf=\"true\"/>\n" +
                                sippCaller::answerInvite("200 OK", "[pid]SIPpTag01[call_number]", "[service]",
                                                         sippCaller::sdp("callee", 1, "[media_ip]", media)) +
                                "  <recv request=\"ACK\" optional=\"true\"/>\n  <recv request=\"BYE\"/>\n" +
                                sippCaller::answerLast("200 OK"));
}

constexpr int kCalleeMediaPort = 30400;
const std::string kCalleeKey = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";

class FirstCallSrtp : public Session
{
protected:
    // baresip calls the program's account, the program's Answer button takes
    // the call and baresip has it up.
    void answerBaresipsCall()
    {
        m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
        ASSERT_TRUE(click("Answer")) << flow().join('\n').toStdString();
        ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 ||
                                  m_bsCtrl.count("CALL_CLOSED") > 0 || !running()));
        ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
            << "closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString() << "\nbaresip's offer:\n"
            << lastSdp("INVITE", false).toStdString() << "\nthe program's answer:\n"
            << lastSdp("INVITE", true).toStdString();
    }

    // SRTP required on both sides, as a user turns it on: one key in the
    // account file before the program's first start.
    void requireSrtp()
    {
        m_baresipMediaEncryption = "srtp-mand";
        const QString config = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config";
        ASSERT_TRUE(QDir().mkpath(config));
        ASSERT_TRUE(writeFile(config + "/account.ini", "[1]\nsrtp_encryption=2\n"));
    }

    // The audio and video lines of an SDP are RTP/SAVP with keys.
    static void encryptedSdp(const QString& sdp)
    {
        for (const char* media : {"audio", "video"})
        {
            SCOPED_TRACE(media);
            const QString section = mediaSection(sdp, media);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^m=%1 [1-9]\\d* RTP/SAVP ").arg(media))
                            .match(section)
                            .hasMatch())
                << sdp.toStdString();
            EXPECT_TRUE(
                section.contains(QRegularExpression("a=crypto:\\d+ AES_CM_\\d+_HMAC_SHA1_\\d+ inline:")))
                << section.toStdString();
        }
    }

    // Each end's audio and video lines are RTP/SAVP with keys; on the wire, the RTP to
    // each end does not decode as the negotiated format: neither tone is in
    // it. Prints what tshark saw.
    void encryptedOnTheWire(PayloadWatch& wire, const QString& programSdp, const QString& baresipSdp)
    {
        for (const QString& sdp : {programSdp, baresipSdp})
            encryptedSdp(sdp);
        const int programPort = portAndFormat(programSdp, "audio").first;
        const int baresipPort = portAndFormat(baresipSdp, "audio").first;
        const struct
        {
            const char* what;
            int port;
            double tone;
        } ways[] = {{"baresip to the program", programPort, kBaresipTone},
                    {"the program to baresip", baresipPort, kProgramTone}};
        for (const auto& way : ways)
        {
            SCOPED_TRACE(way.what);
            // Three seconds of 20 ms packets.
            const auto packets = [&] {
                int n = 0;
                for (const auto& [type, count] : wire.to(way.port).packetsByType)
                    n += count;
                return n;
            };
            ASSERT_TRUE(QT_PUMP_UNTIL(packets() >= 150 || !running()))
                << packets() << " RTP packets to port " << way.port;
            const PayloadWatch::Stream& s = wire.to(way.port);
            // The audio packets: the payload type sent most.
            const auto audioType = std::max_element(s.packetsByType.begin(), s.packetsByType.end(),
                                                    [](auto& a, auto& b) { return a.second < b.second; });
            const std::vector<int16_t> decoded =
                decodeAs(s.payload, audioType->first, programSdp + baresipSdp, path("."));
            ASSERT_GE(decoded.size(), size_t(kRate)) << "payload type " << audioType->first
                                                     << " not decoded from " << s.payload.size() << " bytes";
            const double share = bestSecondOf(decoded, way.tone);
            QStringList types;
            for (const auto& [type, count] : s.packetsByType)
                types << QStringLiteral("%1 x%2").arg(type).arg(count);
            std::printf("RTP %s (port %d): payload types %s; %zu payload bytes decoded as type %d: "
                        "best share of the %.0f Hz tone in a second %.3f\n",
                        way.what, way.port, qPrintable(types.join(", ")), size_t(s.payload.size()),
                        audioType->first, way.tone, share);
            // A plain call's payloads give above 0.9 here.
            EXPECT_LT(share, 0.1) << "the tone is readable on the wire";
        }
        const QRegularExpression crypto("a=crypto:[^\\r\\n]*");
        std::printf("crypto of the program: %s\ncrypto of baresip: %s\n",
                    qPrintable(crypto.match(programSdp).captured(0).section("inline:", 0, 0)),
                    qPrintable(crypto.match(baresipSdp).captured(0).section("inline:", 0, 0)));
    }

    // The call up: the tones heard both ways, and encrypted on the wire.
    // placed: the program offered (else baresip did).
    void talkingEncrypted(PayloadWatch& wire, bool placed)
    {
        const auto [offer, answer] = keptOfferAndAnswer();
        ASSERT_NO_FATAL_FAILURE(
            soundBothWays("bsspk", kBaresipTone, placed ? "the call placed" : "the call answered"));
        shot("talking");
        ASSERT_NO_FATAL_FAILURE(encryptedOnTheWire(wire, placed ? offer : answer, placed ? answer : offer));
    }

    QStringList sippCommon() const
    {
        return {registrar(),
                "-s",
                kBaresipUser,
                "-au",
                kBaresipUser,
                "-ap",
                "davepw",
                "-i",
                host(),
                "-p",
                QString::number(kBaresipPort),
                "-m",
                "1",
                "-nostdin",
                "-timeout_error"};
    }
    void registerCallee()
    {
        ASSERT_TRUE(writeFile(path("register.xml"), QByteArray::fromStdString(kRegister)));
        Process registering;
        registering.p.setProcessChannelMode(QProcess::MergedChannels);
        registering.p.start("sipp",
                            sippCommon() + QStringList{"-sf", path("register.xml"), "-timeout", "10s"});
        ASSERT_TRUE(registering.p.waitForStarted(10000));
        ASSERT_TRUE(QT_PUMP_UNTIL(registering.p.state() == QProcess::NotRunning));
        ASSERT_EQ(registering.p.exitCode(), 0) << registering.p.readAll().toStdString();
        keepPeerLog("sipp.log", [this] { return m_calleeLog += m_callee.p.readAll(); });
    }
    // The next call the program places is answered with that media section.
    void startCallee(const std::string& media)
    {
        m_calleeLog += m_callee.p.readAll();
        ASSERT_TRUE(writeFile(path("callee.xml"), QByteArray::fromStdString(calleeAnswering(media))));
        m_callee.p.setProcessChannelMode(QProcess::MergedChannels);
        m_callee.p.start("sipp",
                         sippCommon() + QStringList{"-sf", path("callee.xml"), "-mp",
                                                    QString::number(kCalleeMediaPort), "-timeout", "60s"});
        ASSERT_TRUE(m_callee.p.waitForStarted(10000));
    }
    // The call to the callee ended on the screen with that reason, sipp took
    // its BYE, and no RTP went to sipp.
    void endedWith(RtpWatch& rtp, const QString& reason, const char* step)
    {
        EXPECT_TRUE(QT_PUMP_UNTIL(find(reason).isValid() || !running()))
            << atspi({"dump"}).left(4000).toStdString();
        shot(step);
        EXPECT_TRUE(find("Call Failed").isValid()) << atspi({"names", "label"}).toStdString();
        ASSERT_TRUE(QT_PUMP_UNTIL(m_callee.p.state() == QProcess::NotRunning));
        EXPECT_EQ(m_callee.p.exitCode(), 0) << (m_calleeLog += m_callee.p.readAll()).toStdString();
        EXPECT_EQ(rtp.count(kCalleeMediaPort, 0), 0) << "RTP went to the callee";
        // The BYE says why the media could not start (RFC 3326).
        const std::vector<SipMessage> all = sipMessages();
        const auto bye = std::find_if(all.rbegin(), all.rend(),
                                      [](const SipMessage& m) { return m.firstLine.startsWith("BYE "); });
        ASSERT_NE(bye, all.rend()) << "no BYE reached the callee";
        EXPECT_TRUE(bye->text.contains(QRegularExpression("^Reason: SIP;cause=488;text=\"[^\"]+\"",
                                                          QRegularExpression::MultilineOption)))
            << bye->text.toStdString();
        EXPECT_TRUE(running());
    }

    // A scripted far end (sipp) and what it said.
    Process m_callee;
    QByteArray m_calleeLog;
};
} // namespace

TEST_F(FirstCallSrtp, CallPlacedToBaresipIsEncryptedWithSoundBothWays)
{
    PayloadWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    ASSERT_NO_FATAL_FAILURE(talkingEncrypted(wire, true));
    ASSERT_TRUE(clickInCall("End Call"));
    EXPECT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
}

TEST_F(FirstCallSrtp, CallFromBaresipAnsweredIsEncryptedWithSoundBothWays)
{
    PayloadWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(answerBaresipsCall());
    ASSERT_NO_FATAL_FAILURE(talkingEncrypted(wire, false));
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}

TEST_F(FirstCallSrtp, VideoCallUnderSrtpDrawsTheFarPicture)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    const auto [offer, answer] = keptOfferAndAnswer();
    for (const QString& sdp : {offer, answer})
        encryptedSdp(sdp);
    // baresip receives the program's video.
    int bsVideoPort = 0, videoFormat = 0;
    std::tie(bsVideoPort, videoFormat) = portAndFormat(answer, "video");
    EXPECT_TRUE(QT_PUMP_UNTIL(rtp.count(bsVideoPort, videoFormat) >= 30 || !running()))
        << rtp.count(bsVideoPort, videoFormat) << " RTP packets of format " << videoFormat
        << " to baresip's port " << bsVideoPort;
    ASSERT_NO_FATAL_FAILURE(farPictureDrawn());
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}

// A far end that picks a suite the program offers but cannot run: the call
// ends at once, and the end screen says that its encryption could not start
// (it used to show a finished call of no duration), and no RTP leaves in the
// clear.
TEST_F(FirstCallSrtp, ACallWhoseEncryptionCannotStartEndsWithThatReason)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(registerCallee());
    ASSERT_NO_FATAL_FAILURE(startCallee("m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                                        "a=crypto:3 F8_128_HMAC_SHA1_80 inline:" +
                                        kCalleeKey + "\na=sendrecv\n"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
    ASSERT_NO_FATAL_FAILURE(endedWith(rtp, QStringLiteral("The call's media encryption could not be started"),
                                      "encryption-failed"));
}

// Answers to the program's SRTP offer that leave it no key, or refuse every
// stream: each call ends at once with its reason, and nothing is sent in the
// clear (the answers without a usable key used to give a call in plain RTP,
// the refusing one a silent call with a running timer).
TEST_F(FirstCallSrtp, AnAnswerWithoutAUsableKeyOrWithEveryStreamRefusedEndsTheCall)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start({kCalleeMediaPort})) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(registerCallee());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    const QString noKey = QStringLiteral("The call's media encryption could not be started");
    const struct
    {
        const char* what;
        std::string media;
        QString reason;
    } answers[] = {
        {"its key dropped", "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=sendrecv\n", noKey},
        {"a suite not offered",
         "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" +
             kCalleeKey + kCalleeKey + "\na=sendrecv\n",
         noKey},
        {"every stream refused", "m=audio 0 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n",
         QStringLiteral("No audio or video format in common with the other party")},
        {"every stream refused, its address 0.0.0.0",
         "m=audio 0 RTP/SAVP 0\nc=IN IP4 0.0.0.0\na=rtpmap:0 PCMU/8000\n",
         QStringLiteral("No audio or video format in common with the other party")},
    };
    for (const auto& answer : answers)
    {
        SCOPED_TRACE(answer.what);
        ASSERT_NO_FATAL_FAILURE(startCallee(answer.media));
        // The dial pad keeps the number of the last call: it is typed anew.
        if (&answer != answers)
        {
            ASSERT_TRUE(click("Dial", "push button"));
            ASSERT_TRUE(typeInto("Number", ""));
        }
        const auto dialled = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
        ASSERT_NO_FATAL_FAILURE(endedWith(rtp, answer.reason, answer.what));
        std::printf("answer with %s: \"%s\" %.1f s after the call button\n", answer.what,
                    find(answer.reason).isValid() ? qPrintable(answer.reason) : "(no reason shown)",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - dialled).count());
        // The end screen goes before the next call is placed.
        EXPECT_TRUE(QT_PUMP_UNTIL(!find(answer.reason).isValid() || !running()));
    }
}

namespace
{
// SRTP with TLS signalling: the keys travel only inside the TLS connection.
class FirstCallSrtpOverTls : public WithTlsRegistrar<FirstCallSrtp>
{
};
} // namespace

TEST_F(FirstCallSrtpOverTls, CallFromBaresipOverTlsIsEncryptedWithSoundBothWays)
{
    PayloadWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount(kRegistrarTlsPort));
    ASSERT_NO_FATAL_FAILURE(answerBaresipsCall());
    EXPECT_EQ(flow().filter(QRegularExpression("^INVITE <null> to tls:")).size(), 1)
        << flow().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(talkingEncrypted(wire, false));
    ASSERT_TRUE(clickInCall("End Call"));
    EXPECT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
}

TEST_F(FirstCallSrtpOverTls, CallPlacedToBaresipOverTlsIsEncryptedWithSoundBothWays)
{
    PayloadWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(requireSrtp());
    ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount(kRegistrarTlsPort));
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    // The offer with its keys went to the registrar inside the TLS connection.
    EXPECT_FALSE(flow().filter(QRegularExpression("^came INVITE from tls:")).isEmpty())
        << flow().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(talkingEncrypted(wire, true));
    ASSERT_TRUE(clickInCall("End Call"));
    EXPECT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
}
