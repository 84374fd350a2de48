// GoogleTest main for the share pages: a private Xvfb with openbox (the
// x11 layer's session), the xcb platform, one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

#include "SupportControl.h"
#include "SupportWindowServer.h"

#include "share_test_session.h"

XvfbSession* shareSession = nullptr;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests")
        {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    XvfbSession session;
    if (!session.Start(true))
    {
        std::fprintf(stderr, "Xvfb with openbox did not start\n");
        return 1;
    }
    shareSession = &session;
    setenv("DISPLAY", session.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        // The share pages' own connection closes while the server still runs.
        SupportControl::getInstance().exitSupport();
        SupportWindowServer::shared().reopen(nullptr);
        // Stopped animations free themselves on the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    shareSession = nullptr;
    return result;
}
