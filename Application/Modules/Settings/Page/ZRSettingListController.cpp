#include "ZRSettingListController.h"
#include "ZRScrollView.h"

#include <QGuiApplication>

#include "ui/keyboard_access.h"

#include "ColorCatalog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "InitManager.h"
#include "ui/relational_layout.h"
#include "ZRSettingPageController.h"
#include "ZRSettingsModulePresenter.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

namespace
{
// A row of the list: 54 high, its title 30 points in from the row's left
// edge and centred vertically, green on a light shade when selected.
class SettingListRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        painter->save();
        if (selected)
            painter->fillRect(option.rect, ColorCatalog::selectedRowColor());
        painter->setPen(selected ? ColorCatalog::okGreenColor() : ColorCatalog::blackTextColorZR());
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(30, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 30, 54);
    }
};

// A page whose row exists but which this build does not carry.
class UnavailablePage : public ui::ViewController
{
protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        view->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(30, 24, 20, 20);
        auto* note = new QLabel(view);
        uiText::setText(note, QStringLiteral("This page is not available yet."));
        note->setTextFormat(Qt::PlainText);
        layout->addWidget(note);
        layout->addStretch(1);
        return view;
    }
};
} // namespace

void ZRSettingListRouter::dropPage()
{
    if (!m_selectedController || !m_selectedController->isViewLoaded())
        return;
    QWidget* page = m_selectedController->view();
    if (QWidget* host = page->parentWidget(); host && host != m_pageColumn)
        ui::RelationalLayout::of(host)->removeConstraints(page);
    page->setParent(nullptr);
}

int ZRSettingListRouter::selectedTag() const
{
    const bool shown = m_selectedController && m_selectedController->isViewLoaded() &&
                       m_selectedController->view()->parentWidget();
    return shown ? m_selectedTag : -1;
}

bool ZRSettingListRouter::transitionToController(int tag)
{
    const QString className = settingsPageClassWithTag(tag);
    if (className.isEmpty() || !m_pageColumn)
        return false;
    const bool shown = selectedTag() == tag;
    dropPage();
    if (shown)
    {
        m_selectedController.reset();
        m_selectedTag = -1;
        return true;
    }
    m_selectedController.reset();
    std::unique_ptr<ui::ViewController> next = ui::ControllerRegistry::shared().instantiateAs<ui::ViewController>(className);
    if (!next)
        next = std::make_unique<UnavailablePage>();
    m_selectedController = std::move(next);
    m_selectedTag = tag;
    QWidget* view = m_selectedController->view();
    QWidget* host = m_listView ? m_listView->parentWidget() : nullptr;
    if (host)
    {
        // In the main window the page stands beside the list, in the window's
        // content, as the secondary view the main window hides and drops.
        view->setParent(host);
        ui::RelationalLayout* layout = ui::RelationalLayout::of(host);
        layout->constrain(view, ui::Attribute::top, m_listView, ui::Attribute::top);
        layout->constrain(view, ui::Attribute::bottom, m_listView, ui::Attribute::bottom);
        layout->constrain(view, ui::Attribute::left, m_listView, ui::Attribute::right);
        layout->constrain(view, ui::Attribute::width, kPageWidth);
        InitManager::getInstance().secondaryView = view;
        // Tab goes from the list into the page.
        ui::KeyboardAccess::followInTabChain(m_listView, view);
    }
    else
    {
        view->setParent(m_pageColumn);
        m_pageColumn->layout()->addWidget(view);
        m_pageColumn->show();
    }
    view->show();
    view->raise();
    return true;
}

ZRSettingListController::ZRSettingListController() = default;

ZRSettingListController::~ZRSettingListController()
{
    ui::NotificationCenter::defaultCenter().removeObservers(&m_observerOwner);
    if (m_router)
        m_router->dropPage(); // the page goes before the views that show it
    m_router.reset();
}

QWidget* ZRSettingListController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("settingsPage"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(0);
    m_list = new QListWidget(view);
    m_list->setObjectName(QStringLiteral("ListView"));
    uiText::setAccessibleName(m_list, QStringLiteral("Settings"));
    m_list->setMinimumWidth(200);
    m_list->setFrameShape(QFrame::NoFrame);
    installOverlayScroller(m_list);
    QFont font = m_list->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Light);
    m_list->setFont(font);
    m_list->setItemDelegate(new SettingListRowDelegate(m_list));
    layout->addWidget(m_list);
    auto* column = new QWidget(view);
    column->setObjectName(QStringLiteral("settingsPageColumn"));
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    column->setMinimumWidth(ZRSettingListRouter::kPageWidth);
    column->hide(); // used only outside the main window
    layout->addWidget(column, 1);
    m_router = std::make_unique<ZRSettingListRouter>(column, view);
    QObject::connect(m_list, &QListWidget::itemClicked, m_list, [this](QListWidgetItem* item) {
        const int tag = 10000 + m_list->row(item);
        // Return on the row of the page shown keeps the page.
        if (ui::KeyboardAccess::clickingFromKeyboard() && m_router->selectedTag() == tag)
            return;
        m_router->transitionToController(tag);
    });
    // The highlight moved by the keyboard opens its page (a click's own
    // press moves it too, and the click then decides).
    QObject::connect(m_list, &QListWidget::currentRowChanged, m_list, [this](int row) {
        if (row >= 0 && m_list->hasFocus() && QGuiApplication::mouseButtons() == Qt::NoButton &&
            m_router->selectedTag() != 10000 + row)
            m_router->transitionToController(10000 + row);
    });
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kDidChangeLanguageNotification), &m_observerOwner,
        [this](const ui::Notification&) { loadSettingListItems(); });
    // The main window asks for a page (the device notice's words open the device page).
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kSettingsPageRequestNotification), &m_observerOwner,
        [this](const ui::Notification& note) {
            if (note.userInfo.contains(QStringLiteral("row")))
                setSelectIndex(note.userInfo.value(QStringLiteral("row")).toInt());
            else if (const int tag = note.userInfo.value(QStringLiteral("tag")).toInt(); m_router->selectedTag() != tag)
                m_router->transitionToController(tag);
        });
    loadSettingListItems();
    return view;
}

void ZRSettingListController::viewWillAppear()
{
    loadSettingListItems();
}

void ZRSettingListController::loadSettingListItems()
{
    if (!m_list)
        return;
    const int selected = m_list->currentRow();
    m_list->clear();
    ZRSettingsFileReader reader(QStringLiteral("Root"));
    reader.loadSettingElements();
    if (reader.dataSource().empty())
        return;
    // The last section, after its header, lists the pages in row order.
    const ZRSettingSection& rows = reader.dataSource().back();
    for (size_t i = 1; i < rows.size(); ++i)
    {
        auto* item = new QListWidgetItem(rows[i]->title(), m_list);
        item->setSizeHint(QSize(200, 54));
    }
    if (selected >= 0 && selected < m_list->count())
        m_list->setCurrentRow(selected);
}

void ZRSettingListController::setSelectIndex(int row)
{
    if (!m_list)
        view();
    if (row >= 0 && row < m_list->count())
        m_list->setCurrentRow(row);
    if (m_router->selectedTag() != 10000 + row)
        m_router->transitionToController(10000 + row);
}

void registerSettingsControllers()
{
    ui::ControllerRegistry& registry = ui::ControllerRegistry::shared();
    registry.registerController(QStringLiteral("ZRSettingListController"),
                                [] { return std::make_unique<ZRSettingListController>(); });
    for (int tag = 10000; tag <= 10010; ++tag)
    {
        const QString className = settingsPageClassWithTag(tag);
        if (className.isEmpty() || registry.contains(className))
            continue;
        if (makeSettingsPage(className) == nullptr)
            continue; // pages this build does not carry open as "not available"
        registry.registerController(className, [className] { return makeSettingsPage(className); });
    }
}
