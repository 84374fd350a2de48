#pragma once
// The call log page: every recorded call, newest first, under a count; a
// click calls the row's number; the hover card shows number, length and
// time and adds the number to the phone book or deletes the entry. Showing
// or leaving the page clears the missed-call badge, the core's counter and
// the "MissCall" default.
#include <QLabel>
#include <QPointer>

#include <functional>

#include "ZRCallListView.h"
#include "ZRContactEditor.h"
#include "ZRHoverCardHost.h"
#include "ui/view_controller.h"

class ZRCallLogController : public ui::ViewController
{
public:
    ZRCallLogController() = default;
    ~ZRCallLogController() override;

    void viewWillAppear() override;
    void viewWillDisappear() override;

    void lanuchRefresh();
    void resetMissCall();
    void rowClicked(int row);
    void rowEntered(int row);
    // The card's verbs, on the row the card shows (held by value).
    ZRContactEditor* presentAddContactInterface(const ZRCallDataEntity& entity);
    bool deleteCallLog(const ZRCallDataEntity& entity);

    const ZRRowList& dataArray() const { return m_list->listModel()->rows(); }
    QLabel* headLabel() const { return m_headLabel; }
    ZRCallListView* listView() const { return m_list; }
    ZRHoverCardHost& cardHost() { return m_cards; }

    // The side bar's badge (the program points it at the main window's).
    static std::function<void(int)>& badgeSetter();

protected:
    QWidget* loadView() override;

private:
    QWidget* m_head = nullptr;
    QLabel* m_headLabel = nullptr;
    ZRCallListView* m_list = nullptr;
    ZRHoverCardHost m_cards;
    QPointer<ZRContactEditor> m_editor;
};

void registerCallLogControllers();
