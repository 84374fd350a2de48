// GoogleTest main for tests of real X windows: a private Xvfb screen (the
// display it picks itself), the xcb platform, one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "peer_process_core.h"

// The system's D-Bus library keeps a buffer to the end of the process when
// Qt's X11 platform uses it; not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    // Listing the tests (CTest's discovery) needs no screen.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests")
        {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return 1;
    testSupport::peerProcessCore xvfb;
    xvfb.passDescriptor(pipeFd[1], 5);
    // Xvfb never holds the test's own output open (a reader of it would
    // wait for Xvfb to end).
    const bool spawned =
        xvfb.start({"Xvfb", "-displayfd", "5", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "/dev/null");
    close(pipeFd[1]);
    std::string display;
    char c;
    // Xvfb writes the display number and a line feed once it accepts clients.
    while (spawned && read(pipeFd[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(pipeFd[0]);
    if (display.empty())
    {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    xvfb.stop();
    return result;
}
