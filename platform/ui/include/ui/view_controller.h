#pragma once
// View and window controllers and the registry that makes them by
// identifier (the stand-in for a storyboard).
//
// A view controller makes its view on first use (loadView, then viewDidLoad)
// and hears the view's appearance: viewWillAppear/viewDidAppear when the view
// is shown, viewWillDisappear/viewDidDisappear when it is hidden or taken out
// of its parent. The controller owns its view while the view has no parent;
// once the view sits in a parent, the parent owns it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace ui
{
class ViewController : public QObject
{
public:
    ViewController();
    ~ViewController() override;

    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }
    // The identifier the registry made this controller under (empty otherwise).
    const QString& identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

protected:
    // Makes the view; the default is a plain widget.
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    QString m_identifier;
};

class WindowController : public QObject
{
public:
    WindowController();
    ~WindowController() override;

    // Made on first use: loadWindow, then windowDidLoad.
    QWidget* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }
    ViewController* contentViewController() const { return m_content.get(); }
    // Takes the controller; its view becomes the window's central content.
    void setContentViewController(std::unique_ptr<ViewController> controller);
    void showWindow();

protected:
    virtual QWidget* loadWindow();
    virtual void windowDidLoad() {}
    // The widget that holds the content view (the window itself by default).
    virtual QWidget* contentHost() { return window(); }
    // Puts the content view into the window (by default it fills contentHost()).
    virtual void installContentView(QWidget* view);

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<ViewController> m_content;
};

// Identifier → factory of controllers (view or window controllers).
class ControllerRegistry
{
public:
    using Factory = std::function<std::unique_ptr<QObject>()>;
    static ControllerRegistry& shared();

    void registerController(const QString& identifier, Factory factory);
    bool contains(const QString& identifier) const { return m_factories.count(identifier) != 0; }
    // A new controller, or null when the identifier is unknown.
    std::unique_ptr<QObject> instantiate(const QString& identifier) const;

    template <class T>
    std::unique_ptr<T> instantiateAs(const QString& identifier) const
    {
        std::unique_ptr<QObject> object = instantiate(identifier);
        T* typed = dynamic_cast<T*>(object.get());
        if (!typed)
            return nullptr;
        object.release();
        if constexpr (std::is_base_of_v<ViewController, T>)
            typed->setIdentifier(identifier);
        return std::unique_ptr<T>(typed);
    }

private:
    std::map<QString, Factory> m_factories;
};
} // namespace ui
