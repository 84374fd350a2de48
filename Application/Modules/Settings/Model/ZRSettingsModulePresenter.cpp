#include "ZRSettingsModulePresenter.h"

#include "ui/notification_center.h"

ZRSettingsModuleInteractor::ZRSettingsModuleInteractor(const ZRSettingsBundle& bundle)
    : m_dataSource(std::make_unique<ZRSettingsDataSource>(bundle))
{
}

const std::vector<ZRSettingElementPtr>& ZRSettingsModuleInteractor::loadSettingItemsForFile(const QString& fileName)
{
    return m_dataSource->loadSettingsFromFile(fileName);
}

void ZRSettingsModuleInteractor::setSettingValue(const QVariant& value, const QString& key)
{
    m_dataSource->setSettingItemData(value, key);
}

void ZRSettingsModuleInteractor::discardSettingValueForKey(const QString& key)
{
    m_dataSource->discardSettingDataForKey(key);
}

bool ZRSettingsModuleInteractor::isSettingsContentChanged()
{
    return m_dataSource->isSettingsContentChanged();
}

ZRSettingsSaveResult ZRSettingsModuleInteractor::synchronizeSettings()
{
    return m_dataSource->synchronizeSettings();
}

ZRSettingsModulePresenter::ZRSettingsModulePresenter(std::unique_ptr<SettingsModuleInteractorInput> interactor)
    : m_interactor(interactor ? std::move(interactor) : std::make_unique<ZRSettingsModuleInteractor>())
{
    m_interactor->setOutputInterface(this);
}

ZRSettingsModulePresenter::~ZRSettingsModulePresenter()
{
    removeObserver();
}

void ZRSettingsModulePresenter::createViewsForFile(const QString& fileName)
{
    const std::vector<ZRSettingElementPtr>& elements = m_interactor->loadSettingItemsForFile(fileName);
    if (m_page)
        m_page->initializeSettingItemCells(elements);
}

void ZRSettingsModulePresenter::storeSettingData(const QVariant& value, const QString& key)
{
    m_interactor->setSettingValue(value, key);
    if (m_page)
        m_page->showActionBtn(m_interactor->isSettingsContentChanged());
}

void ZRSettingsModulePresenter::discardSettingForKey(const QString& key)
{
    m_interactor->discardSettingValueForKey(key);
}

ZRSettingsSaveResult ZRSettingsModulePresenter::saveSettings()
{
    return m_interactor->synchronizeSettings();
}

void ZRSettingsModulePresenter::addObserver()
{
    if (m_observing)
        return;
    m_observing = true;
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    center.addObserver(QLatin1String(notify::kDidEnterStableConnectNotification), &m_observerOwner,
                       [this](const ui::Notification&) {
                           if (m_page)
                               m_page->updateSettingItemWithDiviceAddOrRemove(true);
                       });
    center.addObserver(QLatin1String(notify::kDidEnterStableDisConnectNotification), &m_observerOwner,
                       [this](const ui::Notification&) {
                           if (m_page)
                               m_page->updateSettingItemWithDiviceAddOrRemove(false);
                       });
}

void ZRSettingsModulePresenter::removeObserver()
{
    if (!m_observing)
        return;
    m_observing = false;
    ui::NotificationCenter::defaultCenter().removeObservers(&m_observerOwner);
}

void ZRSettingsModule::configure(ui::Injector& injector)
{
    injector.bindShared<SettingControllerEventAgent>(
        [] { return std::make_shared<ZRSettingsModulePresenter>(); }, ui::Injector::Scope::perRequest);
}

void ZRSettingsModule::registerModule()
{
    ui::Injector::registerModule(std::make_unique<ZRSettingsModule>());
}

std::shared_ptr<SettingControllerEventAgent> makeSettingsEventAgent()
{
    if (auto injector = ui::Injector::defaultInjector())
        if (auto agent = injector->get<SettingControllerEventAgent>())
            return agent;
    return std::make_shared<ZRSettingsModulePresenter>();
}
