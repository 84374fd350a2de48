#include "InitManager.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>

#include <mutex>

#include "AppLanguageManager.h"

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
    auto* fade = new QVariantAnimation(window);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& v) { window->setWindowOpacity(v.toDouble()); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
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
