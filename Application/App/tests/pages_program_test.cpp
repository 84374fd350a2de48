// The pages in the real program on a private X screen, driven by xdotool:
// each side-bar entry shows its page at one click, and the program ends
// cleanly after visiting them; a contact added through the editor is stored,
// and after a restart the contacts page lists it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <csignal>
#include <functional>

#include "headless_session.h"
#include "loopback_socket.h"
#include "qt_pump.h"

namespace
{
bool isWhite(QRgb p)
{
    return qRed(p) > 250 && qGreen(p) > 250 && qBlue(p) > 250;
}

bool isGreen(QRgb p)
{
    return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 10;
}

// The darkest grey level inside the rectangle (255 for an empty image).
int darkest(const QImage& image, const QRect& r)
{
    int level = 255;
    for (int y = r.top(); y <= r.bottom() && y < image.height(); ++y)
        for (int x = r.left(); x <= r.right() && x < image.width(); ++x)
            level = std::min(level, qGray(image.pixel(x, y)));
    return level;
}

// The stored contact list under the session's data folder, empty when none.
QByteArray storedContacts(const HeadlessSession& session)
{
    QDirIterator it(session.path("home"), {"contact-list.xml"}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return QByteArray();
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Running
{
public:
    explicit Running(HeadlessSession& session) : m_session(session)
    {
        // The windows of a program that ended just before may still be on the
        // screen for a moment (the X server has not yet seen it go): they are
        // never taken for this program's.
        m_earlier =
            m_session.run("xdotool", {"search", "--class", "confclient"}).split('\n', Qt::SkipEmptyParts);
        m_app.setProcessEnvironment(session.environment());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
        m_app.waitForStarted(10000);
    }
    ~Running()
    {
        if (m_app.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(m_app.processId()), SIGTERM);
            m_app.waitForFinished(30000);
        }
    }
    // Waits for the drawn main window; its id and frame.
    ::testing::AssertionResult shown()
    {
        if (!QT_PUMP_UNTIL(largest() || m_app.state() != QProcess::Running) || m_app.state() != QProcess::Running)
            return ::testing::AssertionFailure() << "no window: " << m_app.readAll().right(2000).toStdString();
        return ::testing::AssertionSuccess();
    }
    void click(int x, int y) const
    {
        m_session.run("xdotool", {"mousemove", QString::number(m_frame.x() + x), QString::number(m_frame.y() + y)});
        m_session.run("xdotool", {"click", "1"});
    }
    // A picture of the main window. When the grab fails (the window found
    // first is gone), the main window is looked up again for the next try.
    QImage grab(const QString& file)
    {
        QImage image = m_session.grabWindow(m_id, file);
        if (image.isNull())
            largest();
        return image;
    }
    HeadlessSession& session() const { return m_session; }
    // The program's visible windows with their frames (for a failure's message).
    QString windows() const
    {
        QStringList found;
        for (const QString& id :
             m_session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient"}).split('\n'))
            if (!id.isEmpty())
            {
                const QRect r = m_session.windowFrame(id);
                found << QStringLiteral("%1 %2x%3+%4+%5")
                             .arg(id)
                             .arg(r.width())
                             .arg(r.height())
                             .arg(r.x())
                             .arg(r.y());
            }
        return found.join(QStringLiteral(", "));
    }
    // What the program printed so far (for a failure's message).
    std::string output() { return (m_output += m_app.readAll()).right(3000).toStdString(); }
    const QRect& frame() const { return m_frame; }
    // The main window's frame as the X server has it now.
    QRect currentFrame()
    {
        largest();
        return m_frame;
    }
    QProcess& process() { return m_app; }

private:
    // The main window is the largest visible window of the program (its
    // floating tips are windows of their own).
    bool largest()
    {
        QRect frame;
        QString found;
        for (const QString& id :
             m_session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient"}).split('\n'))
        {
            const QRect r = id.isEmpty() || m_earlier.contains(id) ? QRect() : m_session.windowFrame(id);
            if (r.width() * r.height() > frame.width() * frame.height())
            {
                frame = r;
                found = id;
            }
        }
        if (frame.width() <= 600)
            return false;
        m_frame = frame;
        m_id = found;
        return true;
    }

    HeadlessSession& m_session;
    QProcess m_app;
    QByteArray m_output;
    QStringList m_earlier;
    QString m_id;
    QRect m_frame;
};

// Places in the window: the side bar's contacts entry, the contacts page's
// add button, a point of the page column, the first row's icon.
const QPoint kDialEntry(32, 128);
const QPoint kContactsEntry(32, 236);
const QPoint kAddButton(274, 100);
const QPoint kPageColumn(150, 400);
const QRect kFirstRowIcon(84, 138, 20, 24);
// What marks each page in the page column: the dial page's green call
// button, the contacts page's add button, the call-log page's rule under its
// count line (and no call button), the settings page's first row text.
const QPoint kCallButton(186, 390);
const QPoint kRule(150, 86);
const QRect kAddButtonGlyph(266, 94, 17, 17);
const QRect kFirstSettingsRow(90, 76, 70, 16);
const QPoint kSideBar(32, 400);

// Where the pictures of these tests go: the folder SHOT_DIR names, else the
// build folder (never the source tree).
QString shotPath(const char* name)
{
    return qEnvironmentVariable("SHOT_DIR", QStringLiteral(CONFCLIENT_SHOT_DIR)) + QLatin1Char('/') +
           QLatin1String(name);
}

// Waits for the main window's green side bar. On failure it says what was
// seen instead, and keeps the last picture as the named file.
::testing::AssertionResult sideBarDrawn(Running& app, const QString& shot, const char* picture)
{
    QImage image;
    if (QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && isGreen(image.pixel(kSideBar))))
        return ::testing::AssertionSuccess();
    if (!image.isNull())
        image.save(shotPath(picture));
    return ::testing::AssertionFailure()
           << "no side bar: "
           << (image.isNull() ? QStringLiteral("no picture of the window")
                              : QStringLiteral("colour %1 at the side bar, the picture: %2")
                                    .arg(image.pixel(kSideBar), 8, 16, QLatin1Char('0'))
                                    .arg(QLatin1String(picture)))
                  .toStdString()
           << "; grabs ended after hanging: " << app.session().grabsEnded()
           << "; the program's windows: " << app.windows().toStdString()
           << "; the program's output: " << app.output();
}

struct PageCase
{
    const char* name;
    QPoint entry;
    std::function<bool(const QImage&)> shown;
};
} // namespace

TEST(ProgramPages, EachSideBarEntryShowsItsPageAtOneClickAndTheProgramEndsCleanly)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    const QString shot = session.path("shot.png");
    const PageCase cases[] = {
        {"dial", kDialEntry, [](const QImage& i) { return isGreen(i.pixel(kCallButton)); }},
        {"contacts", kContactsEntry,
         [](const QImage& i) { return !isGreen(i.pixel(kCallButton)) && darkest(i, kAddButtonGlyph) < 100; }},
        {"call-log", QPoint(32, 343),
         [](const QImage& i) {
             return !isGreen(i.pixel(kCallButton)) && darkest(i, kAddButtonGlyph) > 200 && qGray(i.pixel(kRule)) < 230 &&
                    isWhite(i.pixel(kPageColumn));
         }},
        {"settings", QPoint(32, 601), [](const QImage& i) { return darkest(i, kFirstSettingsRow) < 120; }},
    };
    Running app(session);
    ASSERT_TRUE(app.shown());
    QImage image;
    ASSERT_TRUE(sideBarDrawn(app, shot, "confclient-pages-no-side-bar.png"));
    // One click each, in turn: a click the program drops or answers late
    // leaves the previous page up and fails here.
    for (const PageCase& c : cases)
    {
        app.click(c.entry.x(), c.entry.y());
        ASSERT_TRUE(QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && c.shown(image))) << c.name << " page";
        image.save(QStringLiteral(CONFCLIENT_SHOT_DIR "/confclient-page-") + c.name + ".png");
    }
    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(30000));
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAll().right(3000).toStdString();
}

TEST(ProgramPages, ContactAddedInTheEditorSurvivesARestart)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    const QString shot = session.path("shot.png");
    {
        Running app(session);
        ASSERT_TRUE(app.shown());
        ASSERT_TRUE(sideBarDrawn(app, shot, "confclient-start-no-side-bar.png"));
        QImage image;
        app.click(kContactsEntry.x(), kContactsEntry.y());
        ASSERT_TRUE(QT_PUMP_UNTIL(isWhite((image = app.grab(shot)).pixel(kPageColumn))));
        app.click(kAddButton.x(), kAddButton.y());
        ASSERT_TRUE(QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() &&
                                  isWhite(image.pixel(image.width() / 2, image.height() / 2))))
            << "the editor over the window";
        session.run("xdotool", {"type", "--delay", "30", "Amy"});
        session.run("xdotool", {"key", "Tab"});
        session.run("xdotool", {"type", "--delay", "30", "5551"});
        session.run("xdotool", {"key", "Tab", "Tab", "space"});
        ASSERT_TRUE(QT_PUMP_UNTIL(storedContacts(session).contains("Amy")));
        // It ends cleanly: a crash at exit would leave a report, and the next
        // start would ask about it over a darkened window.
        ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
        ASSERT_TRUE(app.process().waitForFinished(30000));
        ASSERT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.output();
        ASSERT_EQ(app.process().exitCode(), 0) << app.output();
    }
    Running again(session);
    ASSERT_TRUE(again.shown());
    ASSERT_TRUE(sideBarDrawn(again, shot, "confclient-restart-no-side-bar.png"));
    QImage image;
    again.click(kContactsEntry.x(), kContactsEntry.y());
    ASSERT_TRUE(QT_PUMP_UNTIL(isWhite((image = again.grab(shot)).pixel(kPageColumn))));
    // The listed contact's icon is drawn in the first row. The page reads the
    // phone book when it is shown: until the core has loaded it, showing the
    // page again (from the dial page) reads it again.
    bool icon = false;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        again.click(kDialEntry.x(), kDialEntry.y());
        again.click(kContactsEntry.x(), kContactsEntry.y());
        image = again.grab(shot);
        for (int y = kFirstRowIcon.top(); y <= kFirstRowIcon.bottom() && !icon; ++y)
            for (int x = kFirstRowIcon.left(); x <= kFirstRowIcon.right() && !icon; ++x)
                icon = qGray(image.pixel(x, y)) < 200;
        return icon;
    }())));
    image.save(QStringLiteral(CONFCLIENT_SHOT_DIR "/confclient-contacts.png"));
}

namespace
{
// Free SIP ports for the core (the well-known ones may be held by another
// program): without its SIP service the core never becomes ready.
bool freeSipPorts(const HeadlessSession& session)
{
    const int port = testSupport::freeListenPorts(2);
    QDir().mkpath(session.path("home/data/confclient/config"));
    QFile ini(session.path("home/data/confclient/config/default.ini"));
    return port > 0 && ini.open(QIODevice::WriteOnly) &&
           ini.write(QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n").arg(port).arg(port + 1).toUtf8()) > 0;
}
} // namespace

// A crash report left by the last run: the very first start asks about it.
TEST(ProgramFaults, TheFirstStartAfterACrashAsksAboutItsReport)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(freeSipPorts(session));
    const QString diagnose = session.path("home/cache/confclient/diagnose");
    ASSERT_TRUE(QDir().mkpath(diagnose));
    for (const QString& folder : {session.path("home/cache/confclient"), diagnose})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile pending(diagnose + "/crash.pending");
    ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
    pending.close();
    Running app(session);
    ASSERT_TRUE(app.shown());
    QByteArray log;
    ASSERT_TRUE(QT_PUMP_UNTIL((log += app.process().readAll()).contains("asking whether to send its report") ||
                              app.process().state() != QProcess::Running))
        << log.right(3000).toStdString();
    // The question's box in the middle of the window, light over the darkened view.
    QImage image;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(image = app.grab(session.path("shot.png"))).isNull() &&
                              qGray(image.pixel(image.width() / 2, image.height() / 2)) > 200));
    image.save(shotPath("confclient-crash-question.png"));
}

// Quit is in the title bar's menu, with its key: it ends the program.
TEST(ProgramFaults, QuitFromTheTitleBarsMenuEndsTheProgram)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    Running app(session);
    ASSERT_TRUE(app.shown());
    QImage image;
    ASSERT_TRUE(sideBarDrawn(app, session.path("shot.png"), "confclient-quit-no-side-bar.png"));
    auto windows = [&] {
        return session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient"}).split('\n').size();
    };
    const qsizetype before = windows();
    const QPoint bar = app.frame().topLeft() + QPoint(300, 18);
    session.run("xdotool", {"mousemove", QString::number(bar.x()), QString::number(bar.y()), "click", "3"});
    ASSERT_TRUE(QT_PUMP_UNTIL(windows() > before)) << "no menu on the title bar";
    session.run("import", {"-window", "root", shotPath("confclient-title-menu.png")});
    // The last entry is Quit.
    session.run("xdotool", {"key", "Up", "Return"});
    ASSERT_TRUE(app.process().waitForFinished(30000)) << "the program still runs after Quit";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAll().right(3000).toStdString();
}

// The Device page in the running program: its rows with the speaker and
// microphone test strips; and beside the settings entry the device notice
// (this machine has no camera).
TEST(ProgramReach, DevicePageWithItsTestsAndTheDeviceNotice)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(freeSipPorts(session));
    const QString shot = session.path("shot.png");
    Running app(session);
    ASSERT_TRUE(app.shown());
    QImage image;
    ASSERT_TRUE(sideBarDrawn(app, shot, "confclient-device-no-side-bar.png"));
    app.click(32, 601);
    ASSERT_TRUE(QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && darkest(image, kFirstSettingsRow) < 120));
    // The notice's grey bubble right of the settings entry.
    const QRect notice(70, 590, 200, 20);
    const bool noticed = QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && darkest(image, notice) < 160 &&
                                       qGray(image.pixel(200, 601)) < 200);
    image.save(shotPath("confclient-device-notice.png"));
    ASSERT_TRUE(noticed) << "no device notice for a computer without a camera; the screen: confclient-device-notice.png";
    app.click(118, 407); // "Device"
    // The page's rows on white right of the list.
    const bool shown = QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && isWhite(image.pixel(450, 400)) &&
                                     darkest(image, QRect(330, 60, 260, 240)) < 120);
    image.save(shotPath("confclient-device-page.png"));
    ASSERT_TRUE(shown) << "no Device page; the screen: confclient-device-page.png";
}

namespace
{
// The black the video view leaves where no picture is drawn, as against its
// dark ground and the stand-in picture (both blue-grey, about #10141a and
// #212b34).
bool isBlack(QRgb p)
{
    return std::max({qRed(p), qGreen(p), qBlue(p)}) <= 8;
}

// Where a band around the idle view would show in a picture of the window:
// the row under the title bar and the bottom row right of the pages, and the
// column along the right edge (under the camera badge too).
QString bandsIn(const QImage& image)
{
    const int w = image.width(), h = image.height(), title = 36;
    QStringList found;
    for (int x = w * 3 / 5; x < w - 4; x += 7)
    {
        if (isBlack(image.pixel(x, title + 2)))
            found << QStringLiteral("top at %1").arg(x);
        if (isBlack(image.pixel(x, h - 3)))
            found << QStringLiteral("bottom at %1").arg(x);
    }
    for (int y = title + 2; y < h - 3; y += 7)
        if (isBlack(image.pixel(w - 3, y)))
            found << QStringLiteral("right at %1").arg(y);
    if (found.size() > 4)
        found = found.mid(0, 4) << QStringLiteral("...");
    return found.join(QStringLiteral(", "));
}
} // namespace

// Between calls the video view is the window's whole ground: at the first
// size, at the minimum size and in full screen on a 4K screen no black band
// shows above, below or beside it.
TEST(ProgramLayout, IdleViewFillsTheWindowAtEverySize)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start(QStringLiteral("3840x2160")));
    ASSERT_TRUE(freeSipPorts(session));
    const QString shot = session.path("shot.png");
    Running app(session);
    ASSERT_TRUE(app.shown());
    ASSERT_TRUE(sideBarDrawn(app, shot, "confclient-idle-no-side-bar.png"));
    const struct
    {
        const char* name;
        std::function<void()> apply;
        std::function<bool(const QRect&)> reached;
    } sizes[] = {
        {"first", [] {}, [](const QRect& f) { return f.width() >= 1120; }},
        {"minimum",
         [&] {
             session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient", "windowsize", "%@",
                                     "1120", "605"});
         },
         [](const QRect& f) { return f.width() == 1120 && f.height() == 605; }},
        // A double click on the title bar of a window smaller than the screen fills the screen.
        {"full screen",
         [&] {
             const QRect f = app.currentFrame();
             session.run("xdotool",
                         {"mousemove", QString::number(f.x() + f.width() / 2 + 150),
                          QString::number(f.y() + 18), "click", "--repeat", "2", "--delay", "80", "1"});
         },
         [](const QRect& f) { return f.width() == 3840; }},
    };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(size.name);
        size.apply();
        ASSERT_TRUE(QT_PUMP_UNTIL(size.reached(app.currentFrame())))
            << app.currentFrame().width() << "x" << app.currentFrame().height();
        QImage image;
        const bool filled =
            QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() && image.size() == app.currentFrame().size() &&
                          isGreen(image.pixel(kSideBar)) && bandsIn(image).isEmpty());
        const QString picture =
            QStringLiteral("confclient-idle-%1.png").arg(QString::fromLatin1(size.name).replace(' ', '-'));
        if (!image.isNull())
            image.save(shotPath(picture.toLatin1().constData()));
        EXPECT_TRUE(filled) << "bands: " << bandsIn(image).toStdString()
                            << "; the picture: " << picture.toStdString();
    }
}
