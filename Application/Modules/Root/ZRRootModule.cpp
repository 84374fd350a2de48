#include "ZRRootModule.h"

#include "InitManager.h"

QString ZRRootModuleRouter::classWithTag(int tag)
{
    switch (tag)
    {
    case kSideBarDial:
        return QStringLiteral("ZRDialController");
    case kSideBarContacts:
        return QStringLiteral("ZRContactController");
    case kSideBarCallLog:
        return QStringLiteral("ZRCallLogController");
    case kSideBarSettings:
        return QStringLiteral("ZRSettingListController");
    default:
        return QString();
    }
}

QString ZRRootModuleRouter::classWithSelector(int tag)
{
    InitManager& registry = InitManager::getInstance();
    if (QWidget* secondary = registry.secondaryView)
    {
        secondary->setParent(nullptr);
        secondary->deleteLater();
        registry.secondaryView = nullptr;
    }
    return classWithTag(tag);
}

void ZRRootModuleRouter::transitionToController(int tag, std::function<void(bool)> completion)
{
    const QString identifier = classWithSelector(tag);
    if (identifier.isEmpty())
        return;
    if (m_selectedController && m_selectedController->identifier() == identifier)
    {
        // A click on the entry of the page shown keeps it: the column is
        // never left empty (the window opens on a page).
    }
    else
    {
        auto next = ui::ControllerRegistry::shared().instantiateAs<ui::ViewController>(identifier);
        if (!next)
        {
            qWarning("no page is registered as %s", qPrintable(identifier));
            return;
        }
        Q_ASSERT_X(m_mainWindowInterface, "transitionToController", "mainWindowInterface is set");
        if (m_selectedController && m_selectedController->isViewLoaded())
            m_selectedController->view()->setParent(nullptr);
        m_selectedController = std::move(next);
        InitManager::getInstance().primaryController = m_selectedController.get();
        if (m_mainWindowInterface)
            m_mainWindowInterface->addChildViewController(m_selectedController.get());
    }
    if (completion)
        completion(true);
}

void ZRRootModuleRouter::hideSelectedController(bool hide)
{
    if (m_selectedController && m_selectedController->isViewLoaded())
        m_selectedController->view()->setVisible(!hide);
}

void ZRRootModuleRouter::reset()
{
    m_selectedController.reset();
    m_mainWindowInterface = nullptr;
}

ZRRootModulePresenter::ZRRootModulePresenter()
{
    if (auto injector = ui::Injector::defaultInjector())
        m_router = injector->get<RootModuleRouter>();
    if (auto* router = dynamic_cast<ZRRootModuleRouter*>(m_router.get()))
        router->setPresenter(this);
}

void ZRRootModulePresenter::hideUserInterface(bool hide)
{
    if (m_router)
        m_router->hideSelectedController(hide);
}

void ZRRootModulePresenter::presentViewControllerWith(int tag)
{
    if (m_router)
        m_router->transitionToController(tag, [](bool) {});
}

void ZRRootModule::configure(ui::Injector& injector)
{
    injector.bindShared<ZRRootModuleRouter>([] { return std::make_shared<ZRRootModuleRouter>(); },
                                            ui::Injector::Scope::singleton);
    injector.bindProtocol<RootModuleRouter, ZRRootModuleRouter>();
    injector.bindProtocol<RootModuleInterface, ZRRootModulePresenter>();
}

void ZRRootModule::registerModule()
{
    ui::Injector::registerModule(std::make_unique<ZRRootModule>());
}
