#pragma once
// The main window controller: builds the window (side bar, overlays, page
// column), routes side-bar clicks to the presenter, installs pages and keeps
// the window verbs the call screens use.
#include <QPointer>

#include <memory>

#include "RootFrameWindow.h"
#include "RootModuleProtocols.h"
#include "RootSideBar.h"
#include "ZRRootContentController.h"
#include "ui/view_controller.h"

class ZRRootWindowController : public ui::WindowController, public RootWindowInterface, public ZRNotificationBarHost
{
public:
    ZRRootWindowController();
    ~ZRRootWindowController() override;

    void addChildViewController(ui::ViewController* controller) override;
    void setDeviceNotificationBar(bool show) override;
    // The side bar's delegate call.
    void sideBarItemIndexSelected(int tag);

    void showSideBar();
    void hideSideBar();
    void wantFullScreem();
    void wantbackGround();
    void wantKeyWindows();
    void wantCloseWindows();
    void talkingUnableCloseDirect();
    void outInCallingUnableCloseDirect();
    void talkingEnableCloseDirect();
    void talkingEndAndCloseWindows();

    RootModuleInterface* eventHandler() const { return m_eventHandler.get(); }
    RootSideBar* sidebar() const { return m_sidebar; }
    RootFrameWindow* frameWindow() const;
    ZRRootContentController* contentController() const;
    ZRNotificationBar* alterView() const { return m_alterView; }

    // What the device notice's words open.
    ZRSideControlBar* sideBar() override { return m_sidebar; }
    void presentPage(int tag) override { sideBarItemIndexSelected(tag); }
    bool hasSecondaryView() override;
    // The settings list and its pages belong to the settings module: these
    // post "SettingsPageRequestNotification" ({"row"} or {"tag"}), which the
    // list observes; in a build without it the device words open the
    // settings column only.
    void selectSettingsRow(int row) override;
    void presentSettingsPage(int tag) override;
    QWidget* pageListView() override;

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;
    void installContentView(QWidget* view) override;

private:
    void layoutPageColumn();

    std::shared_ptr<RootModuleInterface> m_eventHandler;
    QPointer<RootSideBar> m_sidebar;
    QPointer<ZRNotificationBar> m_alterView;
};
