#include "ui/view_controller.h"

#include <QEvent>
#include <QVBoxLayout>

namespace ui
{
ViewController::ViewController() = default;

ViewController::~ViewController()
{
    if (m_view)
    {
        m_view->removeEventFilter(this);
        if (!m_view->parent())
            delete m_view.data();
    }
}

QWidget* ViewController::view()
{
    if (!m_view)
    {
        m_view = loadView();
        m_view->installEventFilter(this);
        viewDidLoad();
    }
    return m_view;
}

QWidget* ViewController::loadView()
{
    return new QWidget;
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view)
    {
        if (event->type() == QEvent::Show)
        {
            viewWillAppear();
            viewDidAppear();
        }
        else if (event->type() == QEvent::Hide)
        {
            viewWillDisappear();
            viewDidDisappear();
        }
    }
    return QObject::eventFilter(watched, event);
}

WindowController::WindowController() = default;

WindowController::~WindowController()
{
    m_content.reset();
    if (m_window && !m_window->parent())
        delete m_window.data();
}

QWidget* WindowController::window()
{
    if (!m_window)
    {
        m_window = loadWindow();
        windowDidLoad();
    }
    return m_window;
}

QWidget* WindowController::loadWindow()
{
    return new QWidget;
}

void WindowController::setContentViewController(std::unique_ptr<ViewController> controller)
{
    m_content = std::move(controller);
    if (!m_content)
        return;
    installContentView(m_content->view());
}

void WindowController::installContentView(QWidget* view)
{
    QWidget* host = contentHost();
    if (!host->layout())
    {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    host->layout()->addWidget(view);
}

void WindowController::showWindow()
{
    QWidget* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

ControllerRegistry& ControllerRegistry::shared()
{
    static ControllerRegistry s_registry;
    return s_registry;
}

void ControllerRegistry::registerController(const QString& identifier, Factory factory)
{
    m_factories[identifier] = std::move(factory);
}

std::unique_ptr<QObject> ControllerRegistry::instantiate(const QString& identifier) const
{
    auto it = m_factories.find(identifier);
    if (it == m_factories.end())
        return nullptr;
    return it->second();
}
} // namespace ui
