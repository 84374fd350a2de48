#pragma once
// A private X screen for tests of the real program: Xvfb on a display it
// picks itself, the openbox window manager, and helpers to start a program
// on it, find its window and take a picture. Everything lives in a private
// temporary folder and stops with the session.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <map>
#include <memory>

#include "atspi_queries.h"
#include "process_group.h"
#include "loopback_socket.h"
#include "qt_pump.h"

class HeadlessSession
{
public:
    // screen: the X screen's size, "WIDTHxHEIGHT".
    bool start(const QString& screen = QStringLiteral("1280x800"))
    {
        if (!m_dir.isValid())
            return false;
        QDir().mkpath(m_dir.filePath("run"));
        // The system's D-Bus library keeps a buffer to the end of the process
        // when Qt's X11 platform uses it; not a leak of ours.
        QFile suppressions(m_dir.filePath("lsan.supp"));
        if (!suppressions.open(QIODevice::WriteOnly) || suppressions.write("leak:libdbus-1.so\n") < 0)
            return false;
        suppressions.close();
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_xvfb.setStandardErrorFile(QProcess::nullDevice());
        // Servers started at the same moment by tests side by side can pick
        // the same free display; the one that loses exits at once. It is
        // started again, a few times, after a short pause of its own.
        for (int attempt = 0;; ++attempt)
        {
            m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp"});
            if (!m_xvfb.waitForStarted(10000))
                return false;
            QByteArray out;
            if (!QT_PUMP_UNTIL((out += m_xvfb.readAllStandardOutput()).contains('\n') ||
                               m_xvfb.state() != QProcess::Running))
                return false;
            // Still serving a moment after it named its display.
            QElapsedTimer settle;
            settle.start();
            while (m_xvfb.state() == QProcess::Running && settle.elapsed() < 300)
            {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                ::testSupport::pollPause();
            }
            if (m_xvfb.state() == QProcess::Running && out.contains('\n'))
            {
                m_display = ":" + QString::fromLatin1(out.trimmed());
                break;
            }
            m_xvfb.waitForFinished(2000);
            if (attempt == 4)
                return false;
            QThread::msleep(100 + 100 * static_cast<unsigned long>(QRandomGenerator::global()->bounded(10)));
        }
        m_openbox.setProcessEnvironment(environment());
        m_openbox.setStandardOutputFile(QProcess::nullDevice());
        m_openbox.setStandardErrorFile(m_dir.filePath("openbox.log"));
        m_openbox.start("openbox", {});
        return m_xvfb.state() == QProcess::Running && m_openbox.waitForStarted(10000);
    }
    // A private session bus and the accessibility bus on it: the programs
    // started afterwards with environment() publish their controls over
    // AT-SPI, where a test finds them by name as a screen reader does. The
    // launcher starts the accessibility bus and registry as its children: each
    // runs in a process group of its own that ends with the session.
    bool startAccessibility()
    {
        for (QProcess* p : {&m_bus, &m_atspi})
            p->setChildProcessModifier([] { setpgid(0, 0); });
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                    "--address=unix:path=" + m_dir.filePath("run/bus")});
        if (!m_bus.waitForStarted(10000))
            return false;
        QByteArray address;
        if (!QT_PUMP_UNTIL((address += m_bus.readAllStandardOutput()).contains('\n') ||
                           m_bus.state() != QProcess::Running))
            return false;
        m_busAddress = QString::fromLatin1(address.trimmed());
        m_atspi.setProcessEnvironment(environment());
        m_atspi.setStandardOutputFile(QProcess::nullDevice());
        m_atspi.setStandardErrorFile(QProcess::nullDevice());
        m_atspi.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        return !m_busAddress.isEmpty() && m_atspi.waitForStarted(10000);
    }
    ~HeadlessSession()
    {
        m_queries.clear();
        for (QProcess* p : {&m_atspi, &m_bus})
            if (p->state() != QProcess::NotRunning)
            {
                testSupport::endProcessGroup(static_cast<pid_t>(p->processId()));
                p->waitForFinished(5000);
            }
        for (QProcess* p : {&m_openbox, &m_xvfb})
            if (p->state() != QProcess::NotRunning)
            {
                p->terminate();
                p->waitForFinished(10000);
            }
    }
    // The display, a private runtime folder and private XDG folders.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("home/config"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("home/data"));
        env.insert("XDG_CACHE_HOME", m_dir.filePath("home/cache"));
        env.remove("QT_QPA_PLATFORM");
        env.remove("APP_ROOT");
        // No sound server but the one a test starts and names itself: a
        // program under test never reaches (nor sets the volume of) the
        // machine's own.
        env.insert("PULSE_SERVER", "unix:" + m_dir.filePath("run/no-sound-server"));
        env.insert("LSAN_OPTIONS", "suppressions=" + m_dir.filePath("lsan.supp"));
        // The programs' diagnostic output on their terminal too, where the
        // tests read it.
        env.insert("CONFCLIENT_VERBOSE", "1");
        if (!m_busAddress.isEmpty())
        {
            env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            env.insert("QT_ACCESSIBILITY", "1");
        }
        return env;
    }
    // Runs a helper on the display to its end (at most timeoutMs); its
    // standard output.
    QString run(const QString& program, const QStringList& args, int timeoutMs = 20000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs))
        {
            p.kill();
            p.waitForFinished(1000);
            return QString();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    // A query of the accessible tree by an AT-SPI script that answers over
    // its standard input (atspi_queries.h): one process of each script
    // answers the whole session's queries, started on the first.
    AtspiQueries::Answer atspiQuery(const QString& script, const QStringList& args,
                                    int timeoutMs = 20000) const
    {
        std::unique_ptr<AtspiQueries>& queries = m_queries[script];
        if (!queries)
            queries = std::make_unique<AtspiQueries>(script);
        return queries->ask(environment(), args, timeoutMs);
    }
    // The queries of that script so far, null before the first.
    const AtspiQueries* atspiQueries(const QString& script) const
    {
        const auto it = m_queries.find(script);
        return it == m_queries.end() ? nullptr : it->second.get();
    }
    // The visible windows of that class.
    QStringList visibleWindows(const QString& windowClass) const
    {
        return run("xdotool", {"search", "--onlyvisible", "--class", windowClass})
            .split('\n', Qt::SkipEmptyParts);
    }
    // A window's place and size as the X server has them (empty when it is gone).
    QRect windowFrame(const QString& id) const
    {
        QRect r;
        for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n'))
        {
            const QString key = line.section('=', 0, 0), value = line.section('=', 1);
            if (key == "X")
                r.moveLeft(value.toInt());
            else if (key == "Y")
                r.moveTop(value.toInt());
            else if (key == "WIDTH")
                r.setWidth(value.toInt());
            else if (key == "HEIGHT")
                r.setHeight(value.toInt());
        }
        return r;
    }
    // The id of the largest visible window of that class, or empty: a
    // program's main window, never one of its tips or notices, which are
    // windows of their own and may come first in the list.
    QString findWindow(const QString& windowClass) const
    {
        QString found;
        int largest = 0;
        for (const QString& id : visibleWindows(windowClass))
        {
            const QRect r = windowFrame(id);
            if (r.width() * r.height() > largest)
            {
                largest = r.width() * r.height();
                found = id;
            }
        }
        return found;
    }
    // A picture of the window, or a null one. One grab that hangs (seen on
    // two loaded cores) is ended after 5 s, so a wait that grabs again has
    // time for another try.
    QImage grabWindow(const QString& id, const QString& file) const
    {
        QFile::remove(file);
        QElapsedTimer took;
        took.start();
        run("import", {"-window", id, file}, 5000);
        if (took.elapsed() >= 5000)
            ++m_grabsEnded;
        return QImage(file);
    }
    // How many grabs were ended because they hung.
    int grabsEnded() const { return m_grabsEnded; }
    // For a failure's message: whether the window manager still runs, and
    // what it said.
    QString windowManagerState() const
    {
        QFile log(m_dir.filePath("openbox.log"));
        const QByteArray said = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
        return QStringLiteral("the window manager %1; its output: %2")
            .arg(m_openbox.state() == QProcess::Running
                     ? QStringLiteral("runs")
                     : QStringLiteral("ended (exit %1)").arg(m_openbox.exitCode()),
                 said.isEmpty() ? QStringLiteral("none") : QString::fromUtf8(said));
    }
    // Gives the program free SIP ports (and TLS above) in its default
    // settings, in place of the machine's usual 5060 and 5061, so that its
    // tests need no port another program may hold and run beside the others.
    // Call before the program starts; false when no port is free or the file
    // cannot be written.
    bool useFreeSipPorts()
    {
        const int port = testSupport::freeListenPorts(2);
        const QString config = m_dir.filePath("home/data/confclient/config");
        if (port <= 0 || !QDir().mkpath(config))
            return false;
        QFile ini(config + "/default.ini");
        const QByteArray text =
            QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n").arg(port).arg(port + 1).toUtf8();
        return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) && ini.write(text) == text.size();
    }
    // The X server ends at once (killed), as at the end of a session; the
    // window manager goes with it.
    void endServer()
    {
        m_xvfb.kill();
        m_xvfb.waitForFinished(10000);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    const QString& display() const { return m_display; }

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcess m_openbox;
    QProcess m_bus;
    QProcess m_atspi;
    QString m_display;
    QString m_busAddress;
    mutable int m_grabsEnded = 0;
    mutable std::map<QString, std::unique_ptr<AtspiQueries>> m_queries;
};
