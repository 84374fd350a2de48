// The Debian package of this build (made by the build, CONFCLIENT_PACKAGE):
// its layout, and the program it installs starts; its Depends bring every
// shared object and Qt plug-in the running program has mapped; lintian finds
// no error in it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "headless_session.h"
#include "program_run.h"
#include "qt_pump.h"

namespace
{
using programRun::kSideBar;
using programRun::near;
using programRun::runProgram;

const QString kPackage = QStringLiteral(CONFCLIENT_PACKAGE);

// A command's standard output and its exit code (-1: it did not end in time).
struct Ran
{
    int code = -1;
    QString out;
};

// `tmpDir`, when given, is the command's TMPDIR (for what it leaves behind).
Ran runCommand(const QString& program, const QStringList& args, bool withErrors = false,
               int timeoutMs = 240000, const QString& tmpDir = {})
{
    QProcess p;
    if (!tmpDir.isEmpty())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmpDir);
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(withErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (!withErrors)
        p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    Ran ran;
    if (!p.waitForFinished(timeoutMs))
    {
        p.kill();
        p.waitForFinished(1000);
        return ran;
    }
    ran.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return ran;
}

// The package unpacked into a private root (installing it into the system
// needs root and changes the machine).
QString unpack(const HeadlessSession& session)
{
    const QString root = session.path("root");
    return runCommand("dpkg", {"-x", kPackage, root}).code == 0 ? root : QString();
}

// ---- dependency closure over the installed packages --------------------------

// The package names a Depends-like field lists: one entry per clause, each
// clause its alternatives in order ("a (>= 1) | b:any" -> {a, b}).
std::vector<std::vector<std::string>> clauses(const QString& field)
{
    std::vector<std::vector<std::string>> out;
    for (const QString& clause : field.split(',', Qt::SkipEmptyParts))
    {
        std::vector<std::string> alternatives;
        for (QString alternative : clause.split('|', Qt::SkipEmptyParts))
        {
            alternative = alternative.trimmed().section(QRegularExpression("[ (\\[<:]"), 0, 0);
            if (!alternative.isEmpty())
                alternatives.push_back(alternative.toStdString());
        }
        if (!alternatives.empty())
            out.push_back(alternatives);
    }
    return out;
}

// What dpkg knows of the installed packages: their dependencies and the
// virtual packages each provides.
struct InstalledPackages
{
    std::map<std::string, std::vector<std::vector<std::string>>> depends;
    std::map<std::string, std::vector<std::string>> providers;

    static InstalledPackages read()
    {
        InstalledPackages db;
        const Ran ran = runCommand(
            "dpkg-query",
            {"-W", "-f=${db:Status-Abbrev}\\t${Package}\\t${Provides}\\t${Pre-Depends}, ${Depends}\\n"});
        for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts))
        {
            const QStringList f = line.split('\t');
            if (f.size() < 4 || !f[0].startsWith("ii"))
                continue;
            const std::string name = f[1].toStdString();
            db.depends[name] = clauses(f[3]);
            for (const auto& provided : clauses(f[2]))
                db.providers[provided.front()].push_back(name);
        }
        return db;
    }

    // The installed package that satisfies a clause as apt would pick it: the
    // first alternative installed, itself or through a package providing it.
    std::vector<std::string> satisfying(const std::vector<std::string>& alternatives) const
    {
        for (const std::string& name : alternatives)
        {
            if (depends.count(name))
                return {name};
            if (auto p = providers.find(name); p != providers.end())
                return p->second;
        }
        return {};
    }

    // Every installed package the given Depends field brings, directly or
    // through their own dependencies.
    std::set<std::string> closure(const QString& field) const
    {
        std::set<std::string> seen;
        std::vector<std::string> todo;
        auto add = [&](const std::vector<std::vector<std::string>>& cs) {
            for (const auto& c : cs)
                for (const std::string& name : satisfying(c))
                    if (seen.insert(name).second)
                        todo.push_back(name);
        };
        add(clauses(field));
        while (!todo.empty())
        {
            const std::string name = todo.back();
            todo.pop_back();
            if (auto d = depends.find(name); d != depends.end())
                add(d->second);
        }
        return seen;
    }
};

// The Debian package that installed each file (none: not in the map). dpkg
// knows a file by the path it unpacked, which on a merged /usr may be the
// /lib one, or the path a link leads to.
std::map<QString, std::string> owners(const QStringList& paths)
{
    std::map<QString, std::string> found;
    auto ask = [&](const QStringList& asked, const std::map<QString, QString>& askedFor) {
        for (const QString& line :
             runCommand("dpkg", QStringList{"-S"} + asked).out.split('\n', Qt::SkipEmptyParts))
        {
            const qsizetype at = line.indexOf(": /");
            if (at <= 0 || line.startsWith("diversion "))
                continue;
            const auto wanted = askedFor.find(line.mid(at + 2).trimmed());
            if (wanted != askedFor.end())
                found.emplace(wanted->second,
                              line.left(at).section(',', 0, 0).section(':', 0, 0).trimmed().toStdString());
        }
    };
    std::map<QString, QString> asIs;
    for (const QString& p : paths)
        asIs[p] = p;
    ask(paths, asIs);
    std::map<QString, QString> other;
    for (const QString& p : paths)
    {
        if (found.count(p))
            continue;
        const QString canonical = QFileInfo(p).canonicalFilePath();
        for (const QString& name : {p, canonical})
        {
            if (!name.isEmpty() && name != p)
                other[name] = p;
            if (name.startsWith("/usr/"))
                other[name.mid(4)] = p;
        }
    }
    QStringList again;
    for (const auto& [alias, p] : other)
        again << alias;
    if (!again.isEmpty())
        ask(again, other);
    return found;
}

// The shared objects a process has mapped (Qt's plug-ins among them).
QStringList mappedSharedObjects(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    const QRegularExpression sharedObject("\\.so(\\.[0-9.]+)?$");
    for (const QByteArray& line : maps.readAll().split('\n'))
    {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash)).trimmed();
        if (sharedObject.match(path).hasMatch() && !found.contains(path))
            found << path;
    }
    return found;
}
} // namespace

TEST(Package, DebianPackageInstallsItsLayoutAndStarts)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    ASSERT_TRUE(QFile::exists(kPackage)) << kPackage.toStdString();
    EXPECT_TRUE(session.run("dpkg-deb", {"-f", kPackage, "Package"}) == "confclient");
    EXPECT_FALSE(session.run("dpkg-deb", {"-f", kPackage, "Depends"}).isEmpty())
        << "dependencies found by shlibdeps";
    // The debug information went into its own package.
    EXPECT_EQ(QDir(QFileInfo(kPackage).path()).entryList({"confclient-dbgsym_*"}, QDir::Files).size(), 1);

    const QString root = unpack(session);
    ASSERT_FALSE(root.isEmpty());
    const QString libs = QStringLiteral("usr/" CONFCLIENT_PRIVATE_LIBDIR);
    for (const QString& file :
         {QStringLiteral("usr/bin/confclient"), QStringLiteral("usr/share/applications/confclient.desktop"),
          QStringLiteral("usr/share/icons/hicolor/scalable/apps/confclient.svg"),
          QStringLiteral("usr/share/icons/hicolor/48x48/apps/confclient.png"),
          QStringLiteral("usr/share/metainfo/invalid.confclient.confclient.metainfo.xml"),
          QStringLiteral("usr/share/man/man1/confclient.1.gz"),
          QStringLiteral("usr/share/doc/confclient/copyright"),
          QStringLiteral("usr/share/doc/confclient/changelog.gz"),
          QStringLiteral("usr/share/confclient/tarnvik/config/system.ini"),
          QStringLiteral("usr/share/confclient/tarnvik/config/account.ini"),
          QStringLiteral("usr/share/confclient/tarnvik/config/account_h323.ini"),
          QStringLiteral("usr/share/confclient/tarnvik/phone/resource/camera-not-exist.jpg"),
          libs + "/libsysbase.so"})
        EXPECT_TRUE(QFile::exists(root + "/" + file)) << file.toStdString();
    // Each file the man page's SEE ALSO names is one the package ships.
    const QString seeAlso =
        session.run("sh", {"-c", "gzip -dc \"$1\" | sed -n '/^\\.SH SEE ALSO/,/^\\.SH [^S]/p'", "sh",
                           root + "/usr/share/man/man1/confclient.1.gz"});
    const QRegularExpression named(QStringLiteral("/usr/\\S+"));
    EXPECT_TRUE(seeAlso.contains(named)) << seeAlso.toStdString();
    for (const QRegularExpressionMatch& path : named.globalMatch(seeAlso))
        EXPECT_TRUE(QFile::exists(root + path.captured())) << path.captured().toStdString();
    EXPECT_TRUE(session.run("readelf", {"-d", root + "/usr/bin/confclient"})
                    .contains("$ORIGIN/../" CONFCLIENT_PRIVATE_LIBDIR));
    // Stripped: the symbol table is in the -dbgsym package.
    EXPECT_FALSE(session.run("readelf", {"-S", root + "/usr/bin/confclient"}).contains(".symtab"));

    runProgram(session, root + "/usr/bin/confclient", session.path("package.png"));
    // A fresh user got the shipped account settings and the stand-in camera picture.
    const QString data = session.environment().value("XDG_DATA_HOME") + "/confclient";
    QFile account(data + "/config/account.ini");
    ASSERT_TRUE(account.open(QIODevice::ReadOnly)) << account.fileName().toStdString();
    const QByteArray settings = account.readAll();
    for (const char* codec : {"G722", "PCMU", "PCMA", "H264", "H263"})
        EXPECT_TRUE(settings.contains(QByteArray("payload_type = ") + codec)) << codec;
    EXPECT_TRUE(QFile::exists(data + "/phone/resource/camera-not-exist.jpg"));
}

// The program the package installs, once its window and the Settings page
// are drawn (the side bar's and the pages' icons are SVG pictures, drawn by
// Qt's plug-ins): every shared object it has mapped outside the package
// belongs to a Debian package that the package's Depends bring.
TEST(Package, DependsBringEverySharedObjectAndPluginTheProgramLoads)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    const QString root = unpack(session);
    ASSERT_FALSE(root.isEmpty()) << kPackage.toStdString();

    QProcess app;
    app.setProcessEnvironment(session.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(root + "/usr/bin/confclient", {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString id;
    QRect frame;
    ASSERT_TRUE(
        QT_PUMP_UNTIL((frame = session.windowFrame(id = session.findWindow("confclient"))).width() > 600 ||
                      app.state() != QProcess::Running));
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().right(4000).toStdString();
    QImage image;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(image = session.grabWindow(id, session.path("main.png"))).isNull() &&
                              image.width() > 300 &&
                              near(image.pixel(4, image.height() - 30), kSideBar, 40)));
    // The Settings entry at the foot of the side bar; its page's rows.
    session.run("xdotool", {"mousemove", QString::number(frame.x() + 32), QString::number(frame.y() + 601),
                            "click", "1"});
    auto settingsShown = [&] {
        image = session.grabWindow(id, session.path("settings.png"));
        if (image.width() < 200 || image.height() < 100)
            return false;
        for (int y = 76; y < 92; ++y)
            for (int x = 90; x < 160; ++x)
                if (qGray(image.pixel(x, y)) < 120)
                    return true;
        return false;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(settingsShown())) << "the Settings page";

    const QStringList mapped = mappedSharedObjects(app.processId());
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    ASSERT_FALSE(mapped.isEmpty());
    EXPECT_TRUE(std::any_of(mapped.begin(), mapped.end(),
                            [](const QString& p) { return p.contains("/qt6/plugins/"); }))
        << "no Qt plug-in mapped: " << mapped.join(' ').toStdString();

    const QString depends = runCommand("dpkg-deb", {"-f", kPackage, "Pre-Depends"}).out.trimmed() + ", " +
                            runCommand("dpkg-deb", {"-f", kPackage, "Depends"}).out.trimmed();
    const std::set<std::string> brought = InstalledPackages::read().closure(depends);
    ASSERT_TRUE(brought.count("libc6")) << "the closure of " << depends.toStdString();
    QStringList outside;
    for (const QString& path : mapped)
        if (!path.startsWith(root + "/")) // not the package's own
            outside << path;
    const std::map<QString, std::string> packages = owners(outside);
    for (const QString& path : outside)
    {
        const auto package = packages.find(path);
        EXPECT_TRUE(package != packages.end()) << path.toStdString() << " belongs to no Debian package";
        if (package != packages.end())
        {
            EXPECT_TRUE(brought.count(package->second)) << path.toStdString() << " is in " << package->second
                                                        << ", which the package's Depends do not bring";
        }
    }
}

// lintian's checks of the package (and of its -dbgsym package) find no error;
// the AppStream metainfo it installs passes appstreamcli's validation.
TEST(Package, LintianFindsNoErrorAndTheMetainfoValidates)
{
    const QStringList debug =
        QDir(QFileInfo(kPackage).path()).entryList({"confclient-dbgsym_*"}, QDir::Files);
    ASSERT_EQ(debug.size(), 1);
    HeadlessSession scratch;
    // lintian leaves files of its own in its temporary folder: the session's.
    const QString lintTmp = scratch.path("lintian-tmp");
    ASSERT_TRUE(QDir().mkpath(lintTmp));
    for (const QString& file : {kPackage, QFileInfo(kPackage).path() + "/" + debug.first()})
    {
        const Ran lint = runCommand("lintian", {"--fail-on", "error", "--no-tag-display-limit", file}, true,
                                    240000, lintTmp);
        const QStringList errors = lint.out.split('\n').filter(QRegularExpression("^E: "));
        EXPECT_EQ(lint.code, 0) << file.toStdString() << ":\n" << lint.out.toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    const QString root = unpack(scratch);
    ASSERT_FALSE(root.isEmpty());
    const Ran valid = runCommand(
        "appstreamcli",
        {"validate", "--no-net", root + "/usr/share/metainfo/invalid.confclient.confclient.metainfo.xml"},
        true);
    EXPECT_EQ(valid.code, 0) << valid.out.toStdString();
}
