#pragma once
// The dial page: the dial board, a caption ("Recent Calls" or the number of
// search results) and the list of recent calls or live search hits. Pad keys
// type into the number field; the call button and Return call the typed
// number, a click on a hit calls the hit.
#include <QLabel>

#include "ZRCallListView.h"
#include "ZRDialBoard.h"
#include "ZRHoverCardHost.h"
#include "ZRSearchRunner.h"
#include "ui/view_controller.h"

class ZRDialController;

// Runs the search and turns pad tags into keys.
class ZRDialPresenter
{
public:
    explicit ZRDialPresenter(ZRDialController& view) : m_view(view) {}
    // Called on the search thread (see ZRSearchRunner).
    static ZRRowList loadDataForLaunchWithKey(const QString& key,
                                              const std::function<bool()>& cancelled = {});
    void dialKeyClicked(int tag);

private:
    ZRDialController& m_view;
};

class ZRDialController : public ui::ViewController, public DialBoardDelegate
{
public:
    ZRDialController();
    ~ZRDialController() override;

    // The last text of the number field, kept across page controllers.
    static QString& dialPadText();

    void viewWillAppear() override;
    void viewWillDisappear() override;

    // DialViewInterface
    void updateViewWithDisplayData(ZRRowList rows);
    void showInputTextFieldWithText(const QString& key);
    // DialBoardDelegate
    void dialBoardDidInputTextChange(ZRDialBoard* board, const QString& text) override;
    void dialBoardDidClickDailKeyBtn(ZRDialBoard* board, QAbstractButton* sender) override;

    // 0 with the chooser hidden, else by the chooser's title.
    int getDialType() const;
    void rowClicked(int row);
    // Opens the hover card of a row (the pointer rests on it).
    void rowEntered(int row);
    ZRHoverCardHost& cardHost() { return m_cards; }

    ZRDialBoard* dialBoard() const { return m_board; }
    QLabel* headLabel() const { return m_headLabel; }
    ZRCallListView* listView() const { return m_list; }
    // A key was typed and its rows are not shown yet (the search runs off the
    // main thread; the list and caption keep the last rows until then).
    bool searchPending() const { return m_search && m_search->pending(); }
    const ZRRowList& dataArray() const { return m_list->listModel()->rows(); }

protected:
    QWidget* loadView() override;

private:
    void refreshList(const QString& key);
    void showResults(const QString& key, ZRRowList rows);
    // The caption of the rows shown last, in the current language.
    void showHeading();

    ZRDialPresenter m_presenter{*this};
    ZRDialBoard* m_board = nullptr;
    QLabel* m_headLabel = nullptr;
    ZRCallListView* m_list = nullptr;
    bool m_firstResponser = false;
    QWidget* m_head = nullptr;
    ZRSearchRunner* m_search = nullptr;
    bool m_shownSearch = false;
    qsizetype m_shownCount = 0;
    ZRHoverCardHost m_cards;
};

// A call's length as hh:mm:ss; a negative length shows as zero.
QString zrDurationText(int seconds);

// Registers the dial page under "ZRDialController".
void registerDialControllers();
