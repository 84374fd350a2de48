#include "CallServices.h"

#include "AppDelegate.h"
#include "ZRCallWindowHooks.h"
#include "ZRSettingsDataSource.h"

namespace
{
const QString kDeviceDescription = QStringLiteral("Device");
} // namespace

void installCallServiceHooks(const AppDelegate& delegate)
{
    ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
    h.deviceSetting = [](const QString& key) {
        return ZRSettingsDataSource::getInstance()
            .valueForSettingName(kDeviceDescription, key)
            .value_or(QString());
    };
    h.saveDeviceSetting = [](const QString& key, const QString& value) {
        ZRSettingsDataSource::getInstance().saveValueForSettingName(kDeviceDescription, key, value);
    };
    const AppDelegate* app = &delegate;
    h.isNetworkReachable = [app] { return app->isInternetReachable(); };
}

void removeCallServiceHooks()
{
    ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
    h.deviceSetting = nullptr;
    h.saveDeviceSetting = nullptr;
    h.isNetworkReachable = nullptr;
}
