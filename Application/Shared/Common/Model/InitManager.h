#pragma once
// The start-up manager: opens the main window and keeps the registry of the
// main window's shared views. The views are held weakly: a slot reads empty
// once its view is gone. The manager owns the main window controller, and
// through it the main window, for the life of the process. Main thread only.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/view_controller.h"

class InitManager
{
public:
    // Made on first use, once; making it sets up the language.
    static InitManager& getInstance();

    // Opens the main window (initModule).
    void initApp();
    // Builds the main window from the registry's "RootWindowController", centres
    // it, and fades it in from transparent over 0.3 s. Nothing when it exists.
    void initModule();

    ui::WindowController* keyWindowController() const { return m_keyWindowController.get(); }

    QPointer<QWidget> titleBarView;
    QPointer<QWidget> primaryView;
    QPointer<QWidget> secondaryView;
    QPointer<QWidget> topView;
    QPointer<QWidget> shadeView;
    QPointer<QWidget> tableView;
    QPointer<QObject> primaryController;

    // Closes the main window and forgets it (end of the process, tests).
    void releaseKeyWindowController();

private:
    InitManager();
    std::unique_ptr<ui::WindowController> m_keyWindowController;
};

// The main window; null before initModule ran.
QWidget* ZRGetKeyWindow();
