// LeakSanitizer's suppressions for the main-window tests: the alert box's
// fade animation deletes itself when it stops, and a test may end before its
// 0.3 s are over; the animation, its QPointer handle and its closures are then
// still alive at exit. Nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:LoginAnimation::animationWithDuration\n"
           "leak:QAbstractAnimation::QAbstractAnimation\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}
