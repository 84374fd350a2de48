#pragma once
// The main window's top-level widget. It keeps the close rule of the call
// screens (while closing is forbidden, a close asks the in-call screens
// instead, through "DidClickWindowCloseBtnNotification") and tells when it
// becomes the key window ("DidMainWindowBecomeKeyNotification"). It carries
// the platform's own frame; the self-drawn frame takes its place later.
#include <QWidget>

inline constexpr const char* kDidClickWindowCloseBtnNotification = "DidClickWindowCloseBtnNotification";
inline constexpr const char* kDidMainWindowBecomeKeyNotification = "DidMainWindowBecomeKeyNotification";

class RootFrameWindow : public QWidget
{
public:
    RootFrameWindow();

    bool allColoseWindows() const { return m_allowClose; }
    void setAllColoseWindows(bool allow) { m_allowClose = allow; }
    // The close button's check: closes when allowed, else posts the notice.
    void checkPerformClose();
    void toggleFullScreen();
    void miniaturize();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_allowClose = true;
    bool m_closingChecked = false;
};
