#pragma once
// Runs the program on a private X screen: its main window with the side bar
// shown and checked, and its clean end on SIGTERM.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include <csignal>
#include <cstdlib>

#include "headless_session.h"
#include "qt_pump.h"

namespace programRun
{
// A colour near the expected one: each channel within the tolerance.
inline bool near(QRgb pixel, QColor expected, int tolerance)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// The side bar's colour (the shared highlight green).
inline const QColor kSideBar(77, 184, 173);

// Starts program on the session, checks the main window and its pixels,
// saves the picture as shot, quits with SIGTERM and checks the exit.
inline void runProgram(HeadlessSession& session, const QString& program, const QString& shot)
{
    QProcess app;
    app.setProcessEnvironment(session.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QString id;
    ASSERT_TRUE(QT_PUMP_UNTIL(session.windowFrame(id = session.findWindow("confclient")).width() > 600 ||
                              app.state() != QProcess::Running));
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().right(4000).toStdString();
    // The fade-in ends at full opacity; the side bar is then drawn.
    QImage image;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(image = session.grabWindow(id, shot)).isNull() && image.width() > 300 &&
                              near(image.pixel(4, image.height() - 30), kSideBar, 40)));
    // The painted title bar light, the side bar's green under it, and beside
    // it the large video view: its dark ground (#10141a) or the dark
    // blue-grey stand-in picture (about #212b34) that shows while no camera
    // is there, depending on whether the picture is drawn yet and how the
    // view's size letterboxes it.
    EXPECT_TRUE(near(image.pixel(image.width() / 2, 4), QColor(0xe8, 0xe8, 0xe8), 40));
    EXPECT_TRUE(near(image.pixel(4, 36 + 5), kSideBar, 40));
    EXPECT_TRUE(near(image.pixel(image.width() / 2, image.height() / 6), QColor(0x1b, 0x21, 0x2a), 20))
        << "the video view at " << image.width() / 2 << "," << image.height() / 6 << ": "
        << QColor(image.pixel(image.width() / 2, image.height() / 6)).name().toStdString();

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    const QByteArray log = app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << log.right(4000).toStdString();
    EXPECT_TRUE(log.contains("StartLogicService end")) << "the core was started";
    EXPECT_TRUE(log.contains("Stop Service finish")) << "and stopped on quit";
}

} // namespace programRun
