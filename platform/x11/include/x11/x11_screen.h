// The X11 services the window and screen capturer and the render surface
// need, over one display connection: the window manager's stacking list
// (EWMH), a window's owning process (_NET_WM_PID) and place, the monitors
// (RandR outputs), a window's own picture (XComposite keeps every top-level
// window's contents, so windows over it never show), the whole screen
// (MIT-SHM, else a plain image) and the cursor (XFixes). Pictures come as
// B, G, R, X rows without padding (the fourth byte is not alpha). A
// connection is used by one thread at a time; X errors are counted, never
// fatal.
//
// X's error handler is the process's: this library is a shared object of its
// own (libx11screen.so), so that the handler it installs and the count it
// keeps exist once, for the program and libscreencap alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/video_render.h"

typedef struct _XDisplay Display;

#if defined(X11SCREEN_BUILDING)
#define X11SCREEN_API __attribute__((visibility("default")))
#else
#define X11SCREEN_API
#endif

namespace x11
{

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One monitor: its RandR output (the first one when a monitor has several),
// its place on the root window and whether it is the primary one.
struct Monitor
{
    unsigned long output = 0;
    Rect rect;
    bool primary = false;
};

struct CursorImage
{
    int x = 0, y = 0;       // the pointer, root coordinates
    int xhot = 0, yhot = 0; // hot spot within the picture
    int width = 0, height = 0;
    std::vector<uint32_t> argb; // premultiplied, row by row
};

class X11SCREEN_API Screen
{
public:
    // null when the display cannot be opened (null name: $DISPLAY).
    static std::unique_ptr<Screen> Open(const char* name = nullptr);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Display* display() const { return display_; }
    void Size(int& width, int& height) const;

    // Client windows bottom to top; empty without an EWMH window manager.
    std::vector<unsigned long> StackingList();
    // _NET_WM_PID of the window; 0 when it has none.
    int32_t WindowPid(unsigned long window);
    // Place in root coordinates and whether it is shown.
    bool WindowRect(unsigned long window, Rect& rect, bool& viewable);
    // RandR outputs that drive a monitor, in the server's order.
    std::vector<unsigned long> Monitors();
    // The monitors with their places, the primary one first, then the
    // server's order; one covering the root when RandR lists none.
    std::vector<Monitor> MonitorList();
    // The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; empty when it
    // has none or is gone.
    std::string WindowName(unsigned long window);
    // The stacking layer the manager gives the window, ordered like the
    // window server levels the pages think in: 0 a normal window, 3 one kept
    // above, 20 a dock, 25 a notification or splash, -20 the desktop.
    int WindowLayer(unsigned long window);
    // _NET_ACTIVE_WINDOW; 0 when the manager names none.
    unsigned long ActiveWindow();
    // Asks the window manager to raise and focus the window (a pager's
    // _NET_ACTIVE_WINDOW request). False when it cannot be sent.
    bool ActivateWindow(unsigned long window);
    // Asks the server to keep every top-level window's picture (XComposite,
    // automatic redirection). False without the extension.
    bool KeepWindowPictures();
    bool GrabWindow(unsigned long window, std::vector<uint8_t>& bgra, int& width, int& height);
    bool GrabScreen(std::vector<uint8_t>& bgra, int& width, int& height);
    bool GetCursor(CursorImage& cursor);

    // X errors seen on any connection of the process so far.
    static int ErrorCount();

private:
    explicit Screen(Display* display);
    // Reads a drawable's picture through shared memory when the server
    // offers it (the segment is kept while the size stays), else plainly.
    bool GrabDrawable(unsigned long drawable, int width, int height, std::vector<uint8_t>& bgra, bool shm);

    struct Shm;
    Display* display_;
    bool redirected_ = false;
    std::unique_ptr<Shm> shm_;
};

// A render surface over an X11 window of the user interface's: pictures are
// put with MIT-SHM when the server offers it, else with a plain image. Its
// own connection; the window is only drawn into.
class X11SCREEN_API WindowSurface : public webrtc::VideoRenderSurface
{
public:
    static std::unique_ptr<WindowSurface> Create(unsigned long window, const char* display_name = nullptr);
    ~WindowSurface() override;
    void GetSize(int& width, int& height) override;
    void Present(const uint8_t* bgra, int stride, int width, int height) override;

private:
    WindowSurface() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace x11
