#pragma once
// The About page: product name, version and legal line, and a Help button
// that opens the deployment's help address (the user default "HelpURL";
// the button is hidden while none is set). The program has no self-updater:
// there is no update check here.
#include <QLabel>
#include <QPushButton>

#include <functional>

#include "ui/view_controller.h"

class ZRAboutController : public ui::ViewController
{
public:
    ZRAboutController();
    QLabel* versionLabel() const { return m_version; }
    QPushButton* helpButton() const { return m_help; }
    // Opens an address (the desktop's browser by default).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }
    static QString versionText();

protected:
    QWidget* loadView() override;

private:
    QLabel* m_version = nullptr;
    QPushButton* m_help = nullptr;
    std::function<void(const QUrl&)> m_opener;
};
