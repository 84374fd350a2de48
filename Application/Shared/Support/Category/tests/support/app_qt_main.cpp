// GoogleTest main for the application's widget tests: one QApplication for
// the whole program with the application's style sheet, as the program has
// it, on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (an
// Xvfb run sets it to xcb).
#include <gtest/gtest.h>

#include <QApplication>

#include "AppTheme.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
