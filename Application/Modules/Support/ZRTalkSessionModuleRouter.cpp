#include "ZRTalkSessionModuleRouter.h"

#include "SupportControl.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ui/notification_center.h"

#include <QAbstractButton>
#include <QTimer>

ZRTalkSessionModuleRouter::ZRTalkSessionModuleRouter()
{
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("ClickScreamBtn"), this,
                                                        [this](const ui::Notification& note)
                                                        { presentProfieInterface(note.userInfo); });
}

ZRTalkSessionModuleRouter::~ZRTalkSessionModuleRouter()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
}

void ZRTalkSessionModuleRouter::presentProfieInterface(const QVariantMap& userInfo)
{
    auto* button = qobject_cast<QWidget*>(userInfo.value(QStringLiteral("clickBtn")).value<QObject*>());
    if (!button || !button->window())
        return;
    if (m_picker && !m_picker->isRemoved() && m_picker->isViewLoaded())
        return; // one picker at a time (a panel whose window went is gone)
    QPointer<QWidget> clicked(button);
    QPointer<ZRTalkSessionModuleRouter> weak(this);
    m_picker = std::make_unique<AssistantToolBarController>(
        QStringLiteral("AssistantToolBarController"), button, 1,
        [weak, clicked](bool chosen)
        {
            if (chosen)
            {
                if (auto* b = qobject_cast<QAbstractButton*>(clicked.data()); b && b->isCheckable())
                    b->setChecked(false);
                ui::NotificationCenter::defaultCenter().post(QStringLiteral("SelectShareItem"));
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
        if (ZRCallWindowHooks::shared().wantKeyWindows)
            ZRCallWindowHooks::shared().wantKeyWindows();
    }
};

// Lives as long as the process: never torn down after the notification centre.
ZRTalkSessionModuleRouter*& routerSlot()
{
    static ZRTalkSessionModuleRouter* slot = nullptr;
    return slot;
}
} // namespace

void SupportModule::install()
{
    static CallShareDelegate delegate;
    SupportControl::getInstance().setDelegate(&delegate);
    ZRCallManagerDataSource::getInstance().exitSupport = [] { SupportControl::getInstance().exitSupport(); };
    if (!routerSlot())
        routerSlot() = new ZRTalkSessionModuleRouter;
}

ZRTalkSessionModuleRouter* SupportModule::router()
{
    return routerSlot();
}
