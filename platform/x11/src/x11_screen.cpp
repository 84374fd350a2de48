#include "x11/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace x11
{

namespace
{
std::atomic<int> g_errors{0};

int CountError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

void Setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&CountError);
    });
}

std::vector<unsigned long> Property(Display* d, unsigned long w, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 65536, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32)
    {
        const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + count);
    }
    if (data != nullptr)
        XFree(data);
    return out;
}

// Copies a 32-bit ZPixmap into unpadded B, G, R, X rows (the fourth byte is
// whatever the server left there).
bool ToBgra(const XImage* img, std::vector<uint8_t>& out)
{
    if (img == nullptr || img->bits_per_pixel != 32 || img->byte_order != LSBFirst)
        return false;
    out.resize(static_cast<size_t>(img->width) * img->height * 4);
    for (int y = 0; y < img->height; ++y)
    {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(img->bytes_per_line) * y;
        uint8_t* dst = out.data() + static_cast<size_t>(img->width) * 4 * y;
        std::memcpy(dst, src, static_cast<size_t>(img->width) * 4);
    }
    return true;
}

// One shared-memory image the size of the screen.
struct ShmImage
{
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool Create(Display* d, int width, int height)
    {
        const int screen = DefaultScreen(d);
        image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                nullptr, &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image == nullptr)
            return false;
        info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return false;
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        // Freed by the system once both sides have detached.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (info.shmaddr == reinterpret_cast<char*>(-1))
        {
            info.shmaddr = image->data = nullptr;
            return false;
        }
        info.readOnly = False;
        const int errors = g_errors.load();
        const bool attached = XShmAttach(d, &info) && (XSync(d, False), g_errors.load() == errors);
        if (!attached)
        {
            shmdt(info.shmaddr);
            info.shmaddr = image->data = nullptr;
            return false;
        }
        attached_ = true;
        return true;
    }
    void Destroy(Display* d)
    {
        if (attached_)
        {
            XShmDetach(d, &info);
            XSync(d, False);
        }
        if (info.shmaddr != nullptr)
            shmdt(info.shmaddr);
        if (image != nullptr)
        {
            image->data = nullptr;
            XDestroyImage(image);
        }
        image = nullptr;
        info = XShmSegmentInfo{};
        attached_ = false;
    }
    bool attached_ = false;
};
} // namespace

struct Screen::Shm
{
    ShmImage image;
    int width = 0;
    int height = 0;
};

bool Screen::GrabDrawable(unsigned long drawable, int width, int height, std::vector<uint8_t>& bgra, bool shm)
{
    if (shm && XShmQueryExtension(display_))
    {
        if (!shm_ || shm_->width != width || shm_->height != height)
        {
            if (shm_)
                shm_->image.Destroy(display_);
            shm_ = std::make_unique<Shm>();
            if (shm_->image.Create(display_, width, height))
            {
                shm_->width = width;
                shm_->height = height;
            }
            else
            {
                shm_->image.Destroy(display_);
                shm_.reset();
            }
        }
        const int errors = g_errors.load();
        if (shm_ && XShmGetImage(display_, drawable, shm_->image.image, 0, 0, AllPlanes) &&
            (XSync(display_, False), g_errors.load() == errors))
            return ToBgra(shm_->image.image, bgra);
    }
    XImage* img = XGetImage(display_, drawable, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    const bool ok = img != nullptr && ToBgra(img, bgra);
    if (img != nullptr)
        XDestroyImage(img);
    return ok;
}

Screen::Screen(Display* display) : display_(display)
{
}

std::unique_ptr<Screen> Screen::Open(const char* name)
{
    Setup();
    Display* d = XOpenDisplay(name);
    if (d == nullptr)
        return nullptr;
    return std::unique_ptr<Screen>(new Screen(d));
}

Screen::~Screen()
{
    if (shm_)
        shm_->image.Destroy(display_);
    XCloseDisplay(display_);
}

void Screen::Size(int& width, int& height) const
{
    width = DisplayWidth(display_, DefaultScreen(display_));
    height = DisplayHeight(display_, DefaultScreen(display_));
}

int Screen::ErrorCount()
{
    return g_errors.load();
}

std::vector<unsigned long> Screen::StackingList()
{
    return Property(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

int32_t Screen::WindowPid(unsigned long window)
{
    const std::vector<unsigned long> pid = Property(display_, window, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<int32_t>(pid[0]);
}

bool Screen::WindowRect(unsigned long window, Rect& rect, bool& viewable)
{
    const int errors = g_errors.load();
    XWindowAttributes attr;
    Window child = 0;
    if (!XGetWindowAttributes(display_, window, &attr) ||
        !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y, &child) ||
        g_errors.load() != errors)
        return false;
    rect.width = attr.width;
    rect.height = attr.height;
    viewable = attr.map_state == IsViewable;
    return true;
}

std::vector<unsigned long> Screen::Monitors()
{
    std::vector<unsigned long> out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; i < count; ++i)
    {
        for (int k = 0; k < monitors[i].noutput; ++k)
            out.push_back(monitors[i].outputs[k]);
    }
    if (monitors != nullptr)
        XRRFreeMonitors(monitors);
    return out;
}

std::vector<Monitor> Screen::MonitorList()
{
    std::vector<Monitor> out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; i < count; ++i)
    {
        Monitor m;
        m.output = monitors[i].noutput > 0 ? monitors[i].outputs[0] : 0;
        m.rect = Rect{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
        m.primary = monitors[i].primary != 0;
        // The primary monitor leads; the others keep the server's order.
        if (m.primary)
            out.insert(out.begin(), m);
        else
            out.push_back(m);
    }
    if (monitors != nullptr)
        XRRFreeMonitors(monitors);
    if (out.empty())
    {
        Monitor whole;
        Size(whole.rect.width, whole.rect.height);
        whole.primary = true;
        out.push_back(whole);
    }
    return out;
}

std::string Screen::WindowName(unsigned long window)
{
    const int errors = g_errors.load();
    std::string name;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8)
        name.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    if (name.empty())
    {
        char* plain = nullptr;
        if (XFetchName(display_, window, &plain) && plain != nullptr)
            name = plain;
        if (plain != nullptr)
            XFree(plain);
    }
    return g_errors.load() == errors ? name : std::string();
}

int Screen::WindowLayer(unsigned long window)
{
    auto has = [&](const char* property, const char* value) {
        const Atom want = XInternAtom(display_, value, False);
        for (unsigned long a : Property(display_, window, property, XA_ATOM))
            if (a == want)
                return true;
        return false;
    };
    if (has("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"))
        return -20;
    if (has("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"))
        return 20;
    if (has("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NOTIFICATION") ||
        has("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_SPLASH"))
        return 25;
    if (has("_NET_WM_STATE", "_NET_WM_STATE_ABOVE"))
        return 3;
    return 0;
}

unsigned long Screen::ActiveWindow()
{
    const std::vector<unsigned long> active =
        Property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
}

bool Screen::ActivateWindow(unsigned long window)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2; // a pager's request: the manager honours it
    ev.xclient.data.l[1] = CurrentTime;
    const int errors = g_errors.load();
    const Status sent = XSendEvent(display_, DefaultRootWindow(display_), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(display_, False);
    return sent != 0 && g_errors.load() == errors;
}

bool Screen::KeepWindowPictures()
{
    if (redirected_)
        return true;
    int ev = 0, er = 0;
    if (!XCompositeQueryExtension(display_, &ev, &er))
        return false;
    XCompositeRedirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectAutomatic);
    XSync(display_, False);
    redirected_ = true;
    return true;
}

bool Screen::GrabWindow(unsigned long window, std::vector<uint8_t>& bgra, int& width, int& height)
{
    const int errors = g_errors.load();
    XWindowAttributes attr;
    if (!XGetWindowAttributes(display_, window, &attr) || attr.map_state != IsViewable || g_errors.load() != errors)
        return false;
    width = attr.width;
    height = attr.height;
    // The shared image has the screen's depth; a window of another depth
    // (an alpha visual) is read plainly.
    return GrabDrawable(window, width, height, bgra, attr.depth == DefaultDepth(display_, DefaultScreen(display_)));
}

bool Screen::GrabScreen(std::vector<uint8_t>& bgra, int& width, int& height)
{
    Size(width, height);
    return GrabDrawable(DefaultRootWindow(display_), width, height, bgra, true);
}

bool Screen::GetCursor(CursorImage& cursor)
{
    int ev = 0, er = 0;
    if (!XFixesQueryExtension(display_, &ev, &er))
        return false;
    XFixesCursorImage* cur = XFixesGetCursorImage(display_);
    if (cur == nullptr)
        return false;
    cursor.x = cur->x;
    cursor.y = cur->y;
    cursor.xhot = cur->xhot;
    cursor.yhot = cur->yhot;
    cursor.width = cur->width;
    cursor.height = cur->height;
    cursor.argb.resize(static_cast<size_t>(cur->width) * cur->height);
    for (size_t i = 0; i < cursor.argb.size(); ++i)
        cursor.argb[i] = static_cast<uint32_t>(cur->pixels[i]); // longs holding 32-bit words
    XFree(cur);
    return true;
}

struct WindowSurface::Impl
{
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    bool use_shm = false;
    ShmImage shm;
    int shm_w = 0, shm_h = 0;
};

std::unique_ptr<WindowSurface> WindowSurface::Create(unsigned long window, const char* display_name)
{
    Setup();
    Display* d = XOpenDisplay(display_name);
    if (d == nullptr)
        return nullptr;
    XWindowAttributes attr;
    const int errors = g_errors.load();
    if (!XGetWindowAttributes(d, window, &attr) || g_errors.load() != errors || attr.depth < 24)
    {
        XCloseDisplay(d);
        return nullptr;
    }
    std::unique_ptr<WindowSurface> s(new WindowSurface());
    s->impl_ = std::make_unique<Impl>();
    s->impl_->display = d;
    s->impl_->window = window;
    s->impl_->gc = XCreateGC(d, window, 0, nullptr);
    s->impl_->use_shm = XShmQueryExtension(d);
    return s;
}

WindowSurface::~WindowSurface()
{
    if (!impl_)
        return;
    impl_->shm.Destroy(impl_->display);
    XFreeGC(impl_->display, impl_->gc);
    XCloseDisplay(impl_->display);
}

void WindowSurface::GetSize(int& width, int& height)
{
    XWindowAttributes attr;
    const int errors = g_errors.load();
    if (!XGetWindowAttributes(impl_->display, impl_->window, &attr) || g_errors.load() != errors)
    {
        width = height = 0;
        return;
    }
    width = attr.width;
    height = attr.height;
}

void WindowSurface::Present(const uint8_t* bgra, int stride, int width, int height)
{
    Impl& s = *impl_;
    Display* d = s.display;
    if (s.use_shm && (s.shm_w != width || s.shm_h != height))
    {
        s.shm.Destroy(d);
        s.shm_w = s.shm_h = 0;
        if (s.shm.Create(d, width, height))
        {
            s.shm_w = width;
            s.shm_h = height;
        }
        else
        {
            s.shm.Destroy(d);
            s.use_shm = false;
        }
    }
    if (s.use_shm)
    {
        XImage* img = s.shm.image;
        for (int y = 0; y < height; ++y)
            std::memcpy(img->data + static_cast<size_t>(img->bytes_per_line) * y, bgra + static_cast<size_t>(stride) * y,
                        static_cast<size_t>(width) * 4);
        XShmPutImage(d, s.window, s.gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                     False);
    }
    else
    {
        const int screen = DefaultScreen(d);
        // XDestroyImage frees the data: hand it a copy of its own.
        char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
        if (copy == nullptr)
            return;
        for (int y = 0; y < height; ++y)
            std::memcpy(copy + static_cast<size_t>(width) * 4 * y, bgra + static_cast<size_t>(stride) * y,
                        static_cast<size_t>(width) * 4);
        XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, copy, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 32, width * 4);
        if (img == nullptr)
        {
            std::free(copy);
            return;
        }
        XPutImage(d, s.window, s.gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XDestroyImage(img);
    }
    XSync(d, False);
}

} // namespace x11
