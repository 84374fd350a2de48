#include "RootPlaceholderPage.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRRootWindowController.h"

namespace
{
class PageView : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xfb, 0xfc, 0xfd));
        p.setPen(QColor(0xd9, 0xe0, 0xe8));
        p.drawLine(width() - 1, 0, width() - 1, height());
    }
};
} // namespace

QWidget* RootPlaceholderPage::loadView()
{
    auto* view = new PageView;
    view->setObjectName(QStringLiteral("page"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 24, 20, 20);
    auto* title = new QLabel(view);
    uiText::setText(title, m_title);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 20px; color: #2c3e50;"));
    auto* note = new QLabel(view);
    uiText::setText(note, QStringLiteral("This page is not available yet."));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #7b8794;"));
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    uiText::setAccessibleName(view, m_title);
    return view;
}

void registerRootControllers()
{
    ui::ControllerRegistry& registry = ui::ControllerRegistry::shared();
    registry.registerController(QStringLiteral("RootWindowController"),
                                [] { return std::make_unique<ZRRootWindowController>(); });
    const struct
    {
        const char* identifier;
        const char* title;
    } pages[] = {
        {"ZRDialController", "Dial"},
        {"ZRContactController", "Contacts"},
        {"ZRCallLogController", "Call Log"},
        {"ZRSettingListController", "Settings"},
    };
    for (const auto& page : pages)
    {
        const QString identifier = QString::fromLatin1(page.identifier);
        if (registry.contains(identifier))
            continue;
        const QString title = QString::fromLatin1(page.title);
        registry.registerController(identifier, [title] { return std::make_unique<RootPlaceholderPage>(title); });
    }
}
