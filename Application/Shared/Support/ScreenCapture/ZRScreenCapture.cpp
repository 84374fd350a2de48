#include "ZRScreenCapture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace
{
struct DisplayCloser
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window property as a list of 32-bit items (longs in Xlib); empty when absent.
std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32)
    {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return out;
}

bool hasAtom(Display* d, Window w, const char* property, const char* atom)
{
    const Atom wanted = XInternAtom(d, atom, False);
    for (unsigned long a : cardinals(d, w, property, XA_ATOM))
        if (a == wanted)
            return true;
    return false;
}

// Bottom to top: the window manager's stacking list, or the root's children.
std::vector<Window> stackingOrder(Display* d, Window root)
{
    std::vector<unsigned long> list = cardinals(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!list.empty())
        return std::vector<Window>(list.begin(), list.end());
    Window parent = 0, rootReturn = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &n) && children)
    {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

QString className(Display* d, Window w)
{
    XClassHint hint{};
    QString name;
    if (XGetClassHint(d, w, &hint))
    {
        name = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    return name;
}

QImage grabScreenArea(const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    const QRect whole = screen->geometry();
    const QRect r = area.isNull() ? whole : area.intersected(whole);
    if (r.isEmpty())
        return QImage();
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}
} // namespace

void ZRScreenCapture::updateWindowList()
{
    m_prunedWindowList.clear();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    std::vector<Window> order = stackingOrder(d, root);
    std::reverse(order.begin(), order.end()); // front to back
    for (Window w : order)
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, w, &attributes) || attributes.c_class == InputOnly)
            continue;
        const bool onScreen = attributes.map_state == IsViewable;
        if ((listOptions & kOnScreenOnly) && !onScreen)
            continue;
        if ((listOptions & kExcludeDesktopElements) &&
            hasAtom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"))
            continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        ZRWindowEntry entry;
        QString owner = className(d, w);
        if (owner.isEmpty())
            owner = QStringLiteral("((unknwown))");
        const std::vector<unsigned long> pid = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
        entry.applicationName = QStringLiteral("%1 (%2)").arg(owner).arg(pid.empty() ? 0UL : pid.front());
        entry.frame = QRect(x, y, attributes.width, attributes.height);
        entry.windowOrigin = QStringLiteral("%1/%2").arg(x).arg(y);
        entry.windowSize = QStringLiteral("%1*%2").arg(attributes.width).arg(attributes.height);
        entry.windowID = w;
        entry.windowLevel = hasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE")   ? 3
                            : hasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_BELOW") ? -1
                                                                                    : 0;
        entry.windowOrder = static_cast<int>(m_prunedWindowList.size());
        m_prunedWindowList.push_back(entry);
    }
}

QString ZRScreenCapture::nameOfWindowAtIndex(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_prunedWindowList.size()))
        return QString();
    return m_prunedWindowList[static_cast<size_t>(index)].applicationName;
}

QImage ZRScreenCapture::newScreenshot() const
{
    return grabScreenArea(QRect());
}

QImage ZRScreenCapture::newScreenshotForWindowIndex(int index) const
{
    return newScreenshotForWindowsSelection({index});
}

QImage ZRScreenCapture::newScreenshotForWindowsSelection(const std::vector<int>& indexes) const
{
    std::vector<ZRWindowEntry> chosen;
    for (int i : indexes)
        if (i >= 0 && i < static_cast<int>(m_prunedWindowList.size()))
            chosen.push_back(m_prunedWindowList[static_cast<size_t>(i)]);
    if (chosen.empty())
        return QImage();
    const std::vector<quint64> ids = newWindowListFromSelectedObjects(chosen);
    const QImage screen = grabScreenArea(QRect());
    if (screen.isNull())
        return screen;
    QRect bounds;
    for (const ZRWindowEntry& e : chosen)
        bounds |= e.frame;
    const QRect area = imageBounds == Bounds::null ? bounds : screen.rect();
    // Only the chosen windows: everything else clear, back to front.
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        for (const ZRWindowEntry& e : chosen)
            if (e.windowID == *it)
                p.drawImage(e.frame.topLeft() - area.topLeft(), screen.copy(e.frame));
    p.end();
    return image;
}

std::vector<quint64> ZRScreenCapture::newWindowListFromSelectedObjects(std::vector<ZRWindowEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZRWindowEntry& a, const ZRWindowEntry& b) { return a.windowOrder < b.windowOrder; });
    std::vector<quint64> ids;
    for (const ZRWindowEntry& e : entries)
        ids.push_back(e.windowID);
    return ids;
}

void ZRScreenCapture::setSingleWindowOptions(int choice)
{
    static const quint32 kOptions[] = {2, 10, 8, 12, 4};
    windowOptions = choice >= 0 && choice < 5 ? kOptions[choice] : 0;
}

QImage windowImageShot(QWidget* window)
{
    if (!window || !window->isVisible() || !window->screen())
        return QImage();
    return grabScreenArea(window->frameGeometry());
}
