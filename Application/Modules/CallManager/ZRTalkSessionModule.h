#pragma once
// The talk session's module: the presenter turns the bar's click notices
// ("ClickVolumeBtn", "ClickDTMFBtn", "ClickMoreBtn", "ClickScreamBtn") into
// router calls and a pointer moving onto another bar button
// ("DicMoveControlPanMenuNotification") into closing the pop-ups; the router
// (one per container) makes, caches and places the pop-up controllers
// ("ZRVolumeProfileController", "ZRDTMFController",
// "ZRSubMenuProfileController") through the controller that shows them; the
// interactor only knows its presenter. Main thread only.
#include "ui/injector.h"
#include "ui/notification_center.h"
#include "ui/view_controller.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <vector>

class ZRControlPanView;
class ZRVolumeProfileView;
class ZRDTMFView;
class ZRMoreSubMenuView;

// The controller that shows the pop-ups above its bar.
class TalkSessionViewInterface
{
public:
    virtual ~TalkSessionViewInterface() = default;
    virtual void showProfileInterface(ui::ViewController* popup, ZRControlPanView* upperMenuBtn) = 0;
    // The bar's button of a type; null when the bar has none.
    virtual ZRControlPanView* barButton(int contrlPanBtnType) const = 0;
};

class TalkSessionModuleInterface
{
public:
    virtual ~TalkSessionModuleInterface() = default;
    virtual void setUserInterface(TalkSessionViewInterface* view) = 0;
    virtual void addObserver() = 0;
    virtual void removeObserver() = 0;
    virtual void loadDataForLaunch() = 0;
    virtual void findRecentCallDataWithKeyword(const QString& keyword) = 0;
    virtual void dismissProfileInterface(bool animated) = 0;
};

class TalkSessionModuleRouter
{
public:
    virtual ~TalkSessionModuleRouter() = default;
    // userInfo "clickBtn": the clicked bar button's type.
    virtual void presentProfieInterface(const QVariantMap& userInfo) = 0;
    virtual void dismissProfileInterface(bool animated) = 0;
};

class TalkSessionModuleInteractorOutput
{
public:
    virtual ~TalkSessionModuleInteractorOutput() = default;
};

class TalkSessionModuleInteractorInput
{
public:
    virtual ~TalkSessionModuleInteractorInput() = default;
    virtual void setOutputInterface(TalkSessionModuleInteractorOutput* output) = 0;
};

class ZRTalkSessionPresenter;

class ZRTalkSessionModuleRouter final : public TalkSessionModuleRouter
{
public:
    ~ZRTalkSessionModuleRouter() override;
    void presentProfieInterface(const QVariantMap& userInfo) override;
    void dismissProfileInterface(bool animated) override;
    // Forgets the cached pop-ups (each call starts with new ones).
    void cleanCacheVC();

    void setPresenter(ZRTalkSessionPresenter* presenter) { m_presenter = presenter; }
    ZRTalkSessionPresenter* presenter() const { return m_presenter; }
    // The controller showing the pop-ups; it unsets itself when it goes.
    void setUserInterface(TalkSessionViewInterface* view, QObject* alive);
    TalkSessionViewInterface* userInterface() const { return m_alive ? m_userInterface : nullptr; }

    ui::ViewController* volumeController() const { return m_volumeController.get(); }
    ui::ViewController* dtmfController() const { return m_dtmfController.get(); }
    ui::ViewController* subMenuController() const { return m_subMenuController.get(); }

private:
    ZRTalkSessionPresenter* m_presenter = nullptr;
    TalkSessionViewInterface* m_userInterface = nullptr;
    QPointer<QObject> m_alive;
    std::unique_ptr<ui::ViewController> m_volumeController;
    std::unique_ptr<ui::ViewController> m_subMenuController;
    std::unique_ptr<ui::ViewController> m_dtmfController;
};

class ZRTalkSessionModuleInteractor final : public TalkSessionModuleInteractorInput
{
public:
    void setOutputInterface(TalkSessionModuleInteractorOutput* output) override { m_output = output; }
    TalkSessionModuleInteractorOutput* output() const { return m_output; }

private:
    TalkSessionModuleInteractorOutput* m_output = nullptr;
};

class ZRTalkSessionPresenter final : public TalkSessionModuleInterface, public TalkSessionModuleInteractorOutput
{
public:
    // Takes the shared router and a new interactor from the injector.
    explicit ZRTalkSessionPresenter(ui::Injector* injector = ui::Injector::defaultInjector().get());
    ~ZRTalkSessionPresenter() override;

    void setUserInterface(TalkSessionViewInterface*) override {}
    void addObserver() override;
    void removeObserver() override;
    void loadDataForLaunch() override {}
    void findRecentCallDataWithKeyword(const QString&) override {}
    void dismissProfileInterface(bool animated) override;
    void controlPanBtnClick(const ui::Notification& note);
    void controlPanBtnMove(const ui::Notification& note);

    std::shared_ptr<ZRTalkSessionModuleRouter> router() const { return m_router.lock(); }
    TalkSessionModuleInteractorInput* interactor() const { return m_interactor.get(); }

private:
    std::weak_ptr<ZRTalkSessionModuleRouter> m_router;
    std::shared_ptr<TalkSessionModuleInteractorInput> m_interactor;
    std::vector<ui::NotificationCenter::Token> m_tokens;
};

// The pop-up controllers; each view hides itself and posts "DidAutoHideSubMenuView".
class ZRVolumeProfileController final : public ui::ViewController
{
public:
    void showVomuneSlide(bool show);
    ZRVolumeProfileView* volumeView();

protected:
    QWidget* loadView() override;
};

class ZRDTMFController final : public ui::ViewController
{
public:
    void showDTMFView(bool show);
    ZRDTMFView* dtmfView();

protected:
    QWidget* loadView() override;
};

class ZRSubMenuProfileController final : public ui::ViewController
{
public:
    void showSubMenu(bool show);
    ZRMoreSubMenuView* moreView();

protected:
    QWidget* loadView() override;
};

class ZRTalkSessionModule final : public ui::Module
{
public:
    void configure(ui::Injector& injector) override;
    // Joins the default injector (once) and registers the pop-up controllers.
    static void registerModule();
};
