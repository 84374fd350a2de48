#pragma once
// A page column entry for a page whose module is not part of this build: its
// name and a line saying it is not available.
#include "ui/view_controller.h"

class RootPlaceholderPage : public ui::ViewController
{
public:
    explicit RootPlaceholderPage(QString title) : m_title(std::move(title)) {}

protected:
    QWidget* loadView() override;

private:
    QString m_title;
};

// Registers the Root module's window and content and, for each page of the
// side bar that no module registered, its placeholder.
void registerRootControllers();
