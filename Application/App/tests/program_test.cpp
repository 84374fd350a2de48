// The real program on a private X screen: it shows its main window with the
// side bar, and quits cleanly (stopping the core) on SIGTERM.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

#include "headless_session.h"
#include "program_run.h"
#include "qt_pump.h"

namespace
{
using programRun::kSideBar;
using programRun::near;
using programRun::runProgram;

TEST(Program, ShowsTheMainWindowAndQuitsCleanly)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    runProgram(session, QStringLiteral(CONFCLIENT_PROGRAM), QStringLiteral(CONFCLIENT_SHOT_DIR "/confclient-main.png"));
}

// The window manager is handed one window at the start: the main window,
// not a passing one of the default size before it. xev on the screen's root
// sees each window the manager takes as it moves into the manager's frame.
TEST(Program, MapsOnlyItsMainWindowAtStart)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    QProcess watch;
    watch.setProcessEnvironment(session.environment());
    watch.start(QStringLiteral("xev"), {"-root", "-event", "substructure"});
    ASSERT_TRUE(watch.waitForStarted(10000));
    // Listening once it has seen a probe window (a second xev's) taken.
    QProcess probe;
    probe.setProcessEnvironment(session.environment());
    probe.start(QStringLiteral("xev"), {"-event", "structure"});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray events;
    ASSERT_TRUE(QT_PUMP_UNTIL((events += watch.readAllStandardOutput()).contains("ReparentNotify")));
    probe.kill();
    probe.waitForFinished(5000);
    // The probe's last events go with the buffer.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 300)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ::testSupport::pollPause();
    }
    watch.readAllStandardOutput();
    events.clear();
    QProcess app;
    app.setProcessEnvironment(session.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString id;
    ASSERT_TRUE(QT_PUMP_UNTIL(session.windowFrame(id = session.findWindow("confclient")).width() >= 1120 ||
                              app.state() != QProcess::Running));
    // A moment for any later window to be taken too.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ::testSupport::pollPause();
    }
    events += watch.readAllStandardOutput();
    watch.kill();
    watch.waitForFinished(5000);
    // "ReparentNotify event, ... window R,\n    event R, window W, parent P,": a
    // window moved from the root (R) into a frame (P).
    const QRegularExpression reparent(QStringLiteral(
        "ReparentNotify event[^\\n]*\\n\\s*event (0x[0-9a-f]+), window (0x[0-9a-f]+), parent (0x[0-9a-f]+)"));
    QStringList taken;
    for (auto it = reparent.globalMatch(QString::fromLatin1(events)); it.hasNext();)
    {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(3) != m.captured(1) && !taken.contains(m.captured(2)))
            taken << m.captured(2);
    }
    EXPECT_EQ(taken.size(), 1) << "windows taken by the window manager: " << taken.join(' ').toStdString();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(30000));
}

// The self-drawn frame under a real window manager, driven by xdotool: a
// drag on the title bar moves the window, a double click on it changes its
// size, the minimise button takes it off the screen.
TEST(Program, FrameBehavioursUnderAWindowManager)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.useFreeSipPorts());
    QProcess app;
    app.setProcessEnvironment(session.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString id;
    ASSERT_TRUE(QT_PUMP_UNTIL(session.windowFrame(id = session.findWindow("confclient")).width() > 600 ||
                              app.state() != QProcess::Running));
    QRect before;
    ASSERT_TRUE(QT_PUMP_UNTIL((before = session.windowFrame(id)).width() >= 1120));
    // Drawn and faded in: ready for the pointer.
    QImage image;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(image = session.grabWindow(id, session.path("frame.png"))).isNull() &&
                              image.width() > 300 && near(image.pixel(4, image.height() - 30), kSideBar, 40)));
    before = session.windowFrame(id);

    // Drag from the middle of the title bar by (120, 80).
    const QPoint grip = before.topLeft() + QPoint(before.width() / 2, 18);
    auto pointerTo = [&](QPoint p) {
        session.run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
    };
    session.run("xdotool", {"mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1"});
    // The first step passes the drag threshold: the program hands the move to
    // the window manager, which starts it where the pointer is when it takes
    // it. Until the window follows the pointer, the pointer steps a pixel to
    // and fro there, so that the rest of the drag never runs ahead of the
    // program (a slow program would get the button's release first).
    QRect moved;
    int wiggle = 0;
    ASSERT_TRUE(QT_PUMP_UNTIL((pointerTo(grip + QPoint(30, 20) + QPoint(1, 1) * (++wiggle % 2)),
                               (moved = session.windowFrame(id)).topLeft() != before.topLeft())))
        << "the window does not follow the pointer";
    for (int step = 2; step <= 4; ++step)
        pointerTo(grip + QPoint(30, 20) * step);
    // The window follows the pointer from where the move started.
    ASSERT_TRUE(QT_PUMP_UNTIL((moved = session.windowFrame(id)).x() - before.x() >= 60 &&
                              moved.y() - before.y() >= 40))
        << "moved by " << moved.x() - before.x() << ", " << moved.y() - before.y();
    session.run("xdotool", {"mouseup", "1"});
    // Settled where the release left it: the same place in two reads at least 400 ms apart
    // (two reads in a row can both fall inside the window manager's move on a busy machine).
    auto settledAt = [&](QRect& r) {
        const QRect previous = r;
        QElapsedTimer apart;
        apart.start();
        while (apart.elapsed() < 400)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ::testSupport::pollPause();
        }
        r = session.windowFrame(id);
        return previous == r;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(settledAt(moved)));
    EXPECT_LE(moved.x() - before.x(), 128);
    EXPECT_LE(moved.y() - before.y(), 88);
    EXPECT_EQ(moved.size(), before.size());

    // A double click on the title bar toggles between the screen and the minimum size.
    const QPoint bar = moved.topLeft() + QPoint(moved.width() / 2 + 40, 18);
    session.run("xdotool", {"mousemove", QString::number(bar.x()), QString::number(bar.y()), "click", "--repeat", "2",
                            "--delay", "80", "1"});
    QRect toggled;
    ASSERT_TRUE(QT_PUMP_UNTIL((toggled = session.windowFrame(id)).size() != moved.size()));
    // Settled: the same place twice in a row.
    ASSERT_TRUE(QT_PUMP_UNTIL(settledAt(toggled)));

    // The minimise button (second of the window buttons at the left). The
    // pointer goes there first, and the click waits until the program shows
    // the buttons' rollover: it has then caught up with the zoom and knows
    // the pointer is over its buttons (a loaded program may still be laying
    // out the zoomed window when the pointer arrives).
    const QPoint minimise = toggled.topLeft() + QPoint(39, 18);
    pointerTo(minimise);
    // The darkest pixel of the buttons' row: their glyphs are grey 0x6a at
    // rest (0xb2 in an inactive window) and 0x22 in the rollover.
    auto buttonsLit = [&] {
        const QImage shot = session.grabWindow(id, session.path("buttons.png"));
        if (shot.width() < 72 || shot.height() < 27)
            return false;
        int darkest = 255;
        for (int y = 10; y < 27; ++y)
            for (int x = 8; x < 72; ++x)
                darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        return darkest < 70;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(buttonsLit())) << "the window buttons show no rollover with the pointer at "
                                             << minimise.x() << "," << minimise.y();
    session.run("xdotool", {"click", "1"});
    // The main window leaves the screen (a notice of the program's may stay).
    const bool gone = QT_PUMP_UNTIL(!session.visibleWindows("confclient").contains(id));
    if (!gone)
    {
        session.run("import", {"-window", "root", QStringLiteral(CONFCLIENT_SHOT_DIR "/frame-minimise-failed.png")});
        // What the window manager and the program made of the click.
        const QString states = session.run("xprop", {"-id", id, "WM_STATE", "_NET_WM_STATE"});
        const QString visible = session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient"});
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        app.waitForFinished(30000);
        FAIL() << "clicked at " << minimise.x() << "," << minimise.y() << " on a window at " << toggled.x()
               << "," << toggled.y() << " " << toggled.width() << "x" << toggled.height()
               << "; the screen: frame-minimise-failed.png; window " << id.toStdString() << ": "
               << states.toStdString() << "; visible: " << visible.simplified().toStdString() << "; "
               << session.windowManagerState().toStdString() << "\n"
               << app.readAll().right(3000).toStdString();
    }

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    const QByteArray log = app.readAll();
    if (app.exitCode() != 0)
    {
        // The whole log beside the screenshots, for the sanitizers' reports.
        QFile keep(QStringLiteral(CONFCLIENT_SHOT_DIR "/confclient-frame-test.log"));
        if (keep.open(QIODevice::WriteOnly))
            keep.write(log);
    }
    EXPECT_EQ(app.exitCode(), 0) << log.right(3000).toStdString();
}

} // namespace
