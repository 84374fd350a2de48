// The main window and the small call window under a real X server with a
// window manager (a private Xvfb with openbox): what their title bars draw
// while they are the active window, while another of our windows or another
// program's window is active, and after minimising, full screen and a resize
// to the minimum; and the geometry each of those leaves behind. Pixels are
// read back from the X server, so a bar that is not repainted shows as such.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZRCustomWindow.h"
#include "ZRCustomizableWindow.h"
#include "ZRMainRenderView.h"
#include "ZRTitlebarView.h"
#include "qt_pump.h"
#include "xvfb_session.h"

namespace
{
// Stopped with the test environment's tear-down: its X server and window
// manager must not outlive the test program.
std::unique_ptr<XvfbSession>& xserverSlot()
{
    static std::unique_ptr<XvfbSession> session = std::make_unique<XvfbSession>();
    return session;
}

XvfbSession& xserver()
{
    return *xserverSlot();
}

// The server and the application that draws on it, made once before the
// first test (the xcb platform reads DISPLAY when the application starts).
class XServerWithWindowManager : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!xserver().Start(true))
        {
            std::fprintf(stderr, "Xvfb with openbox did not start\n");
            std::exit(1);
        }
        setenv("DISPLAY", xserver().name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "confclient-window-states";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        application.reset();
        xserverSlot().reset();
    }

private:
    std::unique_ptr<QApplication> application;
};

#define PUMPED_UNTIL(cond) QT_PUMP_UNTIL(cond)

// A window of another program (a plain X window of the test's own client)
// made active through the window manager.
struct OtherProgram
{
    Window win = 0;
    bool activate()
    {
        if (win == 0)
            win = xserver().MakeWindow(900, 500, 200, 120, 0x336699, 4242);
        return xserver().Xdotool({"windowactivate", "--sync", std::to_string(win)});
    }
    ~OtherProgram()
    {
        if (win != 0)
        {
            XDestroyWindow(xserver().display(), win);
            XFlush(xserver().display());
        }
    }
};

// Brings a window of ours to the front as the active window.
bool activate(QWidget* w)
{
    if (!xserver().Xdotool({"windowactivate", "--sync", std::to_string(w->winId())}))
        return false;
    w->activateWindow();
    return static_cast<bool>(
        PUMPED_UNTIL(w->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive));
}

// Whether the window manager holds a window of ours iconified.
bool iconic(QWidget* w)
{
    const Window id = static_cast<Window>(w->winId());
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    const Atom wmState = XInternAtom(xserver().display(), "WM_STATE", False);
    long state = -1;
    if (XGetWindowProperty(xserver().display(), id, wmState, 0, 2, False, wmState, &type, &format, &n, &left, &data) ==
            Success &&
        data != nullptr && n > 0)
        state = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return state == IconicState;
}

// The colours a bar draws where its state shows: one pixel of its top row
// (clear of the title and the buttons), one of its bottom separator line and
// the darkest pixel of its centred title.
struct BarLook
{
    QRgb top = 0, separator = 0, title = 0;
    bool operator==(const BarLook& o) const { return top == o.top && separator == o.separator && title == o.title; }
};

// What the X server shows of the top `height` rows of a window of ours.
QImage onScreen(QWidget* window, int height)
{
    Display* d = xserver().display();
    XSync(d, False);
    XImage* x = XGetImage(d, static_cast<Window>(window->winId()), 0, 0, static_cast<unsigned>(window->width()),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    QImage shot(window->width(), height, QImage::Format_RGB32);
    shot.fill(Qt::black);
    if (x == nullptr)
        return shot;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < window->width(); ++i)
            shot.setPixel(i, y, static_cast<QRgb>(XGetPixel(x, i, y)) | 0xff000000u);
    XDestroyImage(x);
    return shot;
}

BarLook lookOf(QWidget* window, int barHeight, int separatorY)
{
    const QImage shot = onScreen(window, barHeight);
    BarLook look;
    const int probeX = window->width() / 4;
    look.top = shot.pixel(probeX, 2);
    look.separator = shot.pixel(probeX, separatorY);
    // The title sits in the middle third of the bar.
    int darkest = 256 * 3;
    for (int y = barHeight / 4; y < barHeight * 3 / 4; ++y)
        for (int x = window->width() / 3; x < window->width() * 2 / 3; ++x)
        {
            const QRgb p = shot.pixel(x, y);
            const int v = qRed(p) + qGreen(p) + qBlue(p);
            if (v < darkest)
                darkest = v, look.title = p;
        }
    return look;
}

// The look once painting has caught up: the same on two reads 100 ms apart.
template <class Look>
BarLook settled(Look look)
{
    BarLook last = look();
    QElapsedTimer since;
    since.start();
    PUMPED_UNTIL([&] {
        if (since.elapsed() < 100)
            return false;
        const BarLook now = look();
        const bool same = now == last;
        last = now;
        since.restart();
        return same;
    }());
    return last;
}

std::string describe(const BarLook& l)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "top %06x separator %06x title %06x", l.top & 0xffffff, l.separator & 0xffffff,
                  l.title & 0xffffff);
    return buf;
}

// A state a window is brought to, and whether its bar should then look active.
struct State
{
    const char* name;
    std::function<bool()> reach;
    bool drawnActive;
};

// Brings the window to each state in turn and compares its bar with the look
// it had while active: the same, or different in every part that shows the
// state (the fill too, where `fillShowsState`).
void walk(const std::vector<State>& states, const std::function<BarLook()>& look, bool fillShowsState)
{
    const BarLook active = settled(look);
    for (const State& s : states)
    {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.reach());
        // The bar is repainted on the change; give it the chance.
        const bool matches = static_cast<bool>(PUMPED_UNTIL((look() == active) == s.drawnActive));
        EXPECT_TRUE(matches) << "active: " << describe(active) << "\nnow:    " << describe(look());
        if (s.drawnActive)
            continue;
        const BarLook now = settled(look);
        if (fillShowsState)
        {
            EXPECT_NE(now.top, active.top);
        }
        EXPECT_NE(now.separator, active.separator);
        EXPECT_NE(now.title, active.title);
    }
}

class WindowStates : public ::testing::Test
{
};

// ---- main window ---------------------------------------------------------------------

class MainWindowStates : public WindowStates
{
protected:
    static constexpr int kBar = 36;

    void SetUp() override
    {
        window = std::make_unique<ZRCustomWindow>();
        window->setWindowTitle(QStringLiteral("confclient main window"));
        window->resize(1000, 600);
        window->setTitleBarHeight(kBar, false);
        window->move(60, 60);
        window->show();
        ASSERT_TRUE(PUMPED_UNTIL(window->windowHandle() && window->windowHandle()->isExposed()));
        ASSERT_TRUE(activate(window.get()));
        geometry = window->geometry();
    }
    BarLook look() { return lookOf(window.get(), kBar, kBar - 1); }
    bool iconic() { return ::iconic(window.get()); }

    std::unique_ptr<ZRCustomWindow> window;
    QRect geometry;
};

TEST_F(MainWindowStates, TitleBarDrawsWhetherTheWindowIsActive)
{
    OtherProgram other;
    QWidget ours;
    ours.setWindowTitle(QStringLiteral("another window of ours"));
    ours.resize(300, 200);
    ours.move(700, 400);

    const std::vector<State> states = {
        {"another program's window is active", [&] { return other.activate(); }, false},
        {"the main window is active again", [&] { return activate(window.get()); }, true},
        {"another window of ours is active",
         [&] {
             ours.show();
             return activate(&ours);
         },
         false},
        {"minimised and restored",
         [&] {
             window->showMinimized();
             if (!PUMPED_UNTIL(iconic()))
                 return false;
             window->showNormal();
             return activate(window.get());
         },
         true},
        {"full screen and back",
         [&] {
             window->showFullScreen();
             if (!PUMPED_UNTIL(window->geometry() == window->screen()->geometry()))
                 return false;
             window->showNormal();
             return PUMPED_UNTIL(window->geometry() == geometry) && activate(window.get());
         },
         true},
        {"another program's window active after full screen", [&] { return other.activate(); }, false},
    };
    walk(states, [&] { return look(); }, true);
}

// The large video view knows whether a person can see it when the window
// manager, asked from the desktop rather than by the program, minimises the
// window and brings it back: the last word it gives each time agrees with
// what shows.
TEST_F(MainWindowStates, TheVideoViewKnowsWhenTheWindowManagerMinimisesAndRestoresTheWindow)
{
    auto* view = new ZRMainRenderView(window.get());
    view->setGeometry(0, kBar, 640, 400);
    view->show();
    std::vector<bool> told;
    view->onSeenChanged = [view, &told] { told.push_back(view->isSeen()); };
    ASSERT_TRUE(view->isSeen());

    const std::string id = std::to_string(window->winId());
    ASSERT_TRUE(xserver().Xdotool({"windowminimize", "--sync", id}));
    ASSERT_TRUE(PUMPED_UNTIL(iconic()));
    EXPECT_TRUE(PUMPED_UNTIL(!told.empty() && !told.back()));
    EXPECT_FALSE(view->isSeen());

    told.clear();
    ASSERT_TRUE(activate(window.get()));
    ASSERT_FALSE(iconic());
    EXPECT_TRUE(PUMPED_UNTIL(!told.empty() && told.back()));
    EXPECT_TRUE(view->isSeen());

    told.clear();
    window->hide();
    EXPECT_EQ(told, std::vector<bool>{false});
    told.clear();
    window->show();
    EXPECT_EQ(told, std::vector<bool>{true});
    delete view;
}

TEST_F(MainWindowStates, MinimiseFullScreenAndTheMinimumSizeLeaveAWholeWindow)
{
    const QRect screen = window->screen()->geometry();
    {
        SCOPED_TRACE("minimised, then restored");
        window->showMinimized();
        ASSERT_TRUE(PUMPED_UNTIL(iconic()));
        window->showNormal();
        ASSERT_TRUE(PUMPED_UNTIL(!iconic() && window->isVisible()));
        EXPECT_TRUE(PUMPED_UNTIL(window->geometry() == geometry));
    }
    {
        SCOPED_TRACE("full screen, then back");
        window->showFullScreen();
        ASSERT_TRUE(PUMPED_UNTIL(window->geometry() == screen));
        // The title bar's buttons leave with it; the bar itself still spans the screen.
        EXPECT_TRUE(window->zoomButtonToLayout()->isHidden());
        window->showNormal();
        ASSERT_TRUE(PUMPED_UNTIL(window->geometry() == geometry));
        EXPECT_FALSE(window->zoomButtonToLayout()->isHidden());
    }
    {
        SCOPED_TRACE("resized far below the minimum");
        window->resize(40, 30);
        ASSERT_TRUE(PUMPED_UNTIL(window->size() == window->minimumSize()));
        EXPECT_GT(window->minimumWidth(), 200);
        ASSERT_TRUE(activate(window.get()));
        // Every window button is whole, inside the bar and inside the window.
        const QRect bar(0, 0, window->width(), kBar);
        for (QWidget* b : {window->closeButtonToLayout(), window->minimizeButtonToLayout(), window->zoomButtonToLayout()})
        {
            ASSERT_NE(b, nullptr);
            const QRect r(b->mapTo(window.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(bar.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            EXPECT_TRUE(b->isVisible());
        }
        // The bar's paint reaches the right edge, and its look is still the active one.
        QImage shot;
        EXPECT_TRUE(PUMPED_UNTIL((shot = onScreen(window.get(), kBar)).pixel(window->width() - 3, 2) ==
                                 shot.pixel(window->width() / 4, 2)));
    }
}

// ---- small call window ---------------------------------------------------------------

TEST_F(WindowStates, SmallCallWindowTitleBarDrawsWhetherItIsActive)
{
    ZRCustomizableWindow small;
    small.setWindowTitle(QStringLiteral("OnTalking"));
    small.resize(384, 252);
    small.move(200, 200);
    small.show();
    ASSERT_TRUE(PUMPED_UNTIL(small.windowHandle() && small.windowHandle()->isExposed()));
    ASSERT_TRUE(activate(&small));
    const int bar = static_cast<int>(small.titlebarHeight());
    auto look = [&] { return lookOf(&small, bar, bar - 1); };
    OtherProgram other;

    const std::vector<State> states = {
        {"another program's window is active", [&] { return other.activate(); }, false},
        {"active again", [&] { return activate(&small); }, true},
        {"minimised and restored",
         [&] {
             small.showMinimized();
             if (!PUMPED_UNTIL(iconic(&small)))
                 return false;
             small.showNormal();
             return activate(&small);
         },
         true},
    };
    walk(states, look, false);
}
} // namespace

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new XServerWithWindowManager);
