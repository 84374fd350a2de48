#include "RootFrameWindow.h"

RootFrameWindow::RootFrameWindow()
{
    setObjectName(QStringLiteral("mainWindow"));
    // The name the window manager and task bars show (with an empty title,
    // the application's name); the painted title bar shows the title the
    // window controller sets.
    setWindowTitle(QStringLiteral("confclient"));
    setAccessibleName(QStringLiteral("confclient"));
    resize(1120, 680);
}
