#pragma once
// The list of the dial, contacts and call-log pages: rows of icon, title and
// subtitle, 54 high, never selected; "No Records" while empty; the matched
// run of a title or number drawn in the highlight colour (plain text only).
#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

#include "ZRRowList.h"

class ZRCallListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // Shows the rows; gives back the ones shown before (so that a caller may
    // free a long list elsewhere). A row's texts are read as it is drawn.
    ZRRowList setRows(ZRRowList rows);
    const ZRRowList& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    ZRRowList m_rows;
};

// The blank band below the last whole row of a list of that height, so that
// no row shows cut (none while not even one row fits).
int zrWholeRowsBottomMargin(int height, int rowHeight);

// The catalog image name of a row kind; empty for an unknown kind.
QString recordTypeImageName(int type);

// Shows the tool tip just above the widget's rect (its own coordinates), so
// that it never covers the lines below it (the hover card's numbers).
void showTipAbove(QWidget* widget, const QRect& rect, const QString& tip);

class ZRCallListView : public QListView
{
    Q_OBJECT
public:
    // subtitle: the second line of a row.
    using SubtitleFn = std::function<ZRMarkedText(const ZRCallDataEntity&)>;
    explicit ZRCallListView(QWidget* parent = nullptr);
    ZRCallListModel* listModel() const { return m_model; }
    void setSubtitle(SubtitleFn subtitle) { m_subtitle = std::move(subtitle); }
    ZRMarkedText subtitleOf(const ZRCallDataEntity& entity) const;
    // The row's name and subtitle in full when either is cut at that row
    // width (the row's tool tip), else empty.
    QString fullTextTip(int row, int rowWidth) const;
    // Gives back the rows shown before, as setRows.
    ZRRowList reloadData(ZRRowList rows);
    QLabel* emptyLabel() const { return m_empty; }
    // The row under a point of the viewport, -1 for none.
    int rowAt(const QPoint& point) const;

    // Type-ahead (a letter typed into the list moves to the next row whose
    // name starts with it) reads each row it passes from the store: on a
    // list longer than this it is off, so that a letter never holds the
    // window (the page's search field finds rows there).
    static constexpr int kTypeAheadRows = 1000;
    void keyboardSearch(const QString& search) override;

signals:
    void rowClicked(int row);
    void rowEntered(int row);
    void pointerLeft();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ZRCallListModel* m_model;
    QLabel* m_empty;
    SubtitleFn m_subtitle;
};
