#pragma once
// The call's "more" menu and its device switcher. The menu is one row of
// "Device" (opens the switcher), "Hide" (rearranges the small picture) and
// "Full" ("Quit full" in full screen). The switcher has a list per device
// kind, each starting with "Use system default device": a choice switches the
// speaker or microphone of the running call at once (a camera is only
// stored) and is stored as the device setting. The lists refresh when a
// plugged or pulled device has settled. Main thread only.
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <array>
#include <functional>

class QAbstractButton;

class ZRDeviceChangeMenuView final : public QWidget
{
public:
    enum Row
    {
        Speaker = 0,
        Microphone = 1,
        Camera = 2,
    };
    explicit ZRDeviceChangeMenuView(QWidget* parent = nullptr);
    // Runs before a chosen device is switched.
    std::function<void()> chooseBlock;
    QComboBox* comboBox(Row row) const { return m_boxes[size_t(row)]; }
    // Fills the lists and selects the stored device of each.
    void reload();
    // After a settled change: selects the running call's device (plugged in)
    // or the stored one (pulled out); the first entry when it is gone.
    void refresh(bool connected);
    void choose(Row row, const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QComboBox*, 3> m_boxes{};
    bool m_filling = false;
};

class ZRMoreSubMenuView final : public QWidget
{
public:
    explicit ZRMoreSubMenuView(QWidget* parent = nullptr);
    ZRDeviceChangeMenuView* deviceMenu() const { return m_devices; }
    QAbstractButton* deviceButton() const { return m_device; }
    QAbstractButton* hideButton() const { return m_hide; }
    QAbstractButton* fullButton() const { return m_full; }
    // "Full" or "Quit full" by the window's state.
    void updateFullTitle();
    // Before each opening: "Hide" acts only in a video call (grey otherwise).
    void changeMenuState();

protected:
    void leaveEvent(QEvent* event) override;
    // The pointer on "Device" shows the switcher, on "Hide" or "Full" hides it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitKeepingBottom();
    ZRDeviceChangeMenuView* m_devices;
    QAbstractButton* m_device;
    QAbstractButton* m_hide;
    QAbstractButton* m_full;
};
