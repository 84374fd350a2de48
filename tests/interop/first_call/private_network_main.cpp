// GoogleTest main for the first-call tests: the process enters its private
// network before anything else runs, then one QApplication for the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "private_network.h"

int main(int argc, char** argv)
{
    privateNetwork::enter();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
