#include "InitManager.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <mutex>

#include "AppLanguageManager.h"
#include "LoginAnimation.h"

InitManager& InitManager::getInstance()
{
    static std::once_flag s_once;
    static InitManager* s_instance = nullptr;
    std::call_once(s_once, [] { s_instance = new InitManager; });
    return *s_instance;
}

InitManager::InitManager()
{
    AppLanguageManager::localizeLanguage();
}

void InitManager::initApp()
{
    initModule();
}

void InitManager::initModule()
{
    if (m_keyWindowController)
        return;
    m_keyWindowController =
        ui::ControllerRegistry::shared().instantiateAs<ui::WindowController>(QStringLiteral("RootWindowController"));
    if (!m_keyWindowController)
    {
        qWarning("initModule: no RootWindowController is registered");
        return;
    }
    QWidget* window = m_keyWindowController->window();
    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->setWindowOpacity(0.0);
    // The fade: the progress 0 to 1 is the window's opacity.
    QPointer<QWidget> faded = window;
    QPointer<LoginAnimation> fade = LoginAnimation::animationWithDuration(
        0.3f, LoginAnimation::kCurveEaseInOut,
        [faded](float progress) {
            if (faded)
                faded->setWindowOpacity(progress);
        },
        [](bool) {});
    // The animation goes with the window.
    if (fade)
        fade->setParent(window);
    m_keyWindowController->showWindow();
}

void InitManager::releaseKeyWindowController()
{
    m_keyWindowController.reset();
}

QWidget* ZRGetKeyWindow()
{
    ui::WindowController* controller = InitManager::getInstance().keyWindowController();
    return controller ? controller->window() : nullptr;
}
