// A private X server for one test program: Xvfb on a free display number
// (-displayfd), optionally with openbox as the EWMH window manager, and
// helpers to make top-level windows of one flat colour that claim a given
// process id. Everything started here is stopped with the peer helper.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <chrono>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "peer_process_core.h"
#include "wait_until.h"

extern char** environ;

class XvfbSession
{
public:
    // 1280 x 720 at 24 bits; true when the server (and window manager) run.
    bool Start(bool with_window_manager)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        xvfb_.passDescriptor(fds[1], 5);
        // Never the test's own output: a reader of it would wait for Xvfb.
        const bool started = xvfb_.start({"Xvfb", "-displayfd", "5", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                                          "-noreset", "+extension", "Composite"},
                                         "/dev/null");
        close(fds[1]);
        if (!started)
        {
            close(fds[0]);
            return false;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0)
        {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return false;
        name_ = ":" + number.substr(0, number.find('\n'));
        display_ = XOpenDisplay(name_.c_str());
        if (display_ == nullptr)
            return false;
        if (!with_window_manager)
            return true;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                env.push_back(*e);
        env.push_back("DISPLAY=" + name_);
        wm_.setEnvironment(std::move(env));
        if (!wm_.start({"openbox", "--sm-disable"}, "/dev/null"))
            return false;
        if (!WAIT_UNTIL(HasWindowManager()))
            return false;
        // The manager announces itself before it takes new windows: a window
        // mapped in between stays unmanaged. Probe until one is listed.
        const auto deadline = std::chrono::steady_clock::now() + testSupport::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const Window probe = MakeWindow(0, 0, 8, 8, 0, 1);
            const bool managed = static_cast<bool>(testSupport::waitUntil(
                "probe listed", [&] { return IsListed(probe); }, testSupport::yieldStep, std::chrono::seconds(1)));
            XDestroyWindow(display_, probe);
            XSync(display_, False);
            if (managed)
                return true;
        }
        return false;
    }

    ~XvfbSession()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
        wm_.stop();
        xvfb_.stop();
    }

    const std::string& name() const { return name_; }
    Display* display() const { return display_; }

    // A mapped top-level window filled with `rgb`, claiming process `pid`.
    Window MakeWindow(int x, int y, int w, int h, unsigned long rgb, long pid)
    {
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                                   &a);
        XSizeHints hints{};
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(display_, win, &hints);
        const unsigned long p = static_cast<unsigned long>(pid);
        XChangeProperty(display_, win, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        XMapRaised(display_, win);
        XSync(display_, False);
        return win;
    }

    // True once the window manager lists `win` as its topmost client.
    bool IsTopmost(Window win)
    {
        const std::vector<unsigned long> list = Stacking();
        return !list.empty() && list.back() == win;
    }

    bool IsListed(Window win)
    {
        for (unsigned long w : Stacking())
            if (w == win)
                return true;
        return false;
    }

    // Runs a fixed xdotool command on this display.
    bool Xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        testSupport::peerProcessCore tool;
        tool.setEnvironment({"DISPLAY=" + name_});
        return tool.run(all) == 0;
    }

private:
    std::vector<unsigned long> Stacking()
    {
        std::vector<unsigned long> out;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                               XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &n, &after, &data) == Success &&
            data != nullptr && format == 32)
        {
            const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + n);
        }
        if (data != nullptr)
            XFree(data);
        return out;
    }

    bool HasWindowManager()
    {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ok = XGetWindowProperty(display_, DefaultRootWindow(display_),
                                           XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                        n == 1;
        if (data != nullptr)
            XFree(data);
        return ok;
    }

    testSupport::peerProcessCore xvfb_;
    testSupport::peerProcessCore wm_;
    std::string name_;
    Display* display_ = nullptr;
};
