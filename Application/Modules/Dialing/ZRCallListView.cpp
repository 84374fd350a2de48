#include "ZRCallListView.h"
#include "ZRScrollView.h"

#include "AppTheme.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QCursor>
#include <QStyle>
#include <QToolTip>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ColorCatalog.h"

namespace
{
constexpr int kRowHeight = 54;

// Where a row's name goes (its subtitle 20 below), and the two fonts.
QRect nameBox(const QRect& row)
{
    return QRect(row.left() + 52, row.top() + 8, row.width() - 60, 20);
}

QFont titleFont(QFont f)
{
    f.setPixelSize(14);
    return f;
}

QFont subtitleFont(QFont f)
{
    f.setPixelSize(12);
    return f;
}

void drawMarked(QPainter& painter, const QRect& box, const ZRMarkedText& marked, const QColor& colour)
{
    const QFontMetrics metrics(painter.font());
    const QString shown = metrics.elidedText(marked.text, Qt::ElideRight, box.width());
    int x = box.left();
    const int baseline = box.top() + (box.height() + metrics.ascent() - metrics.descent()) / 2;
    auto run = [&](int from, int length, const QColor& c) {
        if (length <= 0 || from >= shown.size())
            return;
        const QString piece = shown.mid(from, length);
        painter.setPen(c);
        painter.drawText(x, baseline, piece);
        x += metrics.horizontalAdvance(piece);
    };
    if (marked.matchStart < 0 || shown != marked.text)
    {
        run(0, int(shown.size()), colour);
        return;
    }
    run(0, marked.matchStart, colour);
    run(marked.matchStart, marked.matchLength, ColorCatalog::highLightGreenColor());
    run(marked.matchStart + marked.matchLength, int(shown.size()), colour);
}

class RowDelegate : public QStyledItemDelegate
{
public:
    explicit RowDelegate(ZRCallListView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& rows = m_view->listModel()->rows();
        if (index.row() < 0 || index.row() >= rows.size())
            return;
        const ZRCallDataEntity entity = rows.at(index.row()); // read now, for this drawing
        painter->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(r, ColorCatalog::hoverRowColor());
        QPixmap icon = AssetCatalog::imageNamed(recordTypeImageName(entity.type));
        // An outgoing call that never connected: its arrow in the missed call's red.
        if (!icon.isNull() &&
            (entity.type == kRecordOutgoingFailed || entity.type == kRecordCloudOutgoingFailed))
        {
            QPainter tint(&icon);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(icon.rect(), ColorCatalog::redErrorColor());
        }
        if (!icon.isNull())
            painter->drawPixmap(QRect(r.left() + 16, r.top() + (r.height() - 24) / 2, 24, 24), icon);
        const QRect text = nameBox(r);
        painter->setFont(titleFont(painter->font()));
        drawMarked(*painter, text, entity.name, ColorCatalog::blackTextColorZR());
        painter->setFont(subtitleFont(painter->font()));
        drawMarked(*painter, text.translated(0, 20), m_view->subtitleOf(entity),
                   ColorCatalog::secondaryTextColor());
        painter->setPen(ColorCatalog::rowSeparatorColor());
        painter->drawLine(r.left() + 52, r.bottom(), r.right(), r.bottom());
        painter->restore();
    }

    // A row whose texts are cut shows them whole in a tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = m_view->fullTextTip(index.row(), option.rect.width());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            showTipAbove(view->viewport(), option.rect, tip);
        return true;
    }

private:
    ZRCallListView* m_view;
};
} // namespace

void showTipAbove(QWidget* widget, const QRect& rect, const QString& tip)
{
    // The tip lies below and right of the point it is given (16 pixels down
    // on this platform); its height is that of its lines with its frame.
    const QFontMetrics metrics(QToolTip::font());
    const int lines = int(tip.count(QLatin1Char('\n'))) + 1;
    const int frame =
        2 * (1 + widget->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, widget));
    const int tipHeight = lines * metrics.lineSpacing() + frame + 2;
    const QPoint corner = widget->mapToGlobal(rect.topLeft());
    const int x = widget->mapFromGlobal(QCursor::pos()).x();
    QToolTip::showText(QPoint(widget->mapToGlobal(QPoint(x, 0)).x(), corner.y() - tipHeight - 16 - 2), tip,
                       widget, rect);
}

ZRRowList ZRCallListModel::setRows(ZRRowList rows)
{
    beginResetModel();
    std::swap(m_rows, rows);
    endResetModel();
    return rows;
}

QVariant ZRCallListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_rows.at(index.row()).name.text;
    return {};
}

QString recordTypeImageName(int type)
{
    static const char* const names[] = {"outgoing_cloud",     "icon_incoming_cloud",    "icon_missed_cloud",
                                        "icon_outgoing_call", "icon_incoming_call",     "icon_missed_call",
                                        "cell_contact_nor",   "cell_contact_cloud_nor", "outgoing_cloud",
                                        "icon_outgoing_call"};
    if (type < 0 || type > 9)
        return QString();
    return QString::fromLatin1(names[type]);
}

ZRCallListView::ZRCallListView(QWidget* parent)
    : QListView(parent), m_model(new ZRCallListModel(this)), m_empty(new QLabel(this))
{
    setModel(m_model);
    setItemDelegate(new RowDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // In the Tab chain: Return or Space on the current row acts as a click on it.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit rowClicked(index.row());
    });
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setStyleSheet(QStringLiteral("QListView { background: white; }"));
    installOverlayScroller(this);
    m_empty->setTextFormat(Qt::PlainText);
    uiText::setText(m_empty, QStringLiteral("No Records"));
    m_empty->setAlignment(Qt::AlignCenter);
    AppTheme::setStyles(m_empty, {QStringLiteral("secondaryText"), QStringLiteral("clear")});
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) { emit rowEntered(index.row()); });
}

ZRMarkedText ZRCallListView::subtitleOf(const ZRCallDataEntity& entity) const
{
    return m_subtitle ? m_subtitle(entity) : entity.number;
}

QString ZRCallListView::fullTextTip(int row, int rowWidth) const
{
    const auto& rows = m_model->rows();
    if (row < 0 || row >= rows.size())
        return QString();
    const ZRCallDataEntity entity = rows.at(row);
    const int width = nameBox(QRect(0, 0, rowWidth, kRowHeight)).width();
    const QString name = entity.name.text, subtitle = subtitleOf(entity).text;
    const bool cut = QFontMetrics(titleFont(font())).horizontalAdvance(name) > width ||
                     QFontMetrics(subtitleFont(font())).horizontalAdvance(subtitle) > width;
    if (!cut)
        return QString();
    return subtitle.isEmpty() ? name : name + QLatin1Char('\n') + subtitle;
}

ZRRowList ZRCallListView::reloadData(ZRRowList rows)
{
    ZRRowList before = m_model->setRows(std::move(rows));
    m_empty->setVisible(m_model->rowCount() == 0);
    return before;
}

int ZRCallListView::rowAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

int zrWholeRowsBottomMargin(int height, int rowHeight)
{
    if (rowHeight <= 0 || height < rowHeight)
        return 0;
    return height % rowHeight;
}

void ZRCallListView::resizeEvent(QResizeEvent* event)
{
    // Only whole rows show at rest: the part of the height that holds no whole
    // row stays blank below the last one.
    setViewportMargins(0, 0, 0, zrWholeRowsBottomMargin(height(), kRowHeight));
    QListView::resizeEvent(event);
    // "No Records" stands in the top 60 of the list, or in what there is of it.
    m_empty->setGeometry(0, 0, width(), qMin(60, height()));
}

void ZRCallListView::keyboardSearch(const QString& search)
{
    if (m_model->rowCount() > kTypeAheadRows)
        return;
    QListView::keyboardSearch(search);
}

void ZRCallListView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    emit pointerLeft();
}

void ZRCallListView::mouseReleaseEvent(QMouseEvent* event)
{
    // The view reports a left click on a row as clicked (see the constructor).
    QListView::mouseReleaseEvent(event);
}
