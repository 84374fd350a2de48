#pragma once
// The in-call control bar's router for the share pages: the bar's
// screen-share button ("ClickScreamBtn", user info "clickBtnView") opens the
// source picker over the bar; once a source is chosen the button is
// released and "SelectShareItem" is posted. Main thread only.
#include "AssistantToolBarController.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class SupportShareRouter final : public QObject
{
public:
    SupportShareRouter();
    ~SupportShareRouter() override;
    void presentProfieInterface(const QVariantMap& userInfo);
    AssistantToolBarController* picker() const { return m_picker.get(); }

private:
    std::unique_ptr<AssistantToolBarController> m_picker;
};

// Joins the share pages to the in-call controller: the router above, the
// share's end before a hang-up and when the core stops the local share, the
// in-call controller's windows back when a share ends, and whether a share
// runs (the isSharingContent hook).
namespace SupportModule
{
void install();
SupportShareRouter* router();
} // namespace SupportModule
