#pragma once
// The Root module: the main window's presenter and router, bound in the
// injection container (the router once per process, a new presenter per
// request).
#include <QPointer>

#include <functional>
#include <memory>

#include "RootModuleProtocols.h"
#include "ui/injector.h"
#include "ui/view_controller.h"

class ZRRootModuleRouter : public RootModuleRouter
{
public:
    // Page table: side-bar tag → controller identifier; empty for other tags.
    static QString classWithTag(int tag);

    // Removes the registry's secondary view, then maps the tag (see the table).
    QString classWithSelector(int tag);
    void transitionToController(int tag, std::function<void(bool)> completion) override;
    void hideSelectedController(bool hide) override;
    RootWindowInterface* mainWindowInterface() const override { return m_mainWindowInterface; }
    void setMainWindowInterface(RootWindowInterface* window) override { m_mainWindowInterface = window; }

    ui::ViewController* selectedController() const { return m_selectedController.get(); }
    void setPresenter(RootModuleInterface* presenter) { m_presenter = presenter; }
    RootModuleInterface* presenter() const { return m_presenter; }
    // Drops the page shown (the main window is going away).
    void reset();

private:
    std::unique_ptr<ui::ViewController> m_selectedController;
    RootWindowInterface* m_mainWindowInterface = nullptr;
    RootModuleInterface* m_presenter = nullptr;
};

class ZRRootModulePresenter : public RootModuleInterface
{
public:
    ZRRootModulePresenter();
    void hideUserInterface(bool hide) override;
    void presentViewControllerWith(int tag) override;
    void setRootWindowInterface(RootWindowInterface* window) override { m_windowInterface = window; }
    RootWindowInterface* windowInterface() const { return m_windowInterface; }
    RootModuleRouter* router() const { return m_router.get(); }

private:
    RootWindowInterface* m_windowInterface = nullptr;
    std::shared_ptr<RootModuleRouter> m_router;
};

class ZRRootModule : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
    static void registerModule();
};
