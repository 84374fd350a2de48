#pragma once
// One QApplication for a widget test program, made on first use (not at
// start-up, so that listing the tests needs no display). The offscreen
// platform is used unless the test's environment names another (the window
// tests run under Xvfb with "xcb").
#include <QApplication>
#include <QByteArray>

namespace guiTest
{
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "confclient-gui-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}
} // namespace guiTest
