// LeakSanitizer's suppressions for the widget tests: fontconfig keeps its
// configuration caches for the life of the process and frees them with no
// call Qt makes; those blocks are not ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
