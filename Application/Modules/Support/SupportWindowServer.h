#pragma once
// What the share pages ask of the window server: the on-screen windows front
// to back with their titles, owners (_NET_WM_PID), layers and places, the
// monitors with their real places, the picture of one window alone (its own
// contents through XComposite, whatever lies over it) or of a screen area,
// and the window manager's raise. One connection to the X server of the
// user interface, opened on first use; main thread only. Without a display
// every list is empty and every picture null.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace x11
{
class Screen;
}

struct SupportWindowInfo
{
    quint32 windowNumber = 0;
    qint32 ownerPid = 0;
    QString name;      // the window's title
    QString ownerName; // the owning process's name; empty when unknown
    int layer = 0;     // see x11::Screen::WindowLayer
    QRect bounds;      // root coordinates, top-left origin
    bool hasBounds = false;
};

struct SupportScreenInfo
{
    quint32 displayID = 0; // the RandR output the capture library takes for this screen
    QRect frame;           // root coordinates, top-left origin
};

// A window the pages list: a title and an owner name, both non-empty, a
// layer of at most 15 and a place.
bool isListableWindow(const SupportWindowInfo& info);
// The name of a running process (its "comm"); empty when it is gone.
QString processNameOfPid(qint32 pid);

class SupportWindowServer
{
public:
    static SupportWindowServer& shared();
    ~SupportWindowServer();

    // Connects to another display from now on (null: $DISPLAY).
    void reopen(const char* displayName);
    bool isAvailable();
    // An EWMH window manager answers (raise and focus requests are honoured).
    bool hasWindowManager();

    // Managed, mapped windows, frontmost first.
    std::vector<SupportWindowInfo> onScreenWindows();
    // The window alone; none when it is gone or unmapped.
    std::optional<SupportWindowInfo> window(quint32 number);
    // The on-screen windows above it, frontmost first; none when it is not on screen.
    std::optional<std::vector<SupportWindowInfo>> windowsAbove(quint32 number);
    // The window's property names, none once the window is gone.
    std::optional<QStringList> propertyNames(quint32 number);

    std::vector<SupportScreenInfo> screens();

    QImage windowImage(quint32 number);
    QImage screenImage(const QRect& area);

    // The owner of the focused window; 0 when none.
    qint32 activeOwnerPid();
    bool activate(quint32 number);

private:
    SupportWindowServer() = default;
    x11::Screen* screen();
    SupportWindowInfo describe(unsigned long window);

    std::unique_ptr<x11::Screen> m_screen;
    bool m_tried = false;
    QByteArray m_displayName;
    bool m_useName = false;
};
