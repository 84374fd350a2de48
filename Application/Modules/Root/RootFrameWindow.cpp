#include "RootFrameWindow.h"

#include <QCloseEvent>

#include "ui/notification_center.h"

RootFrameWindow::RootFrameWindow()
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("confclient"));
    setAccessibleName(QStringLiteral("confclient"));
    setMinimumSize(880, 560);
    resize(1120, 680);
}

void RootFrameWindow::checkPerformClose()
{
    if (!m_allowClose)
    {
        ui::NotificationCenter::defaultCenter().post(kDidClickWindowCloseBtnNotification, this);
        return;
    }
    m_closingChecked = true;
    close();
    m_closingChecked = false;
}

void RootFrameWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void RootFrameWindow::miniaturize()
{
    showMinimized();
}

void RootFrameWindow::closeEvent(QCloseEvent* event)
{
    if (!m_allowClose && !m_closingChecked)
    {
        event->ignore();
        ui::NotificationCenter::defaultCenter().post(kDidClickWindowCloseBtnNotification, this);
        return;
    }
    QWidget::closeEvent(event);
}

void RootFrameWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        ui::NotificationCenter::defaultCenter().post(kDidMainWindowBecomeKeyNotification, this);
    QWidget::changeEvent(event);
}
