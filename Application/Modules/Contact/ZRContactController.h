#pragma once
// The contacts page: a top bar (search field, Cloud/Local switch while a cloud
// account is logged in, result count, add button), the list of local
// contacts or of the cloud directory in bucket order, calls from its rows, a
// hover card with the contact's numbers (and, for a local contact, Edit and
// Delete), and the contact editors over the window. The search runs off the
// main thread (see ZRSearchRunner): the list and the count keep the last
// rows until the newest key's come.
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <memory>

#include "ZRCallListView.h"
#include "ZRContactDataSource.h"
#include "ZRContactEditor.h"
#include "ZRContactTopView.h"
#include "ZRHoverCardHost.h"
#include "ZRSearchRunner.h"
#include "ui/view_controller.h"

class ZRContactController : public ui::ViewController, private ContactTopViewDelegate
{
public:
    ZRContactController() = default;
    ~ZRContactController() override;

    void viewWillAppear() override;
    void viewWillDisappear() override;

    bool isCloudBtnClicked() const;
    void setSearchText(const QString& text);
    void selectSegment(int index); // 0 Cloud, 1 Local
    // Asks for the rows of the search text in the book shown.
    void lanuchRefresh();
    // A search was asked for and its rows are not shown yet.
    bool searchPending() const { return m_search && m_search->pending(); }
    void rowClicked(int row);
    void rowEntered(int row);
    // The editors and the delete question, as the card and the add button start them.
    ZRContactEditor* presentBuildContactInterface();
    ZRContactEditor* presentEditContactInterface(const ZRContactProfileDataEntity& record);
    // The delete question; true once the contact is gone. A refusal is shown.
    bool handleAlertViewDeleteBtnAction(const ZRContactProfileDataEntity& record);
    void showAlertInterface(const ZRContactProfileDataEntity& record);

    const ZRRowList& dataArray() const { return m_list->listModel()->rows(); }
    // The contact of a row shown (none past the end).
    ZRContactDataEntity contactAt(int row) const;
    QLabel* resultLabel() const { return m_topView->resultLabel(); }
    QLabel* messageLabel() const { return m_message; }
    ZRButton* addButton() const { return m_topView->addContactBtn(); }
    ZRContactCloudSegment* segment() const { return m_topView->cloudSegment(); }
    ZRContactTopView* contactTopView() const { return m_topView; }
    ZRCallListView* listView() const { return m_list; }
    ZRHoverCardHost& cardHost() { return m_cards; }
    QWidget* editorHost();

protected:
    QWidget* loadView() override;

private:
    void contactTopViewDidClickAddContactBtn(ZRContactTopView* view, ZRButton* button) override;
    void contactTopViewDidChangeText(ZRContactTopView* view, const QString& text) override;
    void contactTopViewDidClickedSegmentIndex(ZRContactTopView* view, int index) override;

    void showResults(const QString& key, ZRRowList rows);

    QString m_searchBarText;
    // What the search thread reads of the page, set before each search.
    std::atomic<bool> m_searchCloud{false};
    std::atomic<bool> m_searchPoundFirst{true};
    bool m_shownCloud = false; // the book of the rows shown
    ZRContactTopView* m_topView = nullptr;
    QLabel* m_message = nullptr;
    ZRCallListView* m_list = nullptr;
    ZRHoverCardHost m_cards;
    QPointer<ZRContactEditor> m_editor;
    // Last: its thread, which reads the members above, ends first.
    std::unique_ptr<ZRSearchRunner> m_search;
};

void registerContactControllers();
