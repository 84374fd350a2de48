// GoogleTest main for the application's widget tests: one QApplication for
// the whole program with the application's style sheet, as the program has
// it, on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (an
// Xvfb run sets it to xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "AppTheme.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test process keeps its settings (the language chosen, the user
    // defaults) in a folder of its own: the tests of one program run side by
    // side as processes of the same name, which shared one settings file in
    // the user's configuration folder, and a language one of them had just
    // chosen read as already chosen in another.
    QTemporaryDir config(QDir::tempPath() + QStringLiteral("/confclient_test_config_XXXXXX"));
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppTheme::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
