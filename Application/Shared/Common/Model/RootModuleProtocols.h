#pragma once
// The interfaces the Root module's parts speak to each other through (its
// window controller, presenter and router), and that the rest of the user
// interface reaches the main window by.
#include <functional>
#include <memory>

namespace ui
{
class ViewController;
}

// The main window controller as its router and presenter see it.
class RootWindowInterface
{
public:
    virtual ~RootWindowInterface() = default;
    // Installs a page's view in the page column (the router keeps the controller).
    virtual void addChildViewController(ui::ViewController* controller) = 0;
    virtual void setDeviceNotificationBar(bool show) = 0;
};

class RootModuleInterface
{
public:
    virtual ~RootModuleInterface() = default;
    virtual void hideUserInterface(bool hide) = 0;
    virtual void presentViewControllerWith(int tag) = 0;
    virtual void setRootWindowInterface(RootWindowInterface* window) = 0;
};

class RootModuleRouter
{
public:
    virtual ~RootModuleRouter() = default;
    // completion is called with true when the tag was a page of the table.
    virtual void transitionToController(int tag, std::function<void(bool)> completion) = 0;
    virtual void hideSelectedController(bool hide) = 0;
    virtual RootWindowInterface* mainWindowInterface() const = 0;
    virtual void setMainWindowInterface(RootWindowInterface* window) = 0;
};

// Side-bar tags of the four pages.
enum SideBarTag
{
    kSideBarDial = 10000,
    kSideBarContacts = 10001,
    kSideBarCallLog = 10002,
    kSideBarSettings = 10003,
};
