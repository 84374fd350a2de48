#pragma once
// A private X screen for tests of the real program: Xvfb on a display it
// picks itself, the openbox window manager, and helpers to start a program
// on it, find its window and take a picture. Everything lives in a private
// temporary folder and stops with the session.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "qt_pump.h"

class HeadlessSession
{
public:
    bool start()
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
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(10000))
            return false;
        QByteArray out;
        if (!QT_PUMP_UNTIL((out += m_xvfb.readAllStandardOutput()).contains('\n') ||
                           m_xvfb.state() != QProcess::Running))
            return false;
        m_display = ":" + QString::fromLatin1(out.trimmed());
        m_openbox.setProcessEnvironment(environment());
        m_openbox.setStandardOutputFile(QProcess::nullDevice());
        m_openbox.setStandardErrorFile(QProcess::nullDevice());
        m_openbox.start("openbox", {});
        return m_xvfb.state() == QProcess::Running && m_openbox.waitForStarted(10000);
    }
    // A session bus of its own with the accessibility bus on it: programs
    // started with environment() then show their accessible tree over AT-SPI.
    bool startAccessibility()
    {
        m_dbus.setProcessEnvironment(environment());
        m_dbus.setStandardErrorFile(QProcess::nullDevice());
        m_dbus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                     "--address=unix:path=" + m_dir.filePath("run/bus")});
        if (!m_dbus.waitForStarted(10000))
            return false;
        QByteArray out;
        if (!QT_PUMP_UNTIL((out += m_dbus.readAllStandardOutput()).contains('\n') ||
                           m_dbus.state() != QProcess::Running))
            return false;
        m_busAddress = QString::fromLatin1(out.trimmed());
        m_atspi.setProcessEnvironment(environment());
        m_atspi.setStandardOutputFile(QProcess::nullDevice());
        m_atspi.setStandardErrorFile(QProcess::nullDevice());
        m_atspi.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        return m_dbus.state() == QProcess::Running && m_atspi.waitForStarted(10000);
    }
    ~HeadlessSession()
    {
        // The accessibility bus launcher ends its bus when the session bus goes.
        for (QProcess* p : {&m_atspi, &m_dbus, &m_openbox, &m_xvfb})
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
        env.insert("LSAN_OPTIONS", "suppressions=" + m_dir.filePath("lsan.supp"));
        if (!m_busAddress.isEmpty())
        {
            env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            env.insert("QT_ACCESSIBILITY", "1");
        }
        return env;
    }
    // Runs a helper on the display to its end; its standard output.
    QString run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(20000))
            return QString();
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    // The id of a visible window of that class, or empty.
    QString findWindow(const QString& windowClass) const
    {
        return run("xdotool", {"search", "--onlyvisible", "--class", windowClass}).section('\n', 0, 0);
    }
    QImage grabWindow(const QString& id, const QString& file) const
    {
        run("import", {"-window", id, file});
        return QImage(file);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    const QString& display() const { return m_display; }

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcess m_openbox;
    QProcess m_dbus;
    QProcess m_atspi;
    QString m_display;
    QString m_busAddress;
};
