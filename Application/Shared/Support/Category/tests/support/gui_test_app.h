#pragma once
// One QApplication for a widget test program, made on first use (not at
// start-up, so that listing the tests needs no display), with the
// application's style sheet as the program has it. The offscreen
// platform is used unless the test's environment names another (the window
// tests run under Xvfb with "xcb").
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include "AppTheme.h"

namespace guiTest
{
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "confclient-gui-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = [] {
        auto* made = new QApplication(argc, argv);
        AppTheme::install(*made);
        return made;
    }();
    return *instance;
}

// Makes the application first when it is a fixture's first member.
struct AppFirst
{
    AppFirst() { app(); }
};

// Runs the events that are due, then deletes the objects whose deletion was
// posted.
inline void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace guiTest
