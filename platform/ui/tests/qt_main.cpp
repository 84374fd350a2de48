// GoogleTest main for the user-interface tests: one QApplication for the
// whole program, on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise (an Xvfb run sets it to xcb).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
