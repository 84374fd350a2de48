// LeakSanitizer's suppressions for the tests on a real X server: fontconfig
// keeps its configuration caches for the life of the process, and libdbus its
// session-bus connection buffers (the X11 platform opens that connection);
// neither frees them through any call Qt makes, and those blocks are not ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
