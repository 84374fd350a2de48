#pragma once
// Real SIP peers for tests of the running program: kamailio as registrar and
// proxy with a table of users, baresip driven through its control socket,
// and the small helpers they need (a non-loopback address of this machine,
// free ports, files, a tone as a WAV file, a process stopped at the end).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkInterface>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <vector>

#include "loopback_socket.h"
#include "process_group.h"

namespace sipPeers
{
// An IPv4 address of this machine that is not loopback (the program's SIP
// stack refuses a registrar on a loopback address), or empty.
inline QString hostAddress()
{
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
    }
    return QString();
}

// The first of `count` consecutive ports that a peer or the program can
// listen on (UDP and TCP, any address), from below the kernel's ephemeral
// range: a port from that range can go to another test's outgoing connection
// before the listener binds it. 0 when none was found.
inline int freeListenPort(int count = 1)
{
    return testSupport::freeListenPorts(count);
}

// True once the running program's first account is registered with its
// settled configuration, read from the program's log and its configuration
// folder. On a first start the video service stores the camera's capability
// in account.ini, and every change of that file asks the SIP lines to reload:
// a registered line whose account is unchanged keeps its registration (and
// says so), a changed one registers again. So what counts is the state of
// line 0 after its last reload request, once the capability is on disk.
inline bool registeredWithSettledConfiguration(const QByteArray& log, const QString& configFolder)
{
    QFile accounts(configFolder + "/account.ini");
    if (!accounts.open(QIODevice::ReadOnly) || !accounts.readAll().contains("media.capset"))
        return false;
    // The reloads of the other lines (1 and the cloud account's) follow line
    // 0's: the last of line 0 is what counts.
    qsizetype lastLineZero = -1;
    for (qsizetype at = log.indexOf(",type:2,flag:0\n"); at >= 0; at = log.indexOf(",type:2,flag:0\n", at + 1))
        lastLineZero = at;
    if (lastLineZero < 0)
        return false;
    // Account 0's state as its last state line before that request says.
    bool registered = false;
    for (const QByteArray& line : log.left(lastLineZero).split('\n'))
        if (line.contains("SIP state of account 0 ("))
            registered = line.contains("=> (Registered)");
    for (const QByteArray& line : log.mid(lastLineZero).split('\n'))
    {
        if (line.contains("SIP state of account 0 ("))
        {
            if (line.contains("=> (Registered)"))
                return true;
            registered = false;
        }
        else if (line.contains("[000] media formats changed: the registration is kept") ||
                 line.contains("[000] settings unchanged: the registration is kept"))
            return registered;
    }
    return false;
}

inline bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Mono 16-bit PCM samples at `rate` as WAV.
inline QByteArray pcmWav(const std::vector<int16_t>& samples, quint32 rate = 8000)
{
    const QByteArray pcm(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
    QByteArray wav("RIFF");
    auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + quint32(pcm.size()));
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    wav += "data";
    u32(quint32(pcm.size()));
    wav += pcm;
    return wav;
}

// Mono 16-bit PCM at 8 kHz of a sine at freq for the given seconds, as WAV.
inline QByteArray toneWav(double freq, int seconds)
{
    std::vector<int16_t> pcm(size_t(8000 * seconds));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = qint16(8000 * std::sin(2 * M_PI * freq * double(i) / 8000.0));
    return pcmWav(pcm);
}

// The samples of a 16-bit PCM WAV file after its header (empty when short).
inline std::vector<int16_t> wavSamples(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const int data = all.indexOf("data");
    if (data < 0 || all.size() < data + 8)
        return {};
    std::vector<int16_t> out(size_t(all.size() - data - 8) / 2);
    if (!out.empty())
        memcpy(out.data(), all.constData() + data + 8, out.size() * 2);
    return out;
}

// baresip's control socket: commands out, events in (netstrings of JSON).
class BaresipControl
{
public:
    // One attempt (baresip may not listen yet); the caller retries.
    bool connectTo(int port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        m_socket.abort();
        m_socket.connectToHost(host, quint16(port));
        return m_socket.waitForConnected(500);
    }
    void send(const QString& command, const QString& params)
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"command", command}, {"params", params}, {"token", "t"}}).toJson(QJsonDocument::Compact);
        m_socket.write(QByteArray::number(body.size()) + ':' + body + ',');
        m_socket.flush();
    }
    // Count of events of that type so far.
    int count(const QString& type)
    {
        read();
        int n = 0;
        for (const QJsonObject& e : m_events)
            n += e.value("type").toString() == type;
        return n;
    }
    // The parameters of the events of that type so far, in order (a DTMF
    // event's digit, a closed call's reason).
    QStringList params(const QString& type)
    {
        read();
        QStringList out;
        for (const QJsonObject& e : m_events)
            if (e.value("type").toString() == type)
                out << e.value("param").toString();
        return out;
    }

private:
    void read()
    {
        m_buffer += m_socket.readAll();
        for (;;)
        {
            const int colon = m_buffer.indexOf(':');
            if (colon < 0)
                return;
            const int n = m_buffer.left(colon).toInt();
            if (m_buffer.size() < colon + 1 + n + 1)
                return;
            const QJsonObject o = QJsonDocument::fromJson(m_buffer.mid(colon + 1, n)).object();
            if (o.value("event").toBool())
                m_events.push_back(o);
            m_buffer.remove(0, colon + 1 + n + 1);
        }
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
    std::vector<QJsonObject> m_events;
};

// A peer process stopped (SIGTERM, then SIGKILL) at the end, with every
// process it started: it leads a process group of its own, so that workers
// it forked (kamailio's receivers and timers) go with it even when it had
// to be killed or ended without them.
class Process
{
public:
    Process()
    {
        p.setChildProcessModifier([] { setpgid(0, 0); });
    }
    ~Process() { stop(); }
    QProcess p;
    void stop()
    {
        if (p.state() == QProcess::NotRunning)
            return;
        const auto group = static_cast<pid_t>(p.processId());
        ::kill(group, SIGTERM);
        if (!p.waitForFinished(20000))
        {
            ::kill(-group, SIGKILL);
            p.waitForFinished(5000);
        }
        testSupport::endProcessGroup(group);
    }
};

// kamailio on host:port: digest registration of the users (name, password)
// in realm "loopback.test", then proxying by the location table. No GRUUs:
// the proxy does not resolve them in requests within a dialog, so a peer
// that took one as its contact (linphone does) would never get its ACK. With trace,
// every request and reply it forwards is logged whole between the lines
// "SIPMSG>>" and "<<SIPMSG", so that a test reads the SDP both ends sent.
// With a TLS folder (holding server.pem and server.key) it also serves TLS on
// port + 1, as its tls module's stock configuration does: a client's
// requests come back over the connection its registration opened.
inline QByteArray kamailioConfig(const QString& host, int port, const QList<QPair<QString, QString>>& users,
                                 bool trace = false, const QString& tlsFolder = QString())
{
    QString tls, tlsRoute;
    if (!tlsFolder.isEmpty())
    {
        writeFile(tlsFolder + "/tls.cfg",
                  QStringLiteral("[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 "require_certificate = no\nprivate_key = %1/server.key\n"
                                 "certificate = %1/server.pem\n")
                      .arg(tlsFolder)
                      .toUtf8());
        tls = QStringLiteral("enable_tls=yes\nlisten=tls:%1:%2\nalias=\"%1:%2\"\nloadmodule \"tls.so\"\n"
                             "modparam(\"tls\", \"config\", \"%3/tls.cfg\")\nonsend_route_reply=yes\n")
                  .arg(host)
                  .arg(port + 1)
                  .arg(tlsFolder);
        // Each message forwarded, with its way out (1 UDP, 3 TLS) and the way
        // its cause came in; and each request as it came.
        tlsRoute = QStringLiteral("onsend_route {\n    xlog(\"L_ERR\", \"SIPFLOW $rm $rs to "
                                  "$snd(proto):$snd(ip):$snd(port) after $pr:$si:$sp\\n\");\n}\n");
    }
    QString table;
    for (const auto& [name, password] : users)
        table += QStringLiteral("    $sht(users=>%1) = \"%2\";\n").arg(name, password);
    return QString::fromUtf8(R"KAM(#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
auto_aliases=no
listen=udp:%1:%2
alias="%1:%2"
%6loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "sanity.so"
loadmodule "htable.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "xlog.so"
modparam("usrloc", "db_mode", 0)
modparam("registrar", "gruu_enabled", 0)
modparam("htable", "htable", "users=>size=4;")
modparam("auth", "nonce_count", 0)
event_route[htable:mod-init] {
%3}
%4request_route {
    %5%8if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (!sanity_check()) { exit; }
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
    if (is_method("REGISTER")) {
        $var(pw) = $sht(users=>$au);
        if ($var(pw) == $null || !pv_www_authenticate("loopback.test", "$var(pw)", "0")) {
            www_challenge("loopback.test", "0");
            exit;
        }
        consume_credentials();
        if (!save("location")) { sl_reply_error(); }
        exit;
    }
    record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
%7)KAM")
        .arg(host)
        .arg(port)
        .arg(table)
        .arg(trace ? QStringLiteral(
                         "onreply_route {\n    xlog(\"L_ERR\", \"SIPMSG>>\\n$mb\\n<<SIPMSG\\n\");\n}\n")
                   : QString())
        .arg(trace ? QStringLiteral("xlog(\"L_ERR\", \"SIPMSG>>\\n$mb\\n<<SIPMSG\\n\");\n    ") : QString())
        .arg(tls, tlsRoute,
             tlsFolder.isEmpty()
                 ? QString()
                 : QStringLiteral("xlog(\"L_ERR\", \"SIPFLOW came $rm from $pr:$si:$sp\\n\");\n    "))
        .toUtf8();
}

// The socket of a kamailio started in folder that kamcmd speaks to
// ("kamcmd -s unix:<it> ul.dump").
inline QString kamailioControl(const QString& folder)
{
    return folder + "/run/ctl";
}

// The bindings kamailio holds for `user`, as its usrloc lists them (kamcmd
// over the control socket); -1 when it cannot be asked. `listing` gets one
// line a binding: its Contact, and " received <uri>" when the registrar keeps
// the address the REGISTER came from.
inline int kamailioBindings(const QString& folder, const QString& user, QString* listing = nullptr)
{
    QProcess kamcmd;
    kamcmd.setProcessChannelMode(QProcess::MergedChannels);
    kamcmd.start("kamcmd", {"-s", "unix:" + kamailioControl(folder), "ul.dump"});
    if (!kamcmd.waitForFinished(10000) || kamcmd.exitStatus() != QProcess::NormalExit ||
        kamcmd.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(kamcmd.readAll());
    int n = 0;
    QStringList addresses;
    bool ours = false;
    for (const QString& line : out.split('\n'))
    {
        const QString t = line.trimmed();
        if (t.startsWith("AoR:"))
            ours = t.mid(4).trimmed() == user;
        else if (ours && t.startsWith("Address:"))
        {
            ++n;
            addresses << t.mid(8).trimmed();
        }
        else if (ours && t.startsWith("Received:") && !addresses.isEmpty() &&
                 t.mid(9).trimmed() != "[not set]")
            addresses.back() += " received " + t.mid(9).trimmed();
    }
    if (listing)
        *listing = addresses.join('\n');
    return n;
}

// Starts kamailio with that configuration in folder; true once its port is
// taken (the caller waits with its own deadline through ready()). Its
// control socket is kamailioControl(folder). `behindNat`: it keeps each
// binding at the address and port its REGISTER came from (as a registrar
// before NATs does), and answers STUN binding requests on its SIP port.
inline bool startKamailio(Process& kam, const QString& folder, const QString& host, int port,
                          const QList<QPair<QString, QString>>& users, bool trace = false,
                          const QString& tlsFolder = QString(), bool behindNat = false)
{
    QByteArray config = kamailioConfig(host, port, users, trace, tlsFolder);
    QByteArray modules = "loadmodule \"xlog.so\"\n";
    // A socket path longer than sockaddr_un holds would stop kamailio: then there is none.
    if (kamailioControl(folder).toLocal8Bit().size() < 100)
        modules += QStringLiteral("loadmodule \"ctl.so\"\nmodparam(\"ctl\", \"binrpc\", \"unix:%1\")\n")
                       .arg(kamailioControl(folder))
                       .toUtf8();
    if (behindNat)
    {
        modules += "loadmodule \"nathelper.so\"\nloadmodule \"stun.so\"\n"
                   "modparam(\"nathelper\", \"received_avp\", \"$avp(RECEIVED)\")\n"
                   "modparam(\"registrar\", \"received_avp\", \"$avp(RECEIVED)\")\n";
        config.replace(
            "    if (is_method(\"REGISTER\")) {\n",
            "    force_rport();\n    if (is_method(\"REGISTER\")) {\n        fix_nated_register();\n");
    }
    config.replace("loadmodule \"xlog.so\"\n", modules);
    if (!writeFile(folder + "/kamailio.cfg", config))
        return false;
    QDir().mkpath(folder + "/run");
    kam.p.setProcessChannelMode(QProcess::MergedChannels);
    kam.p.start("kamailio", {"-f", folder + "/kamailio.cfg", "-DD", "-E", "-P", folder + "/run/kamailio.pid", "-Y",
                             folder + "/run", "-m", "32", "-M", "4"});
    return kam.p.waitForStarted(10000);
}
} // namespace sipPeers
