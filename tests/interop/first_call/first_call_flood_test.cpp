// A flood of INVITEs forged as the registrar (its address and the port it
// sends from, as a looping proxy or anyone on the path can send them): the
// program refuses them where that costs least, its log grows by far less than
// a line per INVITE, and an honest call through the registrar 5 s after the
// flood rings. The call log keeps nothing of the flood.
//
// To measure other floods by hand: FLOOD_INVITES (default 15000), FLOOD_RATE
// (INVITEs a second, default 490) and FLOOD_CALL_AFTER_MS (how long after
// the flood the honest call is placed, default 5000).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <map>
#include <thread>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
// UDP datagrams from any address and port: raw IPv4 with our own headers.
class ForgingSender
{
public:
    ForgingSender() : m_fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}
    ~ForgingSender()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool send(const char* from, int fromPort, const char* to, int toPort, const QByteArray& payload) const
    {
        QByteArray packet(int(sizeof(iphdr) + sizeof(udphdr)), '\0');
        packet += payload;
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(uint16_t(packet.size())); // the kernel fills the checksum and id
        inet_pton(AF_INET, from, &ip->saddr);
        inet_pton(AF_INET, to, &ip->daddr);
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        udp->source = htons(uint16_t(fromPort));
        udp->dest = htons(uint16_t(toPort));
        udp->len = htons(uint16_t(sizeof(udphdr) + size_t(payload.size())));
        udp->check = 0; // none, as IPv4 allows
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = ip->daddr;
        return sendto(m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&at),
                      sizeof at) == packet.size();
    }

private:
    int m_fd;
};

// Counts the datagrams that begin with a text and go from one port to
// another: a raw UDP socket gets a copy of every one the host receives.
class UdpWatch
{
public:
    UdpWatch() : m_fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP))
    {
        const int size = 16 << 20;
        if (m_fd >= 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    }
    ~UdpWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    long count(int fromPort, int toPort, const QByteArray& start)
    {
        char buf[65536];
        ssize_t n;
        while ((n = recv(m_fd, buf, sizeof buf, 0)) > 0)
        {
            const auto* ip = reinterpret_cast<const iphdr*>(buf);
            const size_t head = size_t(ip->ihl) * 4;
            if (size_t(n) < head + sizeof(udphdr))
                continue;
            const auto* udp = reinterpret_cast<const udphdr*>(buf + head);
            const QByteArray payload(buf + head + sizeof(udphdr), int(size_t(n) - head - sizeof(udphdr)));
            if (ntohs(udp->source) == fromPort && ntohs(udp->dest) == toPort && payload.startsWith(start))
                ++m_count;
        }
        return m_count;
    }

private:
    int m_fd;
    long m_count = 0;
};

// CPU time (clock ticks) of each thread of a process, by thread id, with its name.
std::map<int, std::pair<QString, long long>> threadTimes(qint64 pid)
{
    std::map<int, std::pair<QString, long long>> out;
    for (QDirIterator it(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
         it.hasNext();)
    {
        const QString task = it.next();
        QFile f(task + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (close < 0 || fields.size() < 13)
            continue;
        // After the name: state is field 3, utime 14 and stime 15 of the whole line.
        out[QFileInfo(task).fileName().toInt()] = {
            QString::fromUtf8(stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1)),
            fields[11].toLongLong() + fields[12].toLongLong()};
    }
    return out;
}

long long residentKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class Flood : public Session
{
protected:
    // The INVITEs of the flood, all of one length, as the registrar sends a call on.
    QByteArray forgedInvite(int n) const
    {
        const QString id = QStringLiteral("%1").arg(n, 6, 10, QChar('0'));
        const QString sdp = "v=0\r\no=- 1 1 IN IP4 10.77.0.1\r\ns=-\r\nc=IN IP4 10.77.0.1\r\nt=0 0\r\n"
                            "m=audio 41000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        return QStringLiteral("INVITE sip:%1@%2:%3 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP %2:%4;branch=z9hG4bKflood%5\r\n"
                              "Max-Forwards: 70\r\n"
                              "From: \"Flood Caller\" <sip:1000@%2:%4>;tag=flood%5\r\n"
                              "To: <sip:%1@%2:%4>\r\n"
                              "Call-ID: flood-%5\r\n"
                              "CSeq: 1 INVITE\r\n"
                              "Contact: <sip:1000@%2:%4>\r\n"
                              "Content-Type: application/sdp\r\n"
                              "Content-Length: %6\r\n\r\n")
                   .arg(kUser, host())
                   .arg(kProgramPort)
                   .arg(kRegistrarPort)
                   .arg(id)
                   .arg(sdp.size())
                   .toUtf8() +
               sdp.toUtf8();
    }
    // The call log as stored, once it names `caller` (or empty at the deadline).
    QByteArray callLog()
    {
        const QString data = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient";
        QByteArray stored;
        for (QDirIterator it(data, {"calllog-list.xml"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
        {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                stored += f.readAll();
        }
        return stored;
    }
};
} // namespace

TEST_F(Flood, OfForgedInvitesLeavesNoTailAnHonestCallRingsFiveSecondsAfter)
{
    const auto setting = [](const char* name, int preset) {
        const int value = qEnvironmentVariableIntValue(name);
        return value > 0 ? value : preset;
    };
    // Half a minute at a pace the program's socket takes without loss: a
    // call manager that gets the flood's calls falls behind by seconds.
    const int kInvites = setting("FLOOD_INVITES", 15000);
    const int kPerSecond = std::max(100, setting("FLOOD_RATE", 490));
    const int callAfterMs = setting("FLOOD_CALL_AFTER_MS", 5000);
    ForgingSender forger;
    UdpWatch watch;
    ASSERT_TRUE(forger.ok() && watch.ok()) << "raw sockets need root";
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());

    const qint64 pid = m_app.p.processId();
    const long long rssBefore = residentKb(pid);
    const auto timesBefore = threadTimes(pid);
    const qsizetype linesBefore = programLog().count('\n');
    QElapsedTimer flood;
    flood.start();
    std::atomic<int> sent{0};
    std::atomic<bool> done{false}, stop{false};
    const QString hostText = host();
    std::thread sender([&] {
        const QByteArray from = hostText.toLatin1();
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kInvites && !stop.load(); ++n)
        {
            // Paced in steps of 10 ms so that the program's socket, not the
            // sender, decides what is lost.
            if (n % (kPerSecond / 100) == 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000LL / kPerSecond));
            if (forger.send(from.constData(), kRegistrarPort, from.constData(), kProgramPort,
                            forgedInvite(n)))
                ++sent;
        }
        done = true;
    });
    // The sender's pace sets when it is done; the deadline leaves it a margin.
    const qint64 deadlineMs = kInvites * 1500LL / kPerSecond + 10000;
    while (!done.load() && flood.elapsed() < deadlineMs)
    {
        qtPumpStep();
        watch.count(kProgramPort, kRegistrarPort, "SIP/2.0 486"); // read before its buffer fills
    }
    stop = true;
    sender.join();
    ASSERT_TRUE(done.load()) << "the sender took more than " << deadlineMs << " ms";
    const double floodSeconds = flood.elapsed() / 1000.0;
    ASSERT_EQ(sent.load(), kInvites);
    const auto timesAfter = threadTimes(pid);
    const qsizetype linesAfter = programLog().count('\n');
    const long answered = watch.count(kProgramPort, kRegistrarPort, "SIP/2.0 486");

    // The busiest threads of the program during the flood, as a share of a core.
    const double ticks = double(sysconf(_SC_CLK_TCK)) * floodSeconds;
    for (const auto& [tid, named] : timesAfter)
    {
        const auto before = timesBefore.find(tid);
        const double share =
            (named.second - (before == timesBefore.end() ? 0 : before->second.second)) / ticks;
        if (share >= 0.05)
            fprintf(stderr, "during the flood: thread %d \"%s\" used %.0f %% of a core\n", tid,
                    qPrintable(named.first), 100 * share);
    }
    fprintf(stderr,
            "the flood: %d INVITEs in %.1f s; the program's log grew by %lld lines (%.2f an INVITE); 486 "
            "datagrams to the registrar so far %ld; resident memory %lld kB before, %lld kB after\n",
            kInvites, floodSeconds, static_cast<long long>(linesAfter - linesBefore),
            double(linesAfter - linesBefore) / kInvites, answered, rssBefore, residentKb(pid));

    // The honest call, placed through the registrar a while after the flood.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < callAfterMs && running())
    {
        qtPumpStep();
        watch.count(kProgramPort, kRegistrarPort, "SIP/2.0 486");
    }
    const qsizetype linesAtCall = programLog().count('\n');
    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    QRect answer;
    const bool rang =
        QT_PUMP_UNTIL((answer = find("Answer")).isValid() || m_bsCtrl.count("CALL_CLOSED") > 0 || !running());
    fprintf(stderr, "the honest call %d ms after the flood: %s; %ld 486 datagrams to the registrar in all\n",
            callAfterMs,
            answer.isValid() ? "rings" : qPrintable("closed: " + m_bsCtrl.params("CALL_CLOSED").join(", ")),
            watch.count(kProgramPort, kRegistrarPort, "SIP/2.0 486"));
    ASSERT_TRUE(rang);
    ASSERT_TRUE(answer.isValid()) << "the honest call did not ring: "
                                  << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    shot("honest-call-rings");
    EXPECT_FALSE(find("Flood Caller", "label").isValid()) << "a call of the flood is shown";
    // Far below the dozens of lines a refused INVITE (and each repeat of its
    // answer) used to leave, from the flood's start until the honest call.
    EXPECT_LT(double(linesAtCall - linesBefore) / kInvites, 2.0)
        << linesAtCall - linesBefore << " lines for " << kInvites << " INVITEs";

    clickAt(answer.center());
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                              !running()));
    m_bsCtrl.send("hangup", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
    // The honest call is in the call log; nothing of the flood is.
    QByteArray stored;
    EXPECT_TRUE(QT_PUMP_UNTIL((stored = callLog()).contains(kBaresipUser) || !running()))
        << stored.left(2000).toStdString();
    EXPECT_FALSE(stored.contains("Flood Caller")) << stored.left(2000).toStdString();
    EXPECT_FALSE(stored.contains("sip:1000@")) << stored.left(2000).toStdString();
}
