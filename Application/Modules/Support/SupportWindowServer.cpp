#include "SupportWindowServer.h"

#include "x11/x11_screen.h"

#include <QFile>

#include <X11/Xlib.h>

bool isListableWindow(const SupportWindowInfo& info)
{
    return !info.name.isEmpty() && !info.ownerName.isEmpty() && info.layer <= 15 && info.hasBounds;
}

QString processNameOfPid(qint32 pid)
{
    if (pid <= 0)
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(comm.read(256)).trimmed();
}

SupportWindowServer& SupportWindowServer::shared()
{
    static SupportWindowServer server;
    return server;
}

SupportWindowServer::~SupportWindowServer() = default;

void SupportWindowServer::reopen(const char* displayName)
{
    m_screen.reset();
    m_tried = false;
    m_useName = displayName != nullptr;
    m_displayName = displayName != nullptr ? QByteArray(displayName) : QByteArray();
}

x11::Screen* SupportWindowServer::screen()
{
    if (!m_tried)
    {
        m_tried = true;
        m_screen = x11::Screen::Open(m_useName ? m_displayName.constData() : nullptr);
        // Every window's own picture is kept, so a window's thumbnail never
        // shows what lies over it.
        if (m_screen)
            m_screen->KeepWindowPictures();
    }
    return m_screen.get();
}

bool SupportWindowServer::isAvailable()
{
    return screen() != nullptr;
}

bool SupportWindowServer::hasWindowManager()
{
    return screen() != nullptr && !m_screen->StackingList().empty();
}

SupportWindowInfo SupportWindowServer::describe(unsigned long window)
{
    SupportWindowInfo info;
    info.windowNumber = static_cast<quint32>(window);
    info.ownerPid = m_screen->WindowPid(window);
    info.name = QString::fromStdString(m_screen->WindowName(window));
    info.ownerName = processNameOfPid(info.ownerPid);
    info.layer = m_screen->WindowLayer(window);
    x11::Rect r;
    bool viewable = false;
    if (m_screen->WindowRect(window, r, viewable) && viewable)
    {
        info.bounds = QRect(r.x, r.y, r.width, r.height);
        info.hasBounds = true;
    }
    return info;
}

std::vector<SupportWindowInfo> SupportWindowServer::onScreenWindows()
{
    std::vector<SupportWindowInfo> out;
    if (!screen())
        return out;
    const std::vector<unsigned long> stack = m_screen->StackingList();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    {
        SupportWindowInfo info = describe(*it);
        if (info.hasBounds)
            out.push_back(std::move(info));
    }
    return out;
}

std::optional<SupportWindowInfo> SupportWindowServer::window(quint32 number)
{
    if (!screen() || number == 0)
        return std::nullopt;
    for (unsigned long w : m_screen->StackingList())
        if (w == number)
        {
            SupportWindowInfo info = describe(w);
            if (info.hasBounds)
                return info;
            return std::nullopt;
        }
    return std::nullopt;
}

std::optional<std::vector<SupportWindowInfo>> SupportWindowServer::windowsAbove(quint32 number)
{
    if (!screen())
        return std::nullopt;
    const std::vector<unsigned long> stack = m_screen->StackingList();
    std::vector<SupportWindowInfo> above;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    {
        if (*it == number)
        {
            // A window the manager still lists but that is gone or hidden is not on screen.
            if (!describe(*it).hasBounds)
                return std::nullopt;
            return above;
        }
        SupportWindowInfo info = describe(*it);
        if (info.hasBounds)
            above.push_back(std::move(info));
    }
    return std::nullopt;
}

std::optional<QStringList> SupportWindowServer::propertyNames(quint32 number)
{
    if (!screen() || number == 0)
        return std::nullopt;
    Display* d = m_screen->display();
    // A request with a reply tells of a gone window by its status, whichever
    // error handler the process has at the moment.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, number, &attributes) == 0)
        return std::nullopt;
    const int errors = x11::Screen::ErrorCount();
    int count = 0;
    Atom* atoms = XListProperties(d, number, &count);
    XSync(d, False);
    if (x11::Screen::ErrorCount() != errors)
    {
        if (atoms != nullptr)
            XFree(atoms);
        return std::nullopt;
    }
    QStringList names;
    for (int i = 0; i < count; ++i)
    {
        char* name = XGetAtomName(d, atoms[i]);
        if (name != nullptr)
        {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    if (atoms != nullptr)
        XFree(atoms);
    return names;
}

std::vector<SupportScreenInfo> SupportWindowServer::screens()
{
    std::vector<SupportScreenInfo> out;
    if (!screen())
        return out;
    for (const x11::Monitor& m : m_screen->MonitorList())
        out.push_back(
            {static_cast<quint32>(m.output), QRect(m.rect.x, m.rect.y, m.rect.width, m.rect.height)});
    return out;
}

namespace
{
QImage imageOf(const std::vector<uint8_t>& bgra, int width, int height)
{
    if (width <= 0 || height <= 0 || bgra.size() < static_cast<size_t>(width) * height * 4)
        return QImage();
    // B, G, R, X bytes are Qt's RGB32 words on a little-endian machine.
    return QImage(bgra.data(), width, height, width * 4, QImage::Format_RGB32).copy();
}
} // namespace

QImage SupportWindowServer::windowImage(quint32 number)
{
    if (!screen() || number == 0)
        return QImage();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!m_screen->GrabWindow(number, px, w, h))
        return QImage();
    return imageOf(px, w, h);
}

QImage SupportWindowServer::screenImage(const QRect& area)
{
    if (!screen())
        return QImage();
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!m_screen->GrabScreen(px, w, h))
        return QImage();
    const QImage whole = imageOf(px, w, h);
    const QRect part = area.intersected(whole.rect());
    return part.isEmpty() ? QImage() : whole.copy(part);
}

qint32 SupportWindowServer::activeOwnerPid()
{
    if (!screen())
        return 0;
    const unsigned long active = m_screen->ActiveWindow();
    return active != 0 ? m_screen->WindowPid(active) : 0;
}

bool SupportWindowServer::activate(quint32 number)
{
    return screen() != nullptr && number != 0 && m_screen->ActivateWindow(number);
}
