#pragma once
// The in-call module: its presenter, router and interactor bound in the
// injection container, the in-call controller registered as
// "ZRCallManagerVC" for the main window's content, and the main window's
// verbs handed to the controller.
#include "ui/injector.h"

class CallManagerViewInterface
{
public:
    virtual ~CallManagerViewInterface() = default;
};

class CallManagerModuleInteractorOutput
{
public:
    virtual ~CallManagerModuleInteractorOutput() = default;
};

class CallManagerModuleInterface
{
public:
    virtual ~CallManagerModuleInterface() = default;
    virtual void setUserInterface(CallManagerViewInterface* view) = 0;
};

class CallManagerModuleInteractorInput
{
public:
    virtual ~CallManagerModuleInteractorInput() = default;
    virtual void setOutputInterface(CallManagerModuleInteractorOutput* output) = 0;
};

class CallManagerModuleRouter
{
public:
    virtual ~CallManagerModuleRouter() = default;
};

// The presenter: nothing flows through it yet; the view is not kept.
class ZRCallManagerPresenter final : public CallManagerModuleInterface
{
public:
    void setUserInterface(CallManagerViewInterface*) override {}
};

class ZRCallManagerModuleRouter final : public CallManagerModuleRouter
{
};

class ZRCallManagerModuleInteractor final : public CallManagerModuleInteractorInput
{
public:
    void setOutputInterface(CallManagerModuleInteractorOutput* output) override { m_output = output; }
    CallManagerModuleInteractorOutput* output() const { return m_output; }

private:
    CallManagerModuleInteractorOutput* m_output = nullptr;
};

class ZRCallManagerModule final : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
    // Joins the container and registers the controller.
    static void registerModule();
    // Registers "ZRCallManagerVC" in the controller registry.
    static void registerController();
};
