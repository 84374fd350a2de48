#pragma once
// The call statistics panel's tables: a row (ZRTalkeInfoRow) is a 170-wide
// header cell and, right of it, a grid (ZRTalkInfoGridContentView) of
// columns x rows of cells (ZRTalkeInfoGridCell), 30 high each, or one free
// text over the grid. Rows fill their cells from the call's statistics by
// field name. Texts are plain text. Main thread only.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QWidget>

class TalkStatistics;

// One cell: its text 7 in from either side, vertically centred; a grey
// single-line grid edge along its top and right, its fill over the rest.
class ZRTalkeInfoGridCell : public QWidget
{
public:
    ZRTalkeInfoGridCell(const QFont& font, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_titleLabel; }
    bool borderLeft = false, borderRight = false, borderTop = false, borderBottom = false;
    QColor fillColor = Qt::transparent;
    QColor borderColor = Qt::gray;
    QSize sizeHint() const override { return {140, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_titleLabel;
};

// The rectangle a cell of that size fills (the one-point bands along its top
// and right stay for the grid lines); y-down.
QRect talkInfoCellFill(const QSize& cell);

class ZRTalkInfoGridContentView : public QWidget
{
public:
    ZRTalkInfoGridContentView(int columnCount, int rowCount, const QFont& font, const QColor& fill,
                              QWidget* parent = nullptr);
    int columnCount() const { return m_columnCount; }
    int rowCount() const { return m_rowCount; }
    // Row by row from the top, left to right: cell (i, j) is at i x columns + j.
    const QList<ZRTalkeInfoGridCell*>& cellArray() const { return m_cells; }

private:
    int m_columnCount;
    int m_rowCount;
    QList<ZRTalkeInfoGridCell*> m_cells;
};

class ZRTalkeInfoRow : public QWidget
{
public:
    explicit ZRTalkeInfoRow(QWidget* parent = nullptr);
    bool borderLeft = false, borderRight = false, borderTop = false, borderBottom = false;

    void setInnerGridForColumn(int column, int row, const QFont& font, const QColor& fill);
    // One title and one value: the header shows the title, the value stands over the grid.
    void updateOneGridCellWithString(const QString& title, const QString& value);
    void setContaintLabel(const QString& text);
    // Totals: "Recv" and "Send" followed directly by the totals; other titles as they are.
    void updateHeaderCellinfo(const QStringList& titles, const TalkStatistics* stats);
    // One statistic per grid row: its title, its received and its sent value ("--" when absent).
    void updateVideoCellinfo(const QStringList& titles, const TalkStatistics* stats);

    ZRTalkeInfoGridCell* headCell() const { return m_headCell; }
    ZRTalkInfoGridContentView* gridContentView() const { return m_grid; }
    QLabel* containtLabel() const { return m_containtLabel; }
    // The text of grid cell (row, column), empty when there is none.
    QString cellText(int row, int column) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHeaderCell();
    void layoutParts();

    int m_column = 0;
    int m_row = 0;
    ZRTalkeInfoGridCell* m_headCell = nullptr;
    ZRTalkInfoGridContentView* m_grid = nullptr;
    QLabel* m_containtLabel = nullptr;
};
