#include "ZRTalkSessionModule.h"

#include "ZRMoreMenuView.h"
#include "ZRTalkSessionVC.h"
#include "NotificationNames.h"

#include <mutex>

namespace
{
template <class T> T* viewOf(ui::ViewController* controller)
{
    return controller ? dynamic_cast<T*>(controller->view()) : nullptr;
}

std::unique_ptr<ui::ViewController> makePopup(const QString& identifier)
{
    return ui::ControllerRegistry::shared().instantiateAs<ui::ViewController>(identifier);
}
} // namespace

// ---- router ----------------------------------------------------------------------

ZRTalkSessionModuleRouter::~ZRTalkSessionModuleRouter() = default;

void ZRTalkSessionModuleRouter::setUserInterface(TalkSessionViewInterface* view, QObject* alive)
{
    m_userInterface = view;
    m_alive = alive;
}

void ZRTalkSessionModuleRouter::presentProfieInterface(const QVariantMap& userInfo)
{
    TalkSessionViewInterface* ui = userInterface();
    if (!ui)
        return;
    const int type = userInfo.value(QStringLiteral("clickBtn"), -1).toInt();
    // The button is looked up live: it may have gone since the click.
    ZRControlPanView* button = ui->barButton(type);
    if (!button)
        return;
    ui::ViewController* popup = nullptr;
    switch (ZRControlPanBtnType(type))
    {
    case ZRControlPanBtnType::Volume:
        if (!m_volumeController)
            m_volumeController = makePopup(QStringLiteral("ZRVolumeProfileController"));
        if (auto* volume = dynamic_cast<ZRVolumeProfileController*>(m_volumeController.get()))
            volume->showVomuneSlide(true);
        popup = m_volumeController.get();
        break;
    case ZRControlPanBtnType::More:
        if (!m_subMenuController)
            m_subMenuController = makePopup(QStringLiteral("ZRSubMenuProfileController"));
        popup = m_subMenuController.get();
        break;
    case ZRControlPanBtnType::DTMF:
        if (!m_dtmfController)
            m_dtmfController = makePopup(QStringLiteral("ZRDTMFController"));
        if (auto* dtmf = dynamic_cast<ZRDTMFController*>(m_dtmfController.get()))
            dtmf->showDTMFView(true);
        popup = m_dtmfController.get();
        break;
    default:
        // The sharing picker belongs to the content-sharing pages.
        return;
    }
    if (popup)
        ui->showProfileInterface(popup, button);
}

void ZRTalkSessionModuleRouter::dismissProfileInterface(bool)
{
    for (ui::ViewController* popup : {m_volumeController.get(), m_dtmfController.get(), m_subMenuController.get()})
        if (popup && popup->isViewLoaded())
            popup->view()->hide();
}

void ZRTalkSessionModuleRouter::cleanCacheVC()
{
    m_dtmfController.reset();
    m_subMenuController.reset();
    m_volumeController.reset();
}

// ---- presenter -------------------------------------------------------------------

ZRTalkSessionPresenter::ZRTalkSessionPresenter(ui::Injector* injector)
{
    if (!injector)
        return;
    m_interactor = injector->get<TalkSessionModuleInteractorInput>();
    const std::shared_ptr<ZRTalkSessionModuleRouter> router = injector->get<ZRTalkSessionModuleRouter>();
    m_router = router;
    if (router)
        router->setPresenter(this);
    if (m_interactor)
        m_interactor->setOutputInterface(this);
}

ZRTalkSessionPresenter::~ZRTalkSessionPresenter()
{
    removeObserver();
    if (const std::shared_ptr<ZRTalkSessionModuleRouter> router = m_router.lock())
    {
        router->dismissProfileInterface(true);
        if (router->presenter() == this)
            router->setPresenter(nullptr);
    }
}

void ZRTalkSessionPresenter::addObserver()
{
    removeObserver();
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    for (const char* name :
         {notify::kClickVolumeBtn, notify::kClickMoreBtn, notify::kClickDTMFBtn, notify::kClickScreamBtn})
        m_tokens.push_back(center.addObserver(QString::fromLatin1(name), nullptr,
                                              [this](const ui::Notification& note) { controlPanBtnClick(note); }));
    m_tokens.push_back(center.addObserver(QLatin1String(notify::kDicMoveControlPanMenuNotification), nullptr,
                                          [this](const ui::Notification& note) { controlPanBtnMove(note); }));
}

void ZRTalkSessionPresenter::removeObserver()
{
    for (ui::NotificationCenter::Token token : m_tokens)
        ui::NotificationCenter::defaultCenter().removeObserver(token);
    m_tokens.clear();
}

void ZRTalkSessionPresenter::controlPanBtnClick(const ui::Notification& note)
{
    if (const std::shared_ptr<ZRTalkSessionModuleRouter> router = m_router.lock())
        router->presentProfieInterface(note.userInfo);
}

void ZRTalkSessionPresenter::controlPanBtnMove(const ui::Notification&)
{
    dismissProfileInterface(true);
}

void ZRTalkSessionPresenter::dismissProfileInterface(bool)
{
    if (const std::shared_ptr<ZRTalkSessionModuleRouter> router = m_router.lock())
        router->dismissProfileInterface(true);
}

// ---- pop-up controllers ----------------------------------------------------------------

QWidget* ZRVolumeProfileController::loadView()
{
    return new ZRVolumeProfileView(nullptr);
}

ZRVolumeProfileView* ZRVolumeProfileController::volumeView()
{
    return viewOf<ZRVolumeProfileView>(this);
}

void ZRVolumeProfileController::showVomuneSlide(bool show)
{
    // The slider shows the core's volume each time the pop-up opens.
    if (show)
        volumeView()->refreshFromCore();
}

QWidget* ZRDTMFController::loadView()
{
    return new ZRDTMFView(nullptr);
}

ZRDTMFView* ZRDTMFController::dtmfView()
{
    return viewOf<ZRDTMFView>(this);
}

void ZRDTMFController::showDTMFView(bool show)
{
    // The view is made (and shown by the bar's controller, which gives it the focus).
    if (show)
        dtmfView();
}

QWidget* ZRSubMenuProfileController::loadView()
{
    return new ZRMoreSubMenuView(nullptr);
}

ZRMoreSubMenuView* ZRSubMenuProfileController::moreView()
{
    return viewOf<ZRMoreSubMenuView>(this);
}

void ZRSubMenuProfileController::showSubMenu(bool show)
{
    if (show)
        moreView()->changeMenuState();
}

// ---- module ------------------------------------------------------------------------

void ZRTalkSessionModule::configure(ui::Injector& injector)
{
    injector.bindShared<ZRTalkSessionPresenter>([] { return std::make_shared<ZRTalkSessionPresenter>(); });
    injector.bindShared<ZRTalkSessionModuleRouter>([] { return std::make_shared<ZRTalkSessionModuleRouter>(); },
                                                   ui::Injector::Scope::singleton);
    injector.bindShared<ZRTalkSessionModuleInteractor>(
        [] { return std::make_shared<ZRTalkSessionModuleInteractor>(); });
    injector.bindProtocol<TalkSessionModuleInterface, ZRTalkSessionPresenter>();
    injector.bindProtocol<TalkSessionModuleRouter, ZRTalkSessionModuleRouter>();
    injector.bindProtocol<TalkSessionModuleInteractorInput, ZRTalkSessionModuleInteractor>();
}

void ZRTalkSessionModule::registerModule()
{
    ui::ControllerRegistry& registry = ui::ControllerRegistry::shared();
    if (!registry.contains(QStringLiteral("ZRVolumeProfileController")))
    {
        registry.registerController(QStringLiteral("ZRVolumeProfileController"),
                                    [] { return std::make_unique<ZRVolumeProfileController>(); });
        registry.registerController(QStringLiteral("ZRDTMFController"),
                                    [] { return std::make_unique<ZRDTMFController>(); });
        registry.registerController(QStringLiteral("ZRSubMenuProfileController"),
                                    [] { return std::make_unique<ZRSubMenuProfileController>(); });
    }
    // Joins the default injector unless it already carries the bindings.
    const std::shared_ptr<ui::Injector> injector = ui::Injector::defaultInjector();
    if (!injector || !injector->get<ZRTalkSessionModuleRouter>())
        ui::Injector::registerModule(std::make_unique<ZRTalkSessionModule>());
}
