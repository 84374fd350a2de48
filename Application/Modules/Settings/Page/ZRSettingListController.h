#pragma once
// The Settings side-bar page: the list of settings pages (the rows of the
// "Root" description) on the left; row n opens the page of tag 10000 + n on
// its right, one page at a time. Choosing the open row again closes it.
#include <QListWidget>
#include <QPointer>

#include <memory>

#include "ZRSettingsFileReader.h"
#include "ui/view_controller.h"

class ZRSettingListRouter
{
public:
    static constexpr int kPageWidth = 310;
    // pageColumn: where a page goes while the list is not inside a window's
    // content; listView: the list controller's view.
    ZRSettingListRouter(QWidget* pageColumn, QWidget* listView) : m_pageColumn(pageColumn), m_listView(listView) {}
    // Takes the open page out of the window (it stays open).
    void dropPage();
    // Opens the page of the tag (closes it when it is the open one); false
    // when the tag names no page.
    bool transitionToController(int tag);
    ui::ViewController* selectedController() const { return m_selectedController.get(); }
    // The tag of the page shown, -1 when none is: the main window drops the
    // page beside the list (a click on the side bar's entry) behind the
    // router's back.
    int selectedTag() const;

private:
    QPointer<QWidget> m_pageColumn;
    QPointer<QWidget> m_listView;
    std::unique_ptr<ui::ViewController> m_selectedController;
    int m_selectedTag = -1;
};

class ZRSettingListController : public ui::ViewController
{
public:
    ZRSettingListController();
    ~ZRSettingListController() override;
    QListWidget* listView() const { return m_list; }
    ZRSettingListRouter* router() const { return m_router.get(); }
    // Opens row n as a click would (the device notice bar uses it).
    void setSelectIndex(int row);
    void viewWillAppear() override;

protected:
    QWidget* loadView() override;

private:
    void loadSettingListItems();
    QListWidget* m_list = nullptr;
    std::unique_ptr<ZRSettingListRouter> m_router;
    QObject m_observerOwner;
};

// Registers the list and its pages with the controller registry, and the
// module's bindings with the container.
void registerSettingsControllers();
