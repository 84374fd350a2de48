#pragma once
// The dial-type chooser: a thin bar whose title is the chosen dial type
// ("Auto", "Cloud", "SIP/H.323"); a click on it drops a three-row list below
// it, over the views under the bar. Choosing a row closes the list and makes
// its text the bar's title; the chosen row keeps a tick while the list lives.
// Opening and closing are announced ("DidDialDropDownListViewAppear",
// "DidDialDropDownListViewDisappear"), and so are the pointer entering and
// leaving the list. From the keyboard the bar opens and chooses with Return
// or Space, the arrows move among the rows and Escape closes the list.
//
// The titles are the English keys (what the dial type is read from) and are
// shown in the user's language.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/delegate.h"

class ZRDropDownListView;
class ZRDropDownListComponetView;

class DropDownListViewDelegate : public ui::Delegate
{
public:
    virtual ~DropDownListViewDelegate() = default;
    virtual void dropDownListViewDidClickDropDownCell(ZRDropDownListView* list,
                                                      ZRDropDownListComponetView* cell) = 0;
};

// One row of the list: its text, the tick when chosen, and the look of the
// pointer over it or pressed on it.
class ZRDropDownListComponetView : public QWidget
{
    Q_OBJECT
public:
    enum class Look
    {
        Plain,
        Hovered,
        Pressed,
    };
    static constexpr int kHeight = 30;

    ZRDropDownListComponetView(int indexTag, const QString& key, QWidget* parent = nullptr);
    int indexTag() const { return m_indexTag; }
    // The row's text key ("Auto", ...).
    const QString& nameKey() const { return m_key; }
    bool tickShown() const { return m_tick; }
    void setTickShown(bool shown);
    Look look() const { return m_look; }
    void setLook(Look look);
    QColor backgroundColor() const;
    QColor labelColor() const;
    // Where the tick is drawn, in the row.
    QRect tickRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indexTag;
    QString m_key;
    bool m_tick = false;
    Look m_look = Look::Plain;
};

// The white panel of rows under the bar. It takes every click on it itself
// and finds the row under the pointer; the rows never see the mouse.
class ZRDropDownListView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTopMargin = 4;

    explicit ZRDropDownListView(QWidget* parent = nullptr);
    void setDelegate(DropDownListViewDelegate* delegate) { m_delegate = delegate; }
    const QStringList& dataArray() const { return m_dataArray; }
    const QList<ZRDropDownListComponetView*>& componetViews() const { return m_rows; }
    // The row under a point of the list, or null (the margins, outside).
    ZRDropDownListComponetView* rowAt(const QPoint& pos) const;
    // What a release on the row does: its tick alone, the plain look, the delegate told.
    void chooseRow(ZRDropDownListComponetView* row);
    // Gives the row (or none) the pointer's look and every other row the plain one.
    void hoverRow(ZRDropDownListComponetView* row);
    ZRDropDownListComponetView* hoveredRow() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ui::DelegatePtr<DropDownListViewDelegate> m_delegate;
    QStringList m_dataArray;
    QList<ZRDropDownListComponetView*> m_rows;
    ZRDropDownListComponetView* m_hovered = nullptr;
};

class ZRAccountChooseView : public QWidget, public DropDownListViewDelegate
{
    Q_OBJECT
public:
    static constexpr int kOpenHeight = 98;

    explicit ZRAccountChooseView(QWidget* parent = nullptr);
    ~ZRAccountChooseView() override;

    // The chosen dial type's key: "Auto" until another row is chosen.
    QString title() const { return m_title; }
    bool isShowDrop() const { return m_isShowDrop; }
    ZRDropDownListView* dropDownListView() const { return m_list; }
    void setBackgroundColor(const QColor& color);
    // Opens the list to the height below the bar, or closes it (no notification).
    void isShowDropDownView(bool show, int height);
    // What a click on the bar does: opens or closes the list and says so.
    void toggleDropDown();
    // Where the arrow is drawn, in the bar.
    QRect arrowRect() const;
    bool arrowHovered() const { return m_arrowHovered; }

    // DropDownListViewDelegate
    void dropDownListViewDidClickDropDownCell(ZRDropDownListView* list,
                                              ZRDropDownListComponetView* cell) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeList();
    void setArrowHovered(bool hovered);
    void moveHighlight(int step);
    void showTitle();

    QString m_title;
    bool m_isShowDrop = false;
    bool m_arrowHovered = false;
    int m_listHeight = 0;
    QColor m_background = Qt::transparent;
    QPointer<ZRDropDownListView> m_list;
};

// The dial type of a chooser title: "Auto" 0, "Cloud" 1, "SIP/H.323" 2, else 0.
int dialTypeOfTitle(const QString& title);
