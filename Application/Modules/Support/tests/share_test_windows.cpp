// A test program with two windows of its own: each one titled and filled
// with one colour, both claiming this process (_NET_WM_PID). It runs until
// it is stopped. Arguments: x y title rgb, twice (rgb in hex).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 9)
    {
        std::fprintf(stderr, "usage: %s x y title rgb x y title rgb\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return 1;
    const unsigned long pid = static_cast<unsigned long>(getpid());
    for (int i = 0; i < 2; ++i)
    {
        const int x = std::atoi(argv[1 + 4 * i]);
        const int y = std::atoi(argv[2 + 4 * i]);
        const char* title = argv[3 + 4 * i];
        XSetWindowAttributes a{};
        a.background_pixel = std::strtoul(argv[4 + 4 * i], nullptr, 16);
        const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, 320, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWBackPixel, &a);
        XSizeHints hints{};
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(d, w, &hints);
        XStoreName(d, w, title);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                        static_cast<int>(std::strlen(title)));
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapRaised(d, w);
    }
    XSync(d, False);
    for (;;)
    {
        XEvent ev;
        XNextEvent(d, &ev);
    }
}
