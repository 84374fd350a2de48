#pragma once
// Pictures of what is on screen: the list of the windows on screen with a
// few descriptive fields, and images of the whole screen, of one listed
// window or of a selection, under option words the caller sets. Over the X
// server (EWMH client list, or the root's children without a window
// manager). Main thread.
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

struct ZRWindowEntry
{
    QString applicationName; // "<class> (<pid>)"
    QString windowOrigin;    // "x/y"
    QString windowSize;      // "w*h"
    quint64 windowID = 0;
    int windowLevel = 0;     // 3 kept above, -1 kept below, 0 normal
    int windowOrder = 0;     // position in the list when added, from 0
    QRect frame;             // on the screen
};

class ZRScreenCapture
{
public:
    enum ListOption : quint32
    {
        kOnScreenOnly = 1,
        kOnScreenAboveWindow = 2,
        kOnScreenBelowWindow = 4,
        kIncludingWindow = 8,
        kExcludeDesktopElements = 16,
    };
    enum ImageOption : quint32
    {
        kIgnoreFraming = 1,
        kShouldBeOpaque = 2,
        kOnlyShadows = 4,
    };
    enum class Bounds
    {
        infinite, // the whole desktop
        null,     // fit the chosen windows tightly
    };

    quint32 listOptions = kOnScreenOnly;
    quint32 windowOptions = kIncludingWindow;
    quint32 imageOptions = 0;
    Bounds imageBounds = Bounds::infinite;
    bool cursorOnTop = false; // kept only

    // Asks the X server for the windows, front to back.
    void updateWindowList();
    const std::vector<ZRWindowEntry>& windowList() const { return m_prunedWindowList; }
    QString nameOfWindowAtIndex(int index) const;

    QImage newScreenshot() const;
    QImage newScreenshotForWindowIndex(int index) const;
    QImage newScreenshotForWindowsSelection(const std::vector<int>& indexes) const;
    // The windows' ids in "windowOrder".
    static std::vector<quint64> newWindowListFromSelectedObjects(std::vector<ZRWindowEntry> entries);
    bool saveScreenAsJPGToFileURL(const QString&) const { return false; }

    void setOffscreenWindowsEnabled(bool on) { changeBits(listOptions, kOnScreenOnly, !on); }
    bool isOffscreenWindowsEnabled() const { return !(listOptions & kOnScreenOnly); }
    void setDesktopWindowsEnabled(bool on) { changeBits(listOptions, kExcludeDesktopElements, !on); }
    bool isDesktopWindowsEnabled() const { return !(listOptions & kExcludeDesktopElements); }
    void setFramingEffectsEnabled(bool on) { changeBits(imageOptions, kIgnoreFraming, on); }
    bool isFramingEffectsEnabled() const { return imageOptions & kIgnoreFraming; }
    void setImageOpaque(bool on) { changeBits(imageOptions, kShouldBeOpaque, on); }
    bool isImageOpaque() const { return imageOptions & kShouldBeOpaque; }
    void setShadowsOnly(bool on) { changeBits(imageOptions, kOnlyShadows, on); }
    bool isShadowsOnly() const { return imageOptions & kOnlyShadows; }
    void setTightFit(bool on) { imageBounds = on ? Bounds::null : Bounds::infinite; }
    bool isTightFit() const { return imageBounds == Bounds::null; }
    // 0 → 2, 1 → 10, 2 → 8, 3 → 12, 4 → 4, others → 0.
    void setSingleWindowOptions(int choice);

    static void changeBits(quint32& word, quint32 bits, bool set) { word = set ? (word | bits) : (word & ~bits); }

private:
    std::vector<ZRWindowEntry> m_prunedWindowList;
};

// An image of one of the application's own windows as it shows on screen
// (with what lies over it); null when it is not on a screen.
QImage windowImageShot(QWidget* window);
