#pragma once
// The controls' sources over the running core: the bridge's entry points for
// the title bar's status line and the device check, and the core's
// notifications of the status line handed to the main thread.
#include "ZRAttributeTitleView.h"
#include "ZRDeviceNotice.h"

#include <QPointer>

#include <vector>

class ZRLogicAttributeTitleSource final : public ZRAttributeTitleSource
{
public:
    QString currentUseIP() override;
    bool isCloudAccountRegister() override;
    bool isSipAccountRegister() override;
    bool isH323AccountRegister() override;
    int currentStatus() override;
    std::optional<QString> currentNumber() override;
    std::optional<SipNames> sipProfile() override;
    std::optional<QString> h323Name() override;
    int intConfig(const char* file, const char* section, const char* key, int def) override;
    QString stringConfig(const char* file, const char* section, const char* key) override;
};

// Observes the core's four notifications of the status line for as long as
// it lives; each is handled on the main thread, in arrival order, while the
// view exists. Destroying it waits for an observer call running on the
// core's thread.
class ZRAttributeTitleCoreObserver
{
public:
    explicit ZRAttributeTitleCoreObserver(ZRAttributeTitleView* view);
    ~ZRAttributeTitleCoreObserver();
    ZRAttributeTitleCoreObserver(const ZRAttributeTitleCoreObserver&) = delete;
    ZRAttributeTitleCoreObserver& operator=(const ZRAttributeTitleCoreObserver&) = delete;

private:
    QPointer<ZRAttributeTitleView> m_view;
    std::vector<int> m_ids;
};

class ZRLogicDeviceStateSource final : public ZRDeviceStateSource
{
public:
    bool isCoreReady() override;
    int cameraState() override;
    std::optional<std::vector<QString>> audioInputDevices() override;
    std::optional<std::vector<QString>> audioOutputDevices() override;
};
