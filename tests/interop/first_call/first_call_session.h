#pragma once
// The program as a new user meets it: started from an empty profile on a
// private X screen (Xvfb, openbox, the accessibility bus), with its own
// PulseAudio (null sinks: the program's microphone "mic", its speaker
// "nullsink", and a pair for each peer), kamailio as registrar and proxy
// logging every message it forwards, all inside the test program's private
// network. The SIP account goes in through the Settings page; controls are
// found by their accessible names over AT-SPI, as a screen reader finds them,
// and worked with real clicks and keys (xdotool). Nothing is written into the
// program's folders but by the program.
//
// Pictures of each step go to $GRAB_DIR/first_call/<test>/ when GRAB_DIR is
// set, beside the program's and the peers' logs. FIRST_CALL_PROGRAM names
// another build of the program to drive (the release one, whose memory
// figures mean something).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "goertzel.h"
#include "headless_session.h"
#include "private_network.h"
#include "pulse_server.h"
#include "qt_pump.h"
#include "sip_peers.h"

namespace firstCall
{
using sipPeers::BaresipControl;
using sipPeers::Process;
using sipPeers::writeFile;

// Ports in the private network: nothing else listens there.
inline constexpr int kRegistrarPort = 5070;
inline constexpr int kRegistrarTlsPort = kRegistrarPort + 1; // when the test asks for TLS
inline constexpr int kProgramPort = 5060;  // the program's own, unchanged from an empty profile
inline constexpr int kBaresipPort = 5090;
inline constexpr int kLinphonePort = 5080;

// Users at the registrar: the program's account, baresip's, linphone's.
inline constexpr const char* kUser = "carol";
inline constexpr const char* kPassword = "carolpw";
inline constexpr const char* kBaresipUser = "2002";
inline constexpr const char* kLinphoneUser = "1003";

// The tones each end plays into its microphone.
inline constexpr double kProgramTone = 1000;
inline constexpr double kBaresipTone = 440;
inline constexpr double kLinphoneTone = 700;
// Sample rate of the test's recordings.
inline constexpr int kRate = 8000;
// How far a peer's drift control may move a tone (0.3 % of 1 kHz).
inline constexpr double kDriftHz = 3;

// A recording of a sink's monitor, read as the test goes; the share of a
// tone in its last second (or in the last `window` samples).
class Listener
{
public:
    bool start(const std::string& pulseServer, const QString& sink)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(pulseServer));
        m_rec.setProcessEnvironment(env);
        m_rec.start("parec", {"-d", sink + ".monitor", "--rate=8000", "--channels=1", "--format=s16le", "--raw",
                              "--latency-msec=20"});
        return m_rec.waitForStarted(10000);
    }
    ~Listener()
    {
        m_rec.kill();
        m_rec.waitForFinished(5000);
    }
    // Share of freq in the last second heard (0 before a second is heard),
    // up to kDriftHz off: a peer matching the sender's clock to its sound
    // card's leaves out a few samples a second (linphone drops 0.1 to 0.3 %,
    // so a 1 kHz tone arrives 1 to 3 Hz high), and a one-second look at the
    // exact frequency sees almost nothing of a tone 1 Hz off.
    double share(double freq, size_t window = kRate)
    {
        read();
        if (window == 0 || m_heard.size() < window)
            return 0.0;
        double best = 0.0;
        for (double off = -kDriftHz; off <= kDriftHz; off += 0.5)
            best = std::max(best, testSupport::toneShare(m_heard.data() + m_heard.size() - window, window,
                                                         freq + off, kRate));
        return best;
    }
    double level()
    {
        read();
        return m_heard.size() < size_t(kRate) ? 0.0 : testSupport::rms(m_heard.data() + m_heard.size() - kRate, kRate);
    }
    size_t samples() const { return m_heard.size(); }
    // Everything heard so far.
    const std::vector<int16_t>& heard()
    {
        read();
        return m_heard;
    }

private:
    void read()
    {
        const QByteArray raw = m_rec.readAllStandardOutput();
        const size_t old = m_heard.size(), more = size_t(raw.size()) / 2;
        if (more > 0)
        {
            m_heard.resize(old + more);
            memcpy(m_heard.data() + old, raw.constData(), more * 2);
        }
    }
    QProcess m_rec;
    std::vector<int16_t> m_heard;
};

// tshark on the private network's loopback (or `device`), printing those
// fields of each UDP datagram a line each, comma-separated; true once it
// captures. RTP is
// found by heuristics, which lose to the dissector of a well-known port at
// either end: a program that sends from 12000 reads as LLC, from 12222 as
// 802.11, and its RTP is not seen at all. The datagrams to `rtpPorts` are
// read as RTP whatever their source port. `captureFilter` narrows what
// tshark takes in at all.
inline bool startUdpFields(QProcess& tshark, const QStringList& fields, const std::vector<int>& rtpPorts = {},
                           const QString& captureFilter = QStringLiteral("udp"),
                           const QString& device = QStringLiteral("lo"))
{
    tshark.setChildProcessModifier([] { setpgid(0, 0); });
    // The heuristics before the ports' own dissectors: a port a call picked
    // may be one another protocol registered (12000-12004 are LLC's).
    QStringList args = {"-i", device,
                        "-l", "-n",
                        "-f", captureFilter,
                        "-o", "udp.try_heuristic_first:TRUE",
                        "-o", "rtp.heuristic_rtp:TRUE",
                        "-T", "fields"};
    for (const int port : rtpPorts)
        args << "-d" << QString("udp.port==%1,rtp").arg(port);
    for (const QString& f : fields)
        args << "-e" << f;
    tshark.start("tshark", args + QStringList{"-E", "separator=,"});
    if (!tshark.waitForStarted(10000))
        return false;
    // A tshark that ends before it captures (a capture it could not open)
    // is no capture: its packets would never come.
    QByteArray err;
    const bool waited =
        static_cast<bool>(QT_PUMP_UNTIL((err += tshark.readAllStandardError()).contains("Capturing on") ||
                                        tshark.state() != QProcess::Running));
    return waited && err.contains("Capturing on") && tshark.state() == QProcess::Running;
}
// Ends a capture started so, with what it started.
inline void stopCapture(QProcess& tshark)
{
    if (tshark.state() != QProcess::NotRunning)
    {
        testSupport::endProcessGroup(static_cast<pid_t>(tshark.processId()));
        tshark.waitForFinished(5000);
    }
}
// The whole lines a capture has printed since the last call; the start of a
// line not yet ended waits in `pending` for the next.
inline QList<QByteArray> newLines(QProcess& tshark, QByteArray& pending)
{
    pending += tshark.readAllStandardOutput();
    const qsizetype end = pending.lastIndexOf('\n');
    const QList<QByteArray> lines = pending.left(end + 1).split('\n');
    pending.remove(0, end + 1);
    return lines;
}

// UDP datagrams on the private network's loopback as tshark decodes them
// (independent of both ends): counted by destination port and RTP payload
// type, and the frames among them (the distinct RTP timestamps) by the
// second they began on the wire.
class RtpWatch
{
public:
    // `rtpPorts`: as startUdpFields'.
    bool start(const std::vector<int>& rtpPorts = {})
    {
        return startUdpFields(m_tshark, {"udp.dstport", "rtp.p_type", "rtp.timestamp", "frame.time_relative"},
                              rtpPorts);
    }
    ~RtpWatch() { stopCapture(m_tshark); }
    // RTP packets to that port with that payload type so far.
    int count(int port, int payloadType)
    {
        for (const QByteArray& line : newLines(m_tshark, m_out))
        {
            const QList<QByteArray> f = line.split(',');
            if (f.size() != 4 || f[1].isEmpty())
                continue;
            const std::pair<int, int> key{f[0].toInt(), f[1].toInt()};
            ++m_counts[key];
            std::vector<Frame>& frames = m_frames[key];
            const quint32 ts = f[2].toUInt();
            if (frames.empty() || frames.back().ts != ts)
                frames.push_back({ts, f[3].toDouble()});
        }
        return m_counts[{port, payloadType}];
    }
    // Frames a second to that port with that payload type over the last
    // `seconds` of what was seen (0 before that much was seen).
    double frameRate(int port, int payloadType, double seconds)
    {
        count(port, payloadType);
        const std::vector<Frame>& frames = m_frames[{port, payloadType}];
        if (frames.empty() || frames.back().at - frames.front().at < seconds)
            return 0;
        const double from = frames.back().at - seconds;
        const auto first =
            std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.at >= from; });
        return double(frames.end() - first - 1) / (frames.back().at - first->at);
    }

private:
    struct Frame
    {
        quint32 ts;
        double at; // its first packet on the wire, s
    };
    QProcess m_tshark;
    QByteArray m_out;
    std::map<std::pair<int, int>, int> m_counts;
    std::map<std::pair<int, int>, std::vector<Frame>> m_frames;
};

// One SIP message kamailio forwarded: its first line and body.
struct SipMessage
{
    QString firstLine;
    QString text;
    bool isRequest() const { return !firstLine.startsWith("SIP/2.0"); }
    QString sdp() const
    {
        const qsizetype body = text.indexOf("\n\n");
        return body < 0 ? QString() : text.mid(body + 2);
    }
    QString cseqMethod() const
    {
        const QRegularExpressionMatch m =
            QRegularExpression("^CSeq:\\s*\\d+\\s+(\\w+)", QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption)
                .match(text);
        return m.captured(1);
    }
};

// The direction attribute of an SDP media section ("audio", "video"):
// sendrecv when none is given.
inline QString direction(const QString& sdp, const QString& media)
{
    const qsizetype at = sdp.indexOf("m=" + media);
    if (at < 0)
        return QString();
    qsizetype end = sdp.indexOf("\nm=", at + 1);
    const QString section = sdp.mid(at, end < 0 ? -1 : end - at);
    for (const char* d : {"sendonly", "recvonly", "inactive", "sendrecv"})
        if (section.contains(QStringLiteral("a=") + d))
            return QString::fromLatin1(d);
    // A session-level attribute applies to every section.
    const QString session = sdp.left(sdp.indexOf("\nm="));
    for (const char* d : {"sendonly", "recvonly", "inactive"})
        if (session.contains(QStringLiteral("a=") + d))
            return QString::fromLatin1(d);
    return QStringLiteral("sendrecv");
}

// Loads an nftables rule set into the test's network namespace.
inline ::testing::AssertionResult loadNftRules(const QString& rules)
{
    QProcess nft;
    nft.start("nft", {"-f", "-"});
    if (!nft.waitForStarted(10000))
        return ::testing::AssertionFailure() << "nft does not start (nftables)";
    nft.write(rules.toUtf8());
    nft.closeWriteChannel();
    if (!nft.waitForFinished(10000) || nft.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "nft refused the rules: " << nft.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

// The lines of an SDP media section ("m=video ..." up to the next m=).
inline QString mediaSection(const QString& sdp, const QString& media)
{
    const qsizetype at = sdp.indexOf("m=" + media);
    if (at < 0)
        return QString();
    const qsizetype end = sdp.indexOf("\nm=", at + 1);
    return sdp.mid(at, end < 0 ? -1 : end - at);
}

// The port and first payload type of an SDP media line ("m=video 30204
// RTP/AVP 96 97"); 0 for what is missing.
inline std::pair<int, int> portAndFormat(const QString& sdp, const QString& media)
{
    const QStringList words = mediaSection(sdp, media).section('\n', 0, 0).simplified().split(' ');
    return {words.size() > 1 ? words[1].toInt() : 0, words.size() > 3 ? words[3].toInt() : 0};
}

// How much of the middle of the window (where the call view draws the far
// picture) is lit, and how much of it changed between two pictures.
struct FarPicture
{
    double lit = 0;
    double changed = 0;
};
inline FarPicture farPicture(const QImage& before, const QImage& after)
{
    FarPicture out;
    if (before.isNull() || after.isNull() || before.size() != after.size())
        return out;
    const QRect middle(after.width() / 5, after.height() / 5, after.width() * 3 / 5, after.height() * 3 / 5);
    int lit = 0, changed = 0, all = 0;
    for (int y = middle.top(); y <= middle.bottom(); y += 2)
        for (int x = middle.left(); x <= middle.right(); x += 2)
        {
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            ++all;
            lit += qGray(b) > 40;
            changed += std::abs(qGray(a) - qGray(b)) > 24;
        }
    out.lit = double(lit) / all;
    out.changed = double(changed) / all;
    return out;
}

// What a process holds that a finished call must give back: its threads (by
// name) and its descriptors (by what they point at), sorted.
struct Held
{
    QStringList threads;
    QStringList descriptors;
};
inline Held heldBy(qint64 pid)
{
    Held held;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    for (const QString& tid : QDir(proc + "task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        // A thread that ended since the listing is not counted.
        QFile comm(proc + "task/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            held.threads << QString::fromUtf8(comm.readAll()).trimmed();
    }
    for (const QString& fd : QDir(proc + "fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    {
        // A socket's or pipe's inode number changes from one to the next: the kind is what counts.
        QString target = QFile::symLinkTarget(proc + "fd/" + fd);
        held.descriptors << target.replace(QRegularExpression("\\[\\d+\\]$"), "[]");
    }
    held.threads.sort();
    held.descriptors.sort();
    return held;
}
// The entries of `after` that `before` lacks (with repeats).
inline QStringList extra(QStringList after, const QStringList& before)
{
    for (const QString& s : before)
        after.removeOne(s);
    return after;
}
// A line of the process's status in kB ("VmRSS", "RssAnon", "RssFile").
inline long residentKb(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(field) + ":\\s*(\\d+)")
                                          .match(QString::fromUtf8(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// A CA of the test's own and kamailio's certificate from it for `names` (its
// subject alternative names, as openssl writes them: "DNS:a.test,IP:10.0.0.1";
// the first is also its common name), by default the private network's
// address; empty when openssl failed.
inline QString makeRegistrarPki(const QString& dir, const QString& names = QString())
{
    const QString san =
        names.isEmpty() ? QStringLiteral("IP:%1").arg(QString::fromLatin1(privateNetwork::kHost)) : names;
    const QString script =
        QStringLiteral(
            "set -e; cd '%1'\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test "
            "Registrar CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign\n"
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=%2\n"
            "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyEncipherment\\n"
            "extendedKeyUsage=serverAuth\\nsubjectAltName=%3\\n' > server.ext\n"
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "
            "server.ext "
            "-out server.pem\n")
            .arg(dir, san.section(',', 0, 0).section(':', 1), san);
    QProcess sh;
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start("/bin/sh", {"-c", script});
    if (!sh.waitForFinished(60000) || sh.exitCode() != 0)
        return QString::fromUtf8(sh.readAll()).prepend("openssl: ");
    return QString();
}

class Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateNetwork::failure().empty()) << privateNetwork::failure();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = QString::fromLatin1(info->name());
        if (qEnvironmentVariableIsSet("GRAB_DIR"))
        {
            m_shots = qEnvironmentVariable("GRAB_DIR") + "/first_call/" + m_name;
            QDir(m_shots).removeRecursively();
            QDir().mkpath(m_shots);
        }
        ASSERT_TRUE(m_desktop.start()) << "Xvfb and openbox";
        ASSERT_TRUE(m_desktop.startAccessibility()) << "the session bus and AT-SPI's";

        // The program's microphone is the monitor of "mic", into which the
        // test plays its tone; its speaker "nullsink" (the defaults, as on a
        // desktop with one sound card). The peers' sinks are their own.
        ASSERT_TRUE(m_pulse.start()) << m_pulse.log();
        for (const char* sink : {"mic", "bsspk", "lpmic", "lpspk"})
            ASSERT_GE(m_pulse.loadModule(std::string("module-null-sink sink_name=") + sink + " rate=8000 channels=1"), 0);
        m_pulse.pactl("set-default-source mic.monitor");
        m_pulse.pactl("set-default-sink nullsink");
        ASSERT_TRUE(playInto("mic", kProgramTone, m_mouth));

        ASSERT_NO_FATAL_FAILURE(startRegistrar());
    }
    // kamailio as registrar and proxy, its UDP port bound (its TLS port too
    // with m_kamailioTls). Its registrations live in its memory only.
    void startRegistrar()
    {
        ASSERT_TRUE(
            sipPeers::startKamailio(m_kam, path("kam"), host(), kRegistrarPort,
                                    {{kUser, kPassword}, {kBaresipUser, "davepw"}, {kLinphoneUser, "pw1003"}},
                                    true, m_kamailioTls, m_kamailioBehindNat));
        ASSERT_TRUE(
            QT_PUMP_UNTIL(testSupport::udpPortBound(kRegistrarPort) || m_kam.p.state() != QProcess::Running));
        ASSERT_EQ(m_kam.p.state(), QProcess::Running) << m_kam.p.readAll().toStdString();
        if (!m_kamailioTls.isEmpty())
            ASSERT_TRUE(QT_PUMP_UNTIL(testSupport::tcpPortListening(kRegistrarTlsPort) ||
                                      m_kam.p.state() != QProcess::Running))
                << kamailioLog().toStdString();
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            // What the program said last, and whether it still runs: the
            // pictures and logs kept on disk go with the next run.
            const QByteArray log = programLog();
            fprintf(stderr,
                    "---- the program (%s), the test failed; the end of its output:\n%s\n---- end of the "
                    "program's output\n",
                    running() ? "still running"
                              : qPrintable(
                                    QStringLiteral("ended, exit status %1%2")
                                        .arg(m_app.p.exitCode())
                                        .arg(m_app.p.exitStatus() == QProcess::CrashExit ? ", crashed" : "")),
                    log.right(6000).constData());
            fprintf(stderr, "---- the main window: %s of [%s]; grabs that hung: %d; %s\n",
                    qPrintable(m_window), qPrintable(m_desktop.visibleWindows("confclient").join(' ')),
                    m_desktop.grabsEnded(), qPrintable(m_desktop.windowManagerState()));
        }
        keep("program.log", programLog());
        keep("kamailio.log", kamailioLog());
        for (const auto& [name, peer] : m_peerLogs)
            keep(name, peer());
        m_app.stop();
    }

    static QString host() { return QString::fromLatin1(privateNetwork::kHost); }
    QString path(const QString& name) const { return m_desktop.path(name); }
    QString registrar() const { return QStringLiteral("%1:%2").arg(host()).arg(kRegistrarPort); }
    QProcessEnvironment pulseEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(m_pulse.server()));
        return env;
    }

    // A tone played without end into a sink (a peer's microphone).
    bool playInto(const QString& sink, double freq, Process& player)
    {
        const QString file = path(QStringLiteral("tone-%1.wav").arg(freq));
        if (!writeFile(file, sipPeers::toneWav(freq, 300)))
            return false;
        player.p.setProcessEnvironment(pulseEnvironment());
        player.p.setProcessChannelMode(QProcess::MergedChannels);
        player.p.start("paplay", {"-d", sink, "--latency-msec=20", file});
        return player.p.waitForStarted(10000);
    }

    // A text file kept among the step pictures.
    void keep(const QString& name, const QByteArray& text) const
    {
        if (!m_shots.isEmpty())
            writeFile(m_shots + "/" + name, text);
    }
    void keepPeerLog(const QString& name, std::function<QByteArray()> read) { m_peerLogs.emplace_back(name, std::move(read)); }

    const QByteArray& programLog()
    {
        m_appLog += m_app.p.readAll();
        return m_appLog;
    }
    QByteArray kamailioLog()
    {
        m_kamLog += m_kam.p.readAll();
        return m_kamLog;
    }
    // The messages kamailio forwarded so far, in order.
    std::vector<SipMessage> sipMessages()
    {
        std::vector<SipMessage> out;
        const QString log = QString::fromUtf8(kamailioLog()).remove('\r');
        qsizetype at = 0;
        while ((at = log.indexOf("SIPMSG>>\n", at)) >= 0)
        {
            const qsizetype end = log.indexOf("\n<<SIPMSG", at);
            if (end < 0)
                break;
            SipMessage m;
            m.text = log.mid(at + 9, end - at - 9);
            m.firstLine = m.text.section('\n', 0, 0);
            out.push_back(m);
            at = end;
        }
        return out;
    }
    // The SDP of the last message that matches (a request's method or a
    // reply's "200" to that method), after `from` messages; empty if none.
    QString lastSdp(const QString& method, bool reply, size_t from = 0)
    {
        const std::vector<SipMessage> all = sipMessages();
        for (size_t i = all.size(); i-- > from;)
        {
            const SipMessage& m = all[i];
            if (m.cseqMethod() != method || m.isRequest() == reply || m.sdp().isEmpty())
                continue;
            if (reply && !m.firstLine.startsWith("SIP/2.0 200"))
                continue;
            return m.sdp();
        }
        return QString();
    }
    // The SDP of the last INVITE and of its 200, kept beside the pictures as
    // "offer.sdp" and "answer.sdp".
    struct OfferAnswer
    {
        QString offer, answer;
    };
    OfferAnswer keptOfferAndAnswer()
    {
        OfferAnswer sdp{lastSdp("INVITE", false), lastSdp("INVITE", true)};
        keep("offer.sdp", sdp.offer.toUtf8());
        keep("answer.sdp", sdp.answer.toUtf8());
        return sdp;
    }

    // What a user sets for TLS before the first start (the README's keys):
    // TLS as the server's transport in account.ini (beside what the test
    // wrote there already), and, when trusted, the registrar's CA from the
    // pki folder among the profile's certificates, hashed.
    void setUpTlsProfile(const QString& pki, bool trustTheCa)
    {
        const QProcessEnvironment env = m_desktop.environment();
        const QString accounts = env.value("XDG_DATA_HOME") + "/confclient/config/account.ini";
        QByteArray text;
        if (QFile f(accounts); f.open(QIODevice::ReadOnly))
            text = f.readAll();
        if (!text.contains("[1]"))
            text += "[1]\n";
        ASSERT_TRUE(writeFile(accounts, text + "sip_server.1.transport_type = 2\n"));
        if (!trustTheCa)
            return;
        const QString certs = env.value("XDG_CONFIG_HOME") + "/confclient/certs";
        ASSERT_TRUE(QDir().mkpath(certs));
        ASSERT_TRUE(QFile::copy(pki + "/ca.pem", certs + "/test-registrar-ca.pem"));
        ASSERT_EQ(QProcess::execute("openssl", {"rehash", certs}), 0);
    }
    // The program's bindings at kamailio now (-1: it could not be asked),
    // their Contact addresses one a line in `listing`.
    int bindings(QString* listing = nullptr)
    {
        return sipPeers::kamailioBindings(path("kam"), kUser, listing);
    }
    // With TLS: the lines kamailio logged for each request that came and
    // each message it sent on ("INVITE <null> to tls:10.77.0.1:41234 after
    // udp:10.77.0.1:5090", "came BYE from tls:10.77.0.1:41234").
    QStringList flow()
    {
        QStringList out;
        for (const QString& line : QString::fromUtf8(kamailioLog()).split('\n'))
            if (const qsizetype at = line.indexOf("SIPFLOW "); at >= 0)
                out << line.mid(at + 8).trimmed().replace(" to 1:", " to udp:").replace(" to 3:", " to tls:");
        return out;
    }

    // ---- the program and its window ----------------------------------------

    // The main window is up once the named side-bar button shows (its name
    // in the profile's language).
    void startProgram(const QString& settingsButton = QStringLiteral("Settings"))
    {
        QProcessEnvironment env = m_desktop.environment();
        env.insert("PULSE_SERVER", QString::fromStdString(m_pulse.server()));
        for (const auto& [name, value] : m_programEnvironment)
            env.insert(name, value);
        m_app.p.setProcessEnvironment(env);
        m_app.p.setProcessChannelMode(QProcess::MergedChannels);
        m_app.p.start(qEnvironmentVariable("FIRST_CALL_PROGRAM", QStringLiteral(CONFCLIENT_PROGRAM)), {});
        ASSERT_TRUE(m_app.p.waitForStarted(10000));
        ASSERT_TRUE(QT_PUMP_UNTIL(!(m_window = m_desktop.findWindow("confclient")).isEmpty() ||
                                  m_app.p.state() != QProcess::Running))
            << programLog().right(3000).toStdString();
        // The main window, once its controls are published.
        ASSERT_TRUE(QT_PUMP_UNTIL(find(settingsButton, "push button").isValid() ||
                                  m_app.p.state() != QProcess::Running))
            << atspi({"dump"}).left(3000).toStdString() << programLog().right(3000).toStdString();
        // The first window seen may have been one the program shows on its
        // way up: the pictures are of the main window, the largest now.
        m_window = m_desktop.findWindow("confclient");
    }
    bool running() { return m_app.p.state() == QProcess::Running; }

    // AT-SPI, through the query script (one process for the session's
    // queries); its output, empty on failure.
    QString atspi(const QStringList& args) const
    {
        const AtspiQueries::Answer answer =
            m_desktop.atspiQuery(QStringLiteral(ATSPI_QUERY), QStringList{"confclient"} + args);
        return answer.status == 0 ? answer.output.trimmed() : QString();
    }
    // Where a showing control of that name (and role) is on the screen.
    QRect find(const QString& name, const QString& role = QString()) const
    {
        const QStringList f = atspi(role.isEmpty() ? QStringList{"find", name} : QStringList{"find", name, role}).split(' ');
        return f.size() == 4 ? QRect(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()) : QRect();
    }
    // The texts of the showing controls of that name, one a line.
    QString text(const QString& name, const QString& role = QString()) const
    {
        return atspi(role.isEmpty() ? QStringList{"text", name} : QStringList{"text", name, role});
    }
    void clickAt(QPoint p) const
    {
        m_desktop.run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
        m_desktop.run("xdotool", {"click", "1"});
    }
    // A click on the middle of the named control, once it shows.
    ::testing::AssertionResult click(const QString& name, const QString& role = QString())
    {
        QRect r;
        if (!QT_PUMP_UNTIL((r = find(name, role)).isValid() || !running()))
            return ::testing::AssertionFailure() << "no control \"" << name.toStdString() << "\" on the screen:\n"
                                                 << atspi({"dump"}).left(6000).toStdString();
        clickAt(r.center());
        return ::testing::AssertionSuccess();
    }
    // A click on a button of the call's bar, which shows while the pointer
    // moves over the lower part of the call view (as a person reaches for it).
    ::testing::AssertionResult clickInCall(const QString& name)
    {
        const QRect window = find("confclient", "filler");
        QRect r;
        int nudge = 0;
        auto shown = [&] {
            const QPoint p(window.center().x() + (++nudge % 2) * 8, window.bottom() - 40);
            m_desktop.run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
            return (r = find(name, "push button")).isValid();
        };
        if (!window.isValid() || !QT_PUMP_UNTIL(shown() || !running()) || !r.isValid())
            return ::testing::AssertionFailure() << "no \"" << name.toStdString() << "\" on the call's bar:\n"
                                                 << atspi({"dump"}).left(6000).toStdString();
        clickAt(r.center());
        return ::testing::AssertionSuccess();
    }
    // Replaces the text of the named field with what a person types.
    ::testing::AssertionResult typeInto(const QString& name, const QString& value, const QString& role = "text")
    {
        if (::testing::AssertionResult clicked = click(name, role); !clicked)
            return clicked;
        m_desktop.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        m_desktop.run("xdotool", {"type", "--delay", "40", value});
        return ::testing::AssertionSuccess();
    }
    void key(const QString& keys) const { m_desktop.run("xdotool", {"key", keys}); }

    // A picture of the main window, kept as the step's artefact.
    QImage shot(const QString& step)
    {
        const QString file = m_shots.isEmpty() ? path("shot.png")
                                               : QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(++m_step, 2, 10, QChar('0')).arg(step);
        return grab(file);
    }
    // A picture of the main window that is not kept.
    QImage look() { return grab(path("look.png")); }
    // A grab that fails looks the main window up again (the one taken may
    // have gone) and tries once more.
    QImage grab(const QString& file)
    {
        QImage picture = m_desktop.grabWindow(m_window, file);
        if (picture.isNull())
        {
            m_window = m_desktop.findWindow("confclient");
            picture = m_desktop.grabWindow(m_window, file);
        }
        return picture;
    }

    // ---- the account, through the Settings page ----------------------------

    // Settings, the SIP page, the account typed in, saved; the page's state
    // line reads "Registered".
    void enterAccount(int port = kRegistrarPort, const QString& server = host())
    {
        ASSERT_NO_FATAL_FAILURE(typeAccount(port, server));
        // The state line's value is the label beside "Register Status:".
        auto state = [&] {
            return atspi({"dump"}).section("label 'Register Status:'", 1).section('\n', 1, 1).simplified();
        };
        ASSERT_TRUE(QT_PUMP_UNTIL(find("Registered", "label").isValid() || !running()))
            << "the page's state line: \"" << state().toStdString() << "\"\n"
            << programLog().right(3000).toStdString();
        shot("sip-page-registered");
        // The program stores the camera's capability once on its first
        // start, which reloads the lines (the account registers again): the
        // registration that counts is the one after that.
        const QString config = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config/";
        ASSERT_TRUE(
            QT_PUMP_UNTIL(sipPeers::registeredWithSettledConfiguration(programLog(), config) || !running()))
            << programLog().right(3000).toStdString();
    }
    // Settings, the SIP page, the account typed in and saved.
    void typeAccount(int port, const QString& server = host())
    {
        ASSERT_TRUE(click("Settings", "push button"));
        ASSERT_TRUE(click("SIP"));
        ASSERT_TRUE(QT_PUMP_UNTIL(find("User Name", "text").isValid() || !running()))
            << atspi({"dump"}).left(6000).toStdString();
        ASSERT_TRUE(running()) << "the program ended on the way to the SIP page";
        shot("sip-page-empty");
        // The account is switched on when it is not yet.
        const QString enabled = atspi({"states", "Enable SIP account"});
        if (!enabled.contains("checked"))
        {
            ASSERT_TRUE(click("Enable SIP account"));
        }
        ASSERT_TRUE(typeInto("User Name", kUser));
        ASSERT_TRUE(typeInto("Register Name", kUser));
        ASSERT_TRUE(typeInto("Password", kPassword, "password text"));
        ASSERT_TRUE(typeInto("Server", server));
        ASSERT_TRUE(typeInto("Port", QString::number(port)));
        shot("sip-page-typed");
        ASSERT_TRUE(click("Save changes", "push button"));
    }

    // The dial page, the number on its pad, its call button.
    void dial(const QString& number)
    {
        ASSERT_TRUE(click("Dial", "push button"));
        ASSERT_TRUE(QT_PUMP_UNTIL(find("Call", "push button").isValid()));
        for (QChar digit : number)
            ASSERT_TRUE(click(QString(digit), "push button"));
        ASSERT_TRUE(QT_PUMP_UNTIL(text("Number", "text") == number)) << text("Number", "text").toStdString();
        shot("dial-pad-number");
        ASSERT_TRUE(click("Call", "push button"));
    }

    // The number dialled and the call up at baresip.
    void callBaresip()
    {
        ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
        ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 ||
                                  m_bsCtrl.count("CALL_CLOSED") > 0 || !running()));
        ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
            << "closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString()
            << "\nthe program's offer:\n"
            << lastSdp("INVITE", false).toStdString();
    }

    // ---- peers -------------------------------------------------------------

    // baresip as 2002 at the registrar, its microphone a tone, its speaker
    // "bsspk"; with video, a changing test picture as its camera (H.264).
    void startBaresip(bool video, const QString& answerMode)
    {
        ASSERT_NO_FATAL_FAILURE(startBaresipAs(
            {m_bs, m_bsCtrl, m_bsLog, "bs", kBaresipUser, "davepw", kBaresipPort, "bsspk", kBaresipTone},
            video, answerMode));
    }
    // One baresip: its process, control channel and log, folder, user at
    // the registrar, SIP port (its control port the next one), speaker sink
    // and the tone it plays.
    struct BaresipPeer
    {
        Process& bs;
        BaresipControl& ctrl;
        QByteArray& log;
        QString folder;
        QString user;
        QString password;
        int port;
        QString sink;
        double tone;
        QString displayName = QString(); // the name its From carries, none when empty
    };
    void startBaresipAs(const BaresipPeer& peer, bool video, const QString& answerMode)
    {
        // On the far host, its control channel on the clean link beside.
        const QHostAddress controlHost(m_farHost
                                           ? QString::fromLatin1(privateNetwork::FarHost::kControlAddress)
                                           : QStringLiteral("127.0.0.1"));
        const QString dir = path(peer.folder);
        QDir().mkpath(dir);
        QString modules = "module g711.so\nmodule g722.so\nmodule aufile.so\nmodule pulse.so\n";
        if (!m_baresipMediaEncryption.isEmpty())
            modules += "module srtp.so\n";
        QString media =
            QStringLiteral(
                "audio_source aufile,%1/tone.wav\naudio_player pulse,%2\naudio_alert aufile,%1/alert.wav\n")
                .arg(dir, peer.sink);
        if (video)
        {
            // Its camera is the build's clip of a moving test picture
            // (tests/interop/first_call/CMakeLists.txt), which it only reads.
            ASSERT_TRUE(QFileInfo(QStringLiteral(FIRST_CALL_CAMERA_CLIP)).size() > 0)
                << "no camera clip at " FIRST_CALL_CAMERA_CLIP;
            // baresip decodes the program's video into a display of no
            // window: a window of its own would open on the test's desktop
            // over the program's and hide the far picture the test looks at.
            modules += "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\n";
            media +=
                QStringLiteral("video_source avformat,%1\nvideo_display fakevideo,nil\nvideo_size 320x240\n"
                               "video_fps 15\nvideo_bitrate 300000\n")
                    .arg(QStringLiteral(FIRST_CALL_CAMERA_CLIP));
        }
        ASSERT_TRUE(
            writeFile(dir + "/config",
                      QStringLiteral(
                          "poll_method epoll\nsip_listen %1:%2\nnet_interface eth0\n%3rtp_ports 30200-30300\n"
                          "module_path /usr/lib/baresip/modules\n%4module_tmp uuid.so\n"
                          "module_tmp account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                          "ctrl_tcp_listen %5:%6\n")
                          .arg(m_farHost ? QString::fromLatin1(privateNetwork::FarHost::kAddress) : host())
                          .arg(peer.port)
                          .arg(media, modules)
                          .arg(controlHost.toString())
                          .arg(peer.port + 1)
                          .toUtf8()));
        ASSERT_TRUE(
            writeFile(dir + "/accounts",
                      ((peer.displayName.isEmpty() ? QString() : "\"" + peer.displayName + "\" ") +
                       QStringLiteral("<sip:%1@%2>;auth_pass=%5;regint=300;answermode=%3;"
                                      "audio_codecs=g722,pcmu,pcma%4%6\n")
                           .arg(peer.user, registrar(), answerMode,
                                video ? QStringLiteral(";video_codecs=h264") : QString(), peer.password,
                                m_baresipMediaEncryption.isEmpty() ? QString()
                                                                   : ";mediaenc=" + m_baresipMediaEncryption))
                          .toUtf8()));
        ASSERT_TRUE(writeFile(dir + "/contacts", QByteArray()));
        ASSERT_TRUE(writeFile(dir + "/tone.wav",
                              m_baresipVoice.isEmpty() ? sipPeers::toneWav(peer.tone, 300) : m_baresipVoice));
        QProcessEnvironment env = pulseEnvironment();
        env.insert("DISPLAY", m_desktop.display());
        peer.bs.p.setProcessEnvironment(env);
        peer.bs.p.setProcessChannelMode(QProcess::MergedChannels);
        if (m_farHost)
        {
            QStringList command;
            for (const std::string& a : m_farHost->inside({"baresip", "-f", dir.toStdString()}))
                command << QString::fromStdString(a);
            peer.bs.p.start(command.takeFirst(), command);
        }
        else
            peer.bs.p.start("baresip", {"-f", dir});
        ASSERT_TRUE(peer.bs.p.waitForStarted(10000));
        const auto output = [&bs = peer.bs, &log = peer.log] { return log += bs.p.readAll(); };
        keepPeerLog(peer.folder == "bs" ? QStringLiteral("baresip.log") : peer.folder + "-baresip.log",
                    output);
        ASSERT_TRUE(QT_PUMP_UNTIL(peer.ctrl.connectTo(peer.port + 1, controlHost) ||
                                  peer.bs.p.state() != QProcess::Running))
            << output().right(2000).toStdString();
        ASSERT_TRUE(QT_PUMP_UNTIL(peer.ctrl.count("REGISTER_OK") >= 1 || output().contains("200 OK") ||
                                  peer.bs.p.state() != QProcess::Running))
            << output().right(2000).toStdString();
        ASSERT_EQ(peer.bs.p.state(), QProcess::Running) << output().right(2000).toStdString();
    }
    QByteArray baresipLog()
    {
        m_bsLog += m_bs.p.readAll();
        return m_bsLog;
    }

    // Both ends hear each other: `theirTone` at the program's speaker and the
    // program's tone at the peer's speaker sink.
    // Before startProgram: the program's idle pool threads end 1 s after
    // their last work instead of Qt's 30 s, so that settledHold and
    // expectGivenBack see a settled program that much sooner.
    void shortPoolIdle() { m_programEnvironment.emplace_back("CONFCLIENT_POOL_IDLE_MS", "1000"); }
    // What the program holds once Qt's pool threads (each with its eventfd),
    // which end 30 s after their last work (1 s after shortPoolIdle), have gone.
    Held settledHold()
    {
        Held held;
        EXPECT_TRUE(testSupport::waitUntil(
            "the pool's threads ended",
            [&] { return !(held = heldBy(m_app.p.processId())).threads.contains("Thread (pooled)"); },
            qtPumpStep, std::chrono::seconds(60)));
        m_rssBefore = {residentKb(m_app.p.processId(), "RssAnon"),
                       residentKb(m_app.p.processId(), "RssFile")};
        return held;
    }
    // After a call: no thread or descriptor more than `before` (taken with
    // settledHold) once the program has settled; prints its resident memory.
    void expectGivenBack(const Held& before)
    {
        const qint64 pid = m_app.p.processId();
        const long ended = residentKb(pid, "RssAnon");
        Held after;
        const auto settled = [&] {
            after = heldBy(pid);
            return extra(after.threads, before.threads).isEmpty() &&
                   extra(after.descriptors, before.descriptors).isEmpty();
        };
        EXPECT_TRUE(testSupport::waitUntil("the call's threads and descriptors given back", settled,
                                           qtPumpStep, std::chrono::seconds(60)))
            << "threads kept: " << extra(after.threads, before.threads).join(", ").toStdString()
            << "\ndescriptors kept: "
            << extra(after.descriptors, before.descriptors).join(", ").toStdString();
        EXPECT_TRUE(running());
        // Pages of the libraries the call used count as resident too; they
        // are the file's, shared and dropped under pressure.
        fprintf(stderr,
                "resident memory of its own: %ld kB before the call, %ld kB when it ended, %ld kB settled; "
                "of files: %ld kB before, %ld kB settled\n",
                m_rssBefore.first, ended, residentKb(pid, "RssAnon"), m_rssBefore.second,
                residentKb(pid, "RssFile"));
    }

    // The program draws the far end's moving picture: lit, and changing from
    // one picture of the window to the next.
    void farPictureDrawn()
    {
        QImage before = shot("video-call");
        FarPicture far;
        EXPECT_TRUE(QT_PUMP_UNTIL(([&] {
                                      const QImage after = look();
                                      far = farPicture(before, after);
                                      before = after;
                                      return far.lit > 0.3 && far.changed > 0.01;
                                  }()) ||
                                  !running()))
            << "the call view: " << far.lit * 100 << "% lit, " << far.changed * 100 << "% changed";
        shot("far-picture");
    }

    void soundBothWays(const QString& peerSink, double theirTone, const char* step)
    {
        SCOPED_TRACE(step);
        Listener programEar, peerEar;
        ASSERT_TRUE(programEar.start(m_pulse.server(), "nullsink"));
        ASSERT_TRUE(peerEar.start(m_pulse.server(), peerSink));
        EXPECT_TRUE(QT_PUMP_UNTIL(programEar.share(theirTone) > 0.5 || !running()))
            << "the far tone at the program's speaker: share " << programEar.share(theirTone) << ", level "
            << programEar.level() << ", " << programEar.samples() << " samples";
        EXPECT_TRUE(QT_PUMP_UNTIL(peerEar.share(kProgramTone) > 0.5 || !running()))
            << "the program's tone at the peer's speaker: share " << peerEar.share(kProgramTone) << ", level "
            << peerEar.level() << ", " << peerEar.samples() << " samples";
    }

    // Set before a baresip starts: it runs on that far host, across its link.
    const privateNetwork::FarHost* m_farHost = nullptr;
    // Set before SetUp: kamailio also serves TLS on kRegistrarTlsPort with
    // the server.pem and server.key in that folder.
    QString m_kamailioTls;
    // Set before SetUp: kamailio keeps bindings at the address their REGISTER
    // came from and answers STUN (a registrar in front of NATs).
    bool m_kamailioBehindNat = false;
    // Set before a baresip starts: its media encryption ("srtp-mand").
    QString m_baresipMediaEncryption;
    // Set before a baresip starts: a WAV file it sends in place of its tone.
    QByteArray m_baresipVoice;
    // Set before startProgram: added to the program's environment.
    std::vector<std::pair<QString, QString>> m_programEnvironment;
    HeadlessSession m_desktop;
    pulseServer m_pulse{8000};
    Process m_mouth;
    Process m_kam;
    Process m_app;
    Process m_bs;
    BaresipControl m_bsCtrl;
    std::pair<long, long> m_rssBefore{-1, -1}; // anonymous, file-backed
    QString m_window;

private:
    QString m_name;
    QString m_shots;
    int m_step = 0;
    QByteArray m_appLog;
    QByteArray m_kamLog;
    QByteArray m_bsLog;
    std::vector<std::pair<QString, std::function<QByteArray()>>> m_peerLogs;
};
// A session whose kamailio also serves TLS on kRegistrarTlsPort, with a
// certificate from a CA of the test's own (in m_pki).
template <class Base> class WithTlsRegistrar : public Base
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pki.isValid());
        const QString why = makeRegistrarPki(m_pki.path(), m_registrarNames);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        this->m_kamailioTls = m_pki.path();
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
    }
    // The README's keys for TLS, the CA trusted or not.
    void prepareProfile(bool trustTheCa)
    {
        ASSERT_NO_FATAL_FAILURE(this->setUpTlsProfile(m_pki.path(), trustTheCa));
    }

    QTemporaryDir m_pki;
    // Set before SetUp: the names of the registrar's certificate, as
    // makeRegistrarPki takes them.
    QString m_registrarNames;
};
} // namespace firstCall
