// Calls placed from the in-call screen of a fresh profile, through the running
// core (in this process), kamailio as registrar and proxy and sipp as the far
// end: a call the far end refuses ends with the words a person reads on the
// end-of-call screen (busy, not found, no common format, not reachable, login
// refused); a video call with no camera sends the stand-in picture as H.264.
// Calls sipp makes and never completes (an answer never acknowledged, a call
// never answered nor cancelled) take the call screen away by themselves.
#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AppLanguageManager.h"
#include "CoreBridge.h"
#include "CoreLink.h"
#include "LogicCapture.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallManagerLogic.h"
#include "ZRCallManagerVC.h"
#include "ZRCallScreenView.h"
#include "ZRCallWindowHooks.h"
#include "kamailio_peer.h"
#include "loopback_socket.h"
#include "qt_pump.h"
#include "sipp_caller.h"
#include "sipp_peer.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"
#include "ui/user_defaults.h"
#include "ZIZRegistryApi.h"
#include "contactInterface.h"
#include "ZRCallStateManager.h"

namespace
{
// An answer of sipp's to the request it received last.
std::string answer(const std::string& status, const std::string& extra = "", const std::string& sdp = "")
{
    return "  <send>\n    <![CDATA[\n      SIP/2.0 " + status +
           "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]sipp\n      [last_Call-ID:]\n"
           "      [last_CSeq:]\n      Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n" +
           extra + (sdp.empty() ? "" : "      Content-Type: application/sdp\n") + "      Content-Length: [len]\n\n" +
           sdp + "    ]]>\n  </send>\n";
}

std::string scenario(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"far end\">\n" + body + "</scenario>\n";
}

// The far end refuses the INVITE with `status`.
std::string refusing(const std::string& status, const std::string& headers = "")
{
    return scenario("  <recv request=\"INVITE\"/>\n" + answer("100 Trying") + answer(status, headers) +
                    "  <recv request=\"ACK\"/>\n");
}

// The far end challenges, and refuses the INVITE that carries our credentials.
std::string refusingTheLogin()
{
    return scenario("  <recv request=\"INVITE\"/>\n" +
                    answer("401 Unauthorized", "      WWW-Authenticate: Digest realm=\"peer.test\", nonce=\"4f1c2a\"\n") +
                    "  <recv request=\"ACK\"/>\n"
                    "  <recv request=\"INVITE\">\n    <action>\n"
                    "      <ereg regexp=\"Digest\" search_in=\"hdr\" header=\"Authorization:\" check_it=\"true\" "
                    "assign_to=\"1\"/>\n    </action>\n  </recv>\n" +
                    answer("403 Forbidden", "      Warning: 399 peer.test \"[$1] refused\"\n") +
                    "  <recv request=\"ACK\"/>\n");
}

// The far end answers audio (PCMU) and H.264 video to the test's own ports,
// and ends with our BYE.
std::string answeringVideo(int audioPort, int videoPort)
{
    const std::string sdp = "      v=0\n      o=bob 1 1 IN IP4 127.0.0.2\n      s=-\n      c=IN IP4 127.0.0.2\n      t=0 0\n"
                            "      m=audio " + std::to_string(audioPort) + " RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"
                            "      m=video " + std::to_string(videoPort) + " RTP/AVP 96\n"
                            "      a=rtpmap:96 H264/90000\n"
                            "      a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\n";
    return scenario("  <recv request=\"INVITE\"/>\n" + answer("100 Trying") + answer("200 OK", "", sdp) +
                    "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + answer("200 OK"));
}

// The number `user` at the registrar reaches the sipp on `calleePort` (bob's
// login registers it: each case has a number of its own, so the registrar
// never forks a call to an earlier case's far end).
std::string registering(const std::string& user, int calleePort)
{
    std::string out;
    for (int cseq : {1, 2})
        out += "  <send retrans=\"500\">\n    <![CDATA[\n      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:" + user + "@[remote_ip]>;tag=[pid]reg\n      To: <sip:" + user + "@[remote_ip]>\n"
               "      Call-ID: [call_id]\n      CSeq: " + std::to_string(cseq) + " REGISTER\n"
               "      Contact: <sip:" + user + "@127.0.0.2:" + std::to_string(calleePort) + ">\n      Expires: 300\n" +
               (cseq == 2 ? "      [authentication username=bob password=bobpw]\n" : "") +
               "      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]>\n  </send>\n" +
               (cseq == 1 ? "  <recv response=\"401\" auth=\"true\"/>\n" : "  <recv response=\"200\"/>\n");
    return scenario(out);
}

// A UDP socket of the test on 127.0.0.2 (the core sends to no 127.0.0.1).
struct RtpSink
{
    int fd = -1;
    int port = 0;
    RtpSink()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        socklen_t len = sizeof(a);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~RtpSink()
    {
        if (fd >= 0)
            close(fd);
    }
    // Reads what arrived: RTP packets of `payloadType`; H.264 units from the
    // first sequence parameter set on are kept as a byte stream (single
    // units, aggregations and fragments unpacked) for a decoder.
    void drain(int payloadType)
    {
        unsigned char buf[2048];
        static const unsigned char kStart[] = {0, 0, 0, 1};
        for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;)
        {
            if (n < 13 || (buf[0] >> 6) != 2 || (buf[1] & 0x7f) != payloadType)
                continue;
            ++packets;
            const size_t header = 12 + 4 * (buf[0] & 0x0f);
            if (static_cast<size_t>(n) <= header + 1)
                continue;
            const unsigned char* unit = buf + header;
            const size_t size = static_cast<size_t>(n) - header;
            const int nal = unit[0] & 0x1f;
            auto keep = [&](const unsigned char* data, size_t length) {
                if (length == 0)
                    return;
                sps = sps || (data[0] & 0x1f) == 7;
                if (!sps)
                    return;
                stream.append(reinterpret_cast<const char*>(kStart), 4);
                stream.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
            };
            if (nal >= 1 && nal <= 23)
                keep(unit, size);
            else if (nal == 24)
            {
                for (size_t at = 1; at + 2 <= size;)
                {
                    const size_t length = static_cast<size_t>(unit[at] << 8 | unit[at + 1]);
                    if (at + 2 + length > size)
                        break;
                    keep(unit + at + 2, length);
                    at += 2 + length;
                }
            }
            else if (nal == 28 && size > 2)
            {
                if (unit[1] & 0x80)
                {
                    const unsigned char first = static_cast<unsigned char>((unit[0] & 0xe0) | (unit[1] & 0x1f));
                    keep(&first, 1);
                }
                if (sps && !stream.isEmpty())
                    stream.append(reinterpret_cast<const char*>(unit + 2), static_cast<qsizetype>(size - 2));
            }
        }
    }
    int packets = 0;
    bool sps = false;
    QByteArray stream;
};

// A picture as 64 x 36 grey levels, decoded by ffmpeg from `input` (the
// first picture of a file, or of an H.264 byte stream on standard input).
QByteArray greyThumbnail(const QStringList& input, const QByteArray& data = QByteArray())
{
    QProcess ffmpeg;
    QStringList args{"-v", "error"};
    args << input << QStringList{"-frames:v", "1", "-vf", "scale=64:36", "-pix_fmt", "gray", "-f", "rawvideo", "-"};
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForStarted(10000))
        return QByteArray();
    ffmpeg.write(data);
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(30000);
    return ffmpeg.readAllStandardOutput();
}

// The mean difference of two grey pictures of the same size, in levels.
double meanDifference(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 255.0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

class CallOutcome : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = new QTemporaryDir;
        const QString root = s_root->path();
        for (const char* sub : {"data", "config", "cache", "run", "home"})
            QDir().mkpath(root + "/" + sub);
        QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("APP_ROOT", (root + "/data").toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit().constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").toLocal8Bit().constData(), 1);
        setenv("HOME", (root + "/home").toLocal8Bit().constData(), 1);
        ui::UserDefaults::setStandardPath(root + "/defaults.ini");
    }
    static void TearDownTestSuite()
    {
        ui::UserDefaults::setStandardPath(QString());
        delete s_root;
        s_root = nullptr;
    }

    // A fresh profile (nothing but our own ports and the account the user
    // types on the settings page: no codec setting) registered as alice.
    void SetUp() override
    {
        m_registrar.set_proxy(true);
        std::string why;
        ASSERT_TRUE(m_registrar.start(why)) << why;
        const QString data = s_root->path() + "/data";
        const int sipPort = testSupport::freeListenPorts(2);
        ASSERT_GT(sipPort, 0);
        QDir().mkpath(data + "/config");
        QFile ini(data + "/config/default.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n")
                      .arg(sipPort)
                      .arg(sipPort + 1)
                      .toUtf8() +
                  sipSettings());
        ini.close();
        QFile account(data + "/config/account.ini");
        ASSERT_TRUE(account.open(QIODevice::WriteOnly));
        account.write(
            QStringLiteral("[1]\nenable = 1\nuser_name = alice\nauth_name = alice\npassword = alicepw\n"
                           "sip_server.1.address = %1\nsip_server.1.port = %2\nsip_server.1.expires = 300\n")
                .arg(kamailioPeer::kHost)
                .arg(m_registrar.port())
                .toUtf8() +
            accountSettings());
        account.close();
        if (!networkSettings().isEmpty())
        {
            QFile network(data + "/config/network.ini");
            ASSERT_TRUE(network.open(QIODevice::WriteOnly));
            network.write(networkSettings());
            network.close();
        }

        ui::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("AccountStateChangeNotify"), &m_observer, [this](const ui::Notification& note) {
                if (note.userInfo.value(QStringLiteral("AccountProtocol")).toInt() == 2 &&
                    note.userInfo.value(QStringLiteral("AccountID")).toInt() == 0)
                    m_states.push_back(note.userInfo.value(QStringLiteral("AccountState")).toInt());
            });
        AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
        AppLanguageManager::changeLanguage(QStringLiteral("en"));
        installCoreBridge();
        forwardCoreNotifications();
        installCallBridge();
        m_delegate = std::make_unique<AppDelegate>(QStringLiteral(CONFCLIENT_SHIPPED_DEFAULTS), data);
        m_delegate->StartLogicService();
        if (isOutputCaptureRunning())
            stopOutputCapture();
        ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().isInitSucess()));
        // The first start writes the video capability into the account's
        // settings. Written after the account was loaded, it loads the
        // account again; since the core starts without fixed waits it is
        // written before, and the first registration is the only one. Calls
        // go once the account is registered with that write in it.
        ASSERT_TRUE(QT_PUMP_UNTIL(fileText(data + "/config/account.ini").contains("media.capset")));
        const size_t settled = m_states.size();
        ASSERT_TRUE(QT_PUMP_UNTIL(registeredSince(settled))) << statesText();

        ZRCallWindowHooks::shared() = ZRCallWindowHooks();
        ZRCallManagerDataSource::getInstance().reset();
        m_host = std::make_unique<QWidget>();
        m_host->resize(1024, 700);
        m_vc = std::make_unique<ZRCallManagerVC>();
        m_vc->view()->setParent(m_host.get());
        ui::RelationalLayout::pinEdges(m_vc->view());
        m_host->show();
        ui::RelationalLayout::of(m_host.get())->apply();
        ui::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("CallFinishNC"), &m_observer, [this](const ui::Notification& note) {
                m_text = note.userInfo.value(QStringLiteral("resText")).toString();
                m_detail = note.userInfo.value(QStringLiteral("detailText")).toString();
                ++m_finished;
            });
    }
    // More of default.ini's [sip] section, "key = value" lines.
    virtual QByteArray sipSettings() const { return QByteArray(); }
    // More of the account's section in account.ini.
    virtual QByteArray accountSettings() const { return QByteArray(); }
    // network.ini, whole (none when empty).
    virtual QByteArray networkSettings() const { return QByteArray(); }
    // The core stops first, as in the program: its video may still draw into
    // the call screen's surfaces until then.
    void TearDown() override
    {
        ui::NotificationCenter::defaultCenter().removeObservers(&m_observer);
        if (m_delegate)
            m_delegate->applicationWillTerminate();
        m_vc.reset();
        m_host.reset();
        m_delegate.reset();
        ZRCallBridge::shared() = ZRCallBridge();
    }

    // Calls to `user` go to `callee` (a started sipp).
    void registerAt(const std::string& user, sippPeer& callee)
    {
        sippPeer registration;
        std::string why;
        ASSERT_TRUE(registration.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                       registering(user, callee.port()), why))
            << why;
        ASSERT_EQ(0, registration.wait_exit()) << registration.messages();
    }
    static QByteArray fileText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The account is registered and, if it left "registered" after `since`,
    // registered again.
    bool registeredSince(size_t since) const
    {
        const bool left =
            std::any_of(m_states.begin() + since, m_states.end(), [](int state) { return state != 2; });
        return left ? registeredAgainSince(since) : CoreBridge::shared().getSipAccountState(0) == 2;
    }
    // The account left "registered" after `since` and is registered again.
    bool registeredAgainSince(size_t since) const
    {
        bool left = false;
        for (size_t i = since; i < m_states.size(); ++i)
        {
            if (m_states[i] != 2)
                left = true;
            else if (left)
                return CoreBridge::shared().getSipAccountState(0) == 2;
        }
        return false;
    }
    std::string statesText() const
    {
        std::string text = "account states:";
        for (int state : m_states)
            text += " " + std::to_string(state);
        return text;
    }
    std::string target() const { return std::string(kamailioPeer::kHost) + ":" + std::to_string(m_registrar.port()); }
    // The number keyed and the call button pressed, as a voice or a video call.
    enum class Media
    {
        Voice,
        Video
    };
    void dial(const QString& number, Media media)
    {
        postOutCall(nullptr, ZROutCallRequest{number, QString(), 0, media == Media::Voice});
    }

    static QTemporaryDir* s_root;
    kamailioPeer m_registrar;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<ZRCallManagerVC> m_vc;
    QObject m_observer;
    int m_finished = 0;
    QString m_text, m_detail;
    std::vector<int> m_states;
};
QTemporaryDir* CallOutcome::s_root = nullptr;

TEST_F(CallOutcome, RefusedCallsSayWhy)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    const struct
    {
        const char* name;
        std::string farEnd; // empty: nobody is bob's contact
        const char* number;
        const char* detail;
    } cases[] = {
        {"busy", refusing("486 Busy Here"), "busy486", "The other party is busy"},
        {"declined", refusing("603 Decline"), "decline603", "The far end declined the call"},
        {"no common format, as its Warning says",
         refusing("488 Not Acceptable Here", "      Warning: 305 peer.test \"Incompatible media format\"\n"),
         "format488", "No audio or video format in common with the other party"},
        // A bare 488 to our plain offer: the far end may require SRTP.
        {"a bare 488", refusing("488 Not Acceptable Here"), "srtp488",
         "The other party requires encrypted media (SRTP), or has no audio or video format in common: to "
         "offer "
         "SRTP, set srtp_encryption = 2 in account.ini"},
        {"no answer", refusing("408 Request Timeout"), "late408", "The other party cannot be reached"},
        {"login refused", refusingTheLogin(), "login403", "Wrong account name or password"},
        {"not found", "", "carol", "The number was not found"},
        // A code no detail names: the code and its standard meaning, whatever phrase came with it.
        {"server error", refusing("500 Oops"), "fail500", "The call was refused: 500 Server Internal Error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sippPeer farEnd;
        std::string why;
        if (!c.farEnd.empty())
        {
            ASSERT_TRUE(farEnd.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, c.farEnd, why)) << why;
            ASSERT_NO_FATAL_FAILURE(registerAt(c.number, farEnd));
        }
        const int before = m_finished;
        ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)));
        dial(QString::fromLatin1(c.number), Media::Voice);
        ASSERT_TRUE(QT_PUMP_UNTIL(m_finished > before)) << (c.farEnd.empty() ? "" : farEnd.messages());
        EXPECT_EQ(m_text.toStdString(), "Call Failed");
        EXPECT_EQ(m_detail.toStdString(), c.detail);
        if (!c.farEnd.empty())
        {
            EXPECT_EQ(0, farEnd.wait_exit()) << farEnd.messages();
        }
    }

    // No account enabled: the call is not placed and the screen says so.
    ASSERT_TRUE(zizSetRegistryString("account.ini", "1", "enable", "0"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) != 2));
    const int before = m_finished;
    ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)));
    dial(QStringLiteral("bob"), Media::Voice);
    ASSERT_TRUE(QT_PUMP_UNTIL(m_finished > before));
    EXPECT_EQ(m_text.toStdString(), "Call Failed");
    EXPECT_EQ(m_detail.toStdString(), "No account is enabled");
}

// No camera on this machine: the video call sends the stand-in picture.
TEST_F(CallOutcome, VideoCallWithoutCameraSendsTheStandInPicture)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    ASSERT_TRUE(QFile::exists(s_root->path() + "/data/phone/resource/camera-not-exist.jpg"))
        << "the picture ships with the program and reaches the user's data folder";
    RtpSink audio, video;
    ASSERT_GT(audio.port, 0);
    ASSERT_GT(video.port, 0);
    sippPeer farEnd;
    std::string why;
    ASSERT_TRUE(farEnd.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             answeringVideo(audio.port, video.port), why))
        << why;
    ASSERT_NO_FATAL_FAILURE(registerAt("video", farEnd));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)));
    dial(QStringLiteral("video"), Media::Video);
    ASSERT_TRUE(QT_PUMP_UNTIL((video.drain(96), video.sps && video.packets >= 40) || m_finished > 0))
        << "packets " << video.packets << ", finished: " << m_text.toStdString() << "\n" << farEnd.messages();
    audio.drain(0);
    EXPECT_GT(audio.packets, 0) << "the sound goes too";
    // What arrived is the stand-in picture: decoded by ffmpeg, it matches the
    // shipped file (a black or other picture differs by tens of levels).
    const QByteArray sent = greyThumbnail({"-f", "h264", "-i", "-"}, video.stream);
    const QByteArray shipped =
        greyThumbnail({"-i", QStringLiteral(CONFCLIENT_SHIPPED_DEFAULTS "/phone/resource/camera-not-exist.jpg")});
    ASSERT_EQ(shipped.size(), 64 * 36);
    ASSERT_EQ(sent.size(), shipped.size()) << "no picture decoded from " << video.stream.size() << " bytes";
    EXPECT_LT(meanDifference(sent, shipped), 6.0);
    EXPECT_GT(meanDifference(QByteArray(shipped.size(), 0), shipped), 20.0) << "the check tells a black picture apart";
    ZRCallBridge::shared().hangup(ZRCallManagerDataSource::getInstance().getCallId());
    ASSERT_TRUE(QT_PUMP_UNTIL(m_finished > 0));
    EXPECT_EQ(0, farEnd.wait_exit()) << farEnd.messages();
}
} // namespace

namespace
{
// A DTMF choice saved on the settings page (written through the bridge, as
// the page's store does) is what the next call offers.
TEST_F(CallOutcome, DtmfChoiceSavedInTheSettingsReachesTheNextCall)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    const size_t before = m_states.size();
    ASSERT_TRUE(CoreBridge::shared().setStringConfig("account.ini", "1", "dtmf.dtmf_payload", "110"));
    ASSERT_TRUE(QT_PUMP_UNTIL(registeredAgainSince(before))) << statesText();
    sippPeer farEnd;
    std::string why;
    ASSERT_TRUE(farEnd.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             refusing("488 Not Acceptable Here"), why))
        << why;
    ASSERT_NO_FATAL_FAILURE(registerAt("dtmf110", farEnd));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)));
    dial(QStringLiteral("dtmf110"), Media::Voice);
    ASSERT_TRUE(QT_PUMP_UNTIL(m_finished > 0));
    ASSERT_EQ(0, farEnd.wait_exit()) << farEnd.messages();
    const std::string offer = farEnd.messages();
    EXPECT_NE(offer.find("a=rtpmap:110 telephone-event/8000"), std::string::npos) << offer;
    EXPECT_EQ(offer.find("telephone-event/8000\r\na=fmtp:101"), std::string::npos) << offer;
}

// Short timers: 64*T1 is 16 s, an unanswered call rings 3 s.
class UnfinishedIncomingCall : public CallOutcome
{
protected:
    QByteArray sipSettings() const override { return "timer_t1 = 0.25\ncall_release_timeout = 3\n"; }
    ZRIncomingCallView* incomingScreen() const
    {
        return dynamic_cast<ZRIncomingCallView*>(m_vc->coverView());
    }
    bool inState(const QString& state) const { return m_vc->callStateManager()->isEqualState(state); }
};

// After Answer the call screen waits for the call to be established: when the
// caller never acknowledges, or never completes the call at all, the screen
// still goes back to idle by itself (or when the user closes the window), and
// the next call rings and talks. A call this program gave up for want of an
// acknowledgement ends saying so, never as one the far end cleared.
TEST_F(UnfinishedIncomingCall, TheCallScreenGoesBackToIdleAndTheNextCallTalks)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    const std::string byeAnswered =
        "  <recv request=\"BYE\" timeout=\"40000\"/>\n" + sippCaller::answerLast("200 OK");
    const struct
    {
        const char* name;
        std::string steps;
        bool answer;
        bool closeWindow;
        const char* detail = nullptr; // the end screen's detail line, when checked
    } cases[] = {
        {"answered, never acknowledged", "  <recv response=\"200\"/>\n" + byeAnswered, true, false,
         "The other party never confirmed the answer: the call timed out"},
        {"answered, never acknowledged, the window closed", "  <recv response=\"200\"/>\n" + byeAnswered,
         true, true},
        {"never answered nor cancelled",
         "  <recv response=\"480\" timeout=\"30000\"/>\n" + sippCaller::refusalAck("alice", 4), false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::IdleState)));
        const int before = m_finished;
        sippPeer caller;
        std::string why;
        ASSERT_TRUE(caller.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                 sippCaller::scenario(sippCaller::invite("alice") + c.steps), why))
            << why;
        ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen() != nullptr)) << caller.messages();
        if (c.answer)
        {
            QTest::mouseClick(incomingScreen()->anserBtn(), Qt::LeftButton);
            EXPECT_TRUE(inState(ZRCallState::WaitingEstablishedState));
        }
        if (c.closeWindow)
        {
            m_vc->alertCloseNoticeInTalking();
            ASSERT_NE(m_vc->closeQuestion(), nullptr);
            m_vc->closeQuestion()->confirmBtn()->click();
        }
        // A closed window shows no result: only the state says the call went.
        ASSERT_TRUE(QT_PUMP_UNTIL((c.closeWindow || m_finished > before) && inState(ZRCallState::IdleState)))
            << caller.messages();
        if (c.detail)
        {
            EXPECT_EQ(m_text.toStdString(), "Call Failed");
            EXPECT_EQ(m_detail.toStdString(), c.detail);
        }
        EXPECT_EQ(0, caller.wait_exit(40)) << caller.messages();
    }
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::IdleState)));
    sippPeer caller;
    std::string why;
    ASSERT_TRUE(caller.start(
        {target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
        sippCaller::scenario(sippCaller::invite("alice") + "  <recv response=\"200\" rrs=\"true\"/>\n" +
                             sippCaller::inDialog("ACK", "alice", 1) + "  <pause milliseconds=\"3000\"/>\n" +
                             sippCaller::inDialog("BYE", "alice", 2) + "  <recv response=\"200\"/>\n"),
        why))
        << why;
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen() != nullptr)) << caller.messages();
    QTest::mouseClick(incomingScreen()->anserBtn(), Qt::LeftButton);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::OnTalkingState))) << caller.messages();
    EXPECT_EQ(0, caller.wait_exit()) << caller.messages();
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(ZRCallState::IdleState)));
}
} // namespace

namespace
{
std::shared_ptr<IDataContact> savedContact(const char* name, const char* number)
{
    auto contact = std::make_shared<IDataContact>();
    contact->setM_strDisplayName(bridgeMakeText(name));
    auto numbers = std::make_shared<IPhoneNumList>();
    auto pair = std::make_shared<IPhoneNumPair>();
    pair->setM_eType(1);
    pair->setM_strNum(bridgeMakeText(number));
    numbers->push_back(pair);
    contact->setM_listNumber(numbers);
    return contact;
}

// A caller whose number (1007) and display name ("2001") are the numbers of
// two different saved contacts: the screens name the contact of the number.
// The program's own phone-book look-up is installed (the fixture's hooks
// start empty).
TEST_F(CallOutcome, TheCallersNumberNotItsDisplayNameFindsTheSavedContact)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    installPhoneBookLookup();
    ASSERT_TRUE(addContact(savedContact("Anna Lindqvist", "1007")));
    ASSERT_TRUE(addContact(savedContact("Display Name Owner", "2001")));
    std::string steps = sippCaller::invite("alice") + "  <recv response=\"200\" rrs=\"true\"/>\n" +
                        sippCaller::inDialog("ACK", "alice", 1) + "  <pause milliseconds=\"4000\"/>\n" +
                        sippCaller::inDialog("BYE", "alice", 2) + "  <recv response=\"200\"/>\n";
    const std::string sippFrom = "From: sipp <sip:sipp@";
    for (size_t at; (at = steps.find(sippFrom)) != std::string::npos;)
        steps.replace(at, sippFrom.size(), "From: \"2001\" <sip:1007@");
    sippPeer caller;
    std::string why;
    ASSERT_TRUE(caller.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             sippCaller::scenario(steps), why))
        << why;
    ZRIncomingCallView* incoming = nullptr;
    ASSERT_TRUE(QT_PUMP_UNTIL((incoming = dynamic_cast<ZRIncomingCallView*>(m_vc->coverView())) != nullptr))
        << caller.messages();
    EXPECT_EQ(incoming->name().toStdString(), "Anna Lindqvist");
    EXPECT_EQ(incoming->nameLabel()->text().toStdString(), "Anna Lindqvist");
    QTest::mouseClick(incoming->anserBtn(), Qt::LeftButton);
    ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->audioBg() != nullptr)) << caller.messages();
    EXPECT_EQ(m_vc->audioBg()->ipAddressView()->text().toStdString(), "Anna Lindqvist");
    EXPECT_EQ(0, caller.wait_exit()) << caller.messages();
    ASSERT_TRUE(QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)));
    while (auto list = searchContact(""))
        ASSERT_TRUE(deleteContact(list->front()));
}

// The account uses the typed public address (network.ini mode 1); an address
// learnt in an earlier run is still stored beside it.
class ManualPublicAddress : public CallOutcome
{
protected:
    QByteArray accountSettings() const override { return "nat.nat_traversal = 3\n"; }
    QByteArray networkSettings() const override
    {
        return "[static_nat]\nmode = 1\nManualNatAddr = 198.51.100.9\naddr = 198.51.100.9\n"
               "dynamic_addr = 203.0.113.77\n";
    }
    // The addresses our next call announces: "c=<media> contact=<Contact
    // host> via=<our Via's host>", from the INVITE sipp logged.
    std::string announced(sippPeer& farEnd)
    {
        const int before = m_finished;
        if (!QT_PUMP_UNTIL(m_vc->callStateManager()->isEqualState(ZRCallState::IdleState)))
            return "(not idle)";
        const size_t invites = count(farEnd.messages(), "INVITE sip:");
        dial(QStringLiteral("public"), Media::Voice);
        if (!QT_PUMP_UNTIL(m_finished > before))
            return "(no end)";
        // sipp writes its log in pieces: wait for the whole offer.
        std::string invite;
        auto wholeOffer = [&] {
            const std::string log = farEnd.messages();
            if (count(log, "INVITE sip:") <= invites)
                return false;
            invite = log.substr(log.rfind("INVITE sip:"));
            invite = invite.substr(0, invite.find("\n---"));
            return invite.find("\na=fmtp:101") != std::string::npos;
        };
        if (!QT_PUMP_UNTIL(wholeOffer()))
            return "(no offer)";
        // The host after `prefix` on the last line that has it, up to ':', ';' or the line end.
        auto host = [&invite](const std::string& prefix) {
            const size_t at = invite.rfind(prefix);
            if (at == std::string::npos)
                return std::string("(none)");
            const size_t from = at + prefix.size();
            return invite.substr(from, invite.find_first_of(":;>\r\n", from) - from);
        };
        // The bottom Via is ours (kamailio's is above it).
        return "c=" + host("\nc=IN IP4 ") + " contact=" + host("\nContact: <sip:alice@") +
               " via=" + host("\nVia: SIP/2.0/UDP ");
    }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Writes network.ini as the settings page does and waits until the
    // account has registered again with it (the SIP service reloads its
    // settings and registers anew on such a change).
    void setNat(const char* key, const char* value)
    {
        const size_t before = m_states.size();
        ASSERT_TRUE(zizSetRegistryString("network.ini", "static_nat", key, value));
        ASSERT_TRUE(QT_PUMP_UNTIL(registeredAgainSince(before)))
            << key << " = " << value << ", " << statesText();
    }
};

// The typed address changed after start-up is what the next call offers;
// switching the mode off and on again at run time follows.
TEST_F(ManualPublicAddress, TheTypedAddressChangedAfterStartUpIsWhatCallsOffer)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    sippPeer farEnd;
    std::string why;
    ASSERT_TRUE(farEnd.start({target(), "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             refusing("488 Not Acceptable Here"), why, 40))
        << why;
    ASSERT_NO_FATAL_FAILURE(registerAt("public", farEnd));
    const std::string typed = "c=198.51.100.20 contact=198.51.100.20 via=198.51.100.20";
    EXPECT_EQ(announced(farEnd), "c=198.51.100.9 contact=198.51.100.9 via=198.51.100.9");
    // Typed on the settings page while the program runs.
    ASSERT_NO_FATAL_FAILURE(setNat("ManualNatAddr", "198.51.100.20"));
    EXPECT_EQ(announced(farEnd), typed);
    // No public address: neither the typed nor the learnt one is announced.
    ASSERT_NO_FATAL_FAILURE(setNat("mode", "0"));
    const std::string own = announced(farEnd);
    EXPECT_EQ(own.find("198.51.100."), std::string::npos) << own;
    EXPECT_EQ(own.find("203.0.113.77"), std::string::npos) << own;
    EXPECT_EQ(own.find("(no"), std::string::npos) << own;
    // Typed again.
    ASSERT_NO_FATAL_FAILURE(setNat("mode", "1"));
    EXPECT_EQ(announced(farEnd), typed);
}
} // namespace
