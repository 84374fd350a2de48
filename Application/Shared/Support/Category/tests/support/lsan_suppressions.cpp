// LeakSanitizer's suppressions for the widget tests: fontconfig keeps its
// configuration caches for the life of the process and frees them with no
// call Qt makes, and libdbus keeps its connection buffers (the X11 platform
// opens a session-bus connection); those blocks are not ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
