#pragma once
// Between a settings page and its value model: the page asks through the
// presenter (SettingControllerEventAgent); the presenter forwards to its
// interactor, which owns the page's own value model, and calls back into the
// page to build its rows, show or hide its save button and refresh device
// lists. Presenter, interactor and model live as long as the page, so
// unsaved edits go with it. Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

#include "ZRSettingsDataSource.h"
#include "ui/injector.h"
#include "NotificationNames.h"

// The page's side.
class SettingsViewInterface
{
public:
    virtual ~SettingsViewInterface() = default;
    virtual void initializeSettingItemCells(const std::vector<ZRSettingElementPtr>&) {}
    virtual void showActionBtn(bool) {}
    virtual void updateSettingItemWithDiviceAddOrRemove(bool) {}
};

class SettingsModuleInteractorOutput
{
public:
    virtual ~SettingsModuleInteractorOutput() = default;
};

class SettingsModuleInteractorInput
{
public:
    virtual ~SettingsModuleInteractorInput() = default;
    virtual void setOutputInterface(SettingsModuleInteractorOutput* output) = 0;
    virtual const std::vector<ZRSettingElementPtr>& loadSettingItemsForFile(const QString& fileName) = 0;
    virtual void setSettingValue(const QVariant& value, const QString& key) = 0;
    virtual void discardSettingValueForKey(const QString& key) = 0;
    virtual bool isSettingsContentChanged() = 0;
    virtual ZRSettingsSaveResult synchronizeSettings() = 0;
};

class SettingControllerEventAgent
{
public:
    virtual ~SettingControllerEventAgent() = default;
    virtual void setUserInterface(SettingsViewInterface* page) = 0;
    virtual void createViewsForFile(const QString& fileName) = 0;
    virtual void storeSettingData(const QVariant& value, const QString& key) = 0;
    virtual void discardSettingForKey(const QString& key) = 0;
    // The keys refused (ports out of range) and those the core did not
    // store; both stay staged.
    virtual ZRSettingsSaveResult saveSettings() = 0;
    virtual void addObserver() = 0;
    virtual void removeObserver() = 0;
};

class ZRSettingsModuleInteractor : public SettingsModuleInteractorInput
{
public:
    explicit ZRSettingsModuleInteractor(const ZRSettingsBundle& bundle = ZRSettingsBundle::mainBundle());
    void setOutputInterface(SettingsModuleInteractorOutput* output) override { m_output = output; }
    const std::vector<ZRSettingElementPtr>& loadSettingItemsForFile(const QString& fileName) override;
    void setSettingValue(const QVariant& value, const QString& key) override;
    void discardSettingValueForKey(const QString& key) override;
    bool isSettingsContentChanged() override;
    ZRSettingsSaveResult synchronizeSettings() override;
    ZRSettingsDataSource& dataSource() { return *m_dataSource; }

private:
    SettingsModuleInteractorOutput* m_output = nullptr;
    std::unique_ptr<ZRSettingsDataSource> m_dataSource;
};

inline constexpr const char* kDidEnterStableConnectNotification = notify::kDidEnterStableConnectNotification;
inline constexpr const char* kDidEnterStableDisConnectNotification =
    notify::kDidEnterStableDisConnectNotification;

class ZRSettingsModulePresenter : public SettingControllerEventAgent, public SettingsModuleInteractorOutput
{
public:
    explicit ZRSettingsModulePresenter(std::unique_ptr<SettingsModuleInteractorInput> interactor = nullptr);
    ~ZRSettingsModulePresenter() override;

    void setUserInterface(SettingsViewInterface* page) override { m_page = page; }
    void createViewsForFile(const QString& fileName) override;
    void storeSettingData(const QVariant& value, const QString& key) override;
    void discardSettingForKey(const QString& key) override;
    ZRSettingsSaveResult saveSettings() override;
    void addObserver() override;
    void removeObserver() override;

    SettingsModuleInteractorInput& interactor() { return *m_interactor; }

private:
    std::unique_ptr<SettingsModuleInteractorInput> m_interactor;
    SettingsViewInterface* m_page = nullptr;
    QObject m_observerOwner;
    bool m_observing = false;
};

// Binds SettingControllerEventAgent to a new presenter per request.
class ZRSettingsModule : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
    static void registerModule();
};

// The presenter the container gives a page (a new one when none is bound).
std::shared_ptr<SettingControllerEventAgent> makeSettingsEventAgent();
