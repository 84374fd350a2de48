#include "SupportShareRouter.h"

#include "SupportControl.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QAbstractButton>
#include <QTimer>

SupportShareRouter::SupportShareRouter()
{
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kClickScreamBtn), this,
        [this](const ui::Notification& note) { presentProfieInterface(note.userInfo); });
}

SupportShareRouter::~SupportShareRouter()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
}

void SupportShareRouter::presentProfieInterface(const QVariantMap& userInfo)
{
    // The clicked button, guarded: it may have gone before this queued run.
    auto* button = qobject_cast<QWidget*>(userInfo.value(QStringLiteral("clickBtnView")).value<QPointer<QObject>>().data());
    if (!button || !button->window())
        return;
    if (m_picker && !m_picker->isRemoved() && m_picker->isViewLoaded())
        return; // one picker at a time (a panel whose window went is gone)
    QPointer<QWidget> clicked(button);
    QPointer<SupportShareRouter> weak(this);
    m_picker = std::make_unique<AssistantToolBarController>(
        QStringLiteral("AssistantToolBarController"), button, 1,
        [weak, clicked](bool chosen)
        {
            if (chosen)
            {
                if (auto* b = qobject_cast<QAbstractButton*>(clicked.data()); b && b->isCheckable())
                    b->setChecked(false);
                ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kSelectShareItem));
            }
            // Released once the picker's own call has returned.
            QTimer::singleShot(0, weak,
                               [weak]
                               {
                                   if (weak && weak->m_picker && weak->m_picker->isRemoved())
                                       weak->m_picker.reset();
                               });
        });
    QWidget* host = button->window();
    QWidget* panel = m_picker->view();
    panel->setParent(host);
    m_picker->place();
    panel->show();
    panel->raise();
}

namespace
{
// The in-call controller's side of a share's end: its windows come back
// once nothing is shared any more.
class CallShareDelegate final : public SupportControlDelegate
{
public:
    void exitSupportShared() override
    {
        if (SupportControl::getInstance().checkIsExist())
            return;
        if (const auto& want = ZR_REQUIRED_CALL_HOOK(ZRCallWindowHooks::shared(), wantKeyWindows))
            want();
    }
};

// Lives as long as the process: never torn down after the notification centre.
SupportShareRouter*& routerSlot()
{
    static SupportShareRouter* slot = nullptr;
    return slot;
}
} // namespace

void SupportModule::install()
{
    static CallShareDelegate delegate;
    SupportControl::getInstance().setDelegate(&delegate);
    // The small call window's "Sharing" and the in-call controller's windows
    // follow the share controller's source.
    ZRCallWindowHooks::shared().isSharingContent = [] {
        return SupportControl::getInstance().checkIsExist();
    };
    ZRCallManagerDataSource::getInstance().exitSupport = [] { SupportControl::getInstance().exitSupport(); };
    if (!routerSlot())
        routerSlot() = new SupportShareRouter;
}

SupportShareRouter* SupportModule::router()
{
    return routerSlot();
}
