#include "ZRTalkInfoGrid.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include "AppLanguageManager.h"
#include "TalkDataDef.h"
#include "ZRTalkInfoVC.h"

namespace
{
constexpr int kHeadWidth = 170;
constexpr int kCellHeight = 30;
const QColor kText(0x3a, 0x3a, 0x3a);
const QColor kHeadFill(0xf0, 0xf0, 0xf0);

QLabel* plainLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kText);
    label->setPalette(p);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QFont headFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(14);
    f.setBold(true);
    return f;
}
} // namespace

QRect talkInfoCellFill(const QSize& cell)
{
    // y-up (0, 0, w - 1, h - 1): in widget coordinates the top band is left free.
    return QRect(0, 1, cell.width() - 1, cell.height() - 1);
}

ZRTalkeInfoGridCell::ZRTalkeInfoGridCell(const QFont& font, QWidget* parent) : QWidget(parent)
{
    m_titleLabel = plainLabel(this, font);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(7, 0, 7, 0);
    layout->addWidget(m_titleLabel, 0, 0);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ZRTalkeInfoGridCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal w = width(), h = height();
    // The top edge at 0.5 below the top, the right edge at 0.5 left of the
    // right side; the bottom and left strokes fall outside the cell.
    QPen pen(borderColor, 0.5);
    painter.setPen(pen);
    painter.drawLine(QPointF(0, 0.5), QPointF(w - 0.5, 0.5));
    if (borderLeft || borderRight)
        pen.setWidthF(0); // the thinnest line the device draws
    painter.setPen(pen);
    painter.drawLine(QPointF(w - 0.5, 0.5), QPointF(w - 0.5, h));
    painter.fillRect(talkInfoCellFill(size()), fillColor);
}

ZRTalkInfoGridContentView::ZRTalkInfoGridContentView(int columnCount, int rowCount, const QFont& font,
                                                     const QColor& fill, QWidget* parent)
    : QWidget(parent), m_columnCount(qMax(1, columnCount)), m_rowCount(qMax(1, rowCount))
{
    // Cells of a row share the width equally, rows are stacked without gaps.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < m_rowCount; ++i)
    {
        for (int j = 0; j < m_columnCount; ++j)
        {
            auto* cell = new ZRTalkeInfoGridCell(font, this);
            cell->fillColor = fill;
            layout->addWidget(cell, i, j);
            m_cells.append(cell);
        }
        layout->setRowStretch(i, 1);
    }
    for (int j = 0; j < m_columnCount; ++j)
        layout->setColumnStretch(j, 1);
}

ZRTalkeInfoRow::ZRTalkeInfoRow(QWidget* parent) : QWidget(parent) {}

void ZRTalkeInfoRow::setInnerGridForColumn(int column, int row, const QFont& font, const QColor& fill)
{
    m_column = column;
    m_row = row;
    setHeaderCell();
    delete m_grid;
    m_grid = new ZRTalkInfoGridContentView(column, row, font, fill, this);
    m_grid->show();
    setFixedHeight(m_grid->rowCount() * kCellHeight);
    layoutParts();
}

void ZRTalkeInfoRow::setHeaderCell()
{
    delete m_headCell;
    m_headCell = new ZRTalkeInfoGridCell(headFont(font()), this);
    m_headCell->fillColor = kHeadFill;
    m_headCell->borderColor = Qt::gray;
    m_headCell->borderLeft = borderLeft;
    m_headCell->borderBottom = borderBottom;
    m_headCell->borderTop = borderTop;
    m_headCell->titleLabel()->clear();
    m_headCell->titleLabel()->setAlignment(Qt::AlignCenter);
    m_headCell->show();
}

void ZRTalkeInfoRow::updateOneGridCellWithString(const QString& title, const QString& value)
{
    if (m_headCell)
        m_headCell->titleLabel()->setText(title);
    setContaintLabel(value);
}

void ZRTalkeInfoRow::setContaintLabel(const QString& text)
{
    delete m_containtLabel;
    QFont f = font();
    f.setPixelSize(14);
    m_containtLabel = plainLabel(this, f);
    m_containtLabel->setText(text.isEmpty() ? QString() : text);
    m_containtLabel->show();
    m_containtLabel->raise();
    layoutParts();
}

void ZRTalkeInfoRow::updateHeaderCellinfo(const QStringList& titles, const TalkStatistics* stats)
{
    if (!m_grid)
        return;
    auto field = [stats](const char* name) {
        const std::optional<QString> v = stats ? talkStatisticsField(*stats, QString::fromLatin1(name)) : std::nullopt;
        return v.value_or(QString());
    };
    const auto& cells = m_grid->cellArray();
    for (int i = 0; i < titles.size() && i < cells.size(); ++i)
    {
        const QString& title = titles[i];
        QString text = _getLocalizeSting(title);
        if (title == QLatin1String("Recv"))
            text += field("m_strTotalBandwidthRecv");
        else if (title == QLatin1String("Send"))
            text += field("m_strTotalBandwidthSend");
        cells[i]->titleLabel()->setText(text);
    }
}

void ZRTalkeInfoRow::updateVideoCellinfo(const QStringList& titles, const TalkStatistics* stats)
{
    if (!m_grid || m_grid->columnCount() != 3)
        return;
    const auto& cells = m_grid->cellArray();
    const QString section = m_headCell ? m_headCell->titleLabel()->text() : QString();
    for (int i = 0; i < titles.size() && 3 * i + 2 < cells.size(); ++i)
    {
        cells[3 * i]->titleLabel()->setText(_getLocalizeSting(titles[i]));
        if (!stats)
            continue;
        const QString key = QString(titles[i]).remove(QLatin1Char(' '));
        for (int column = 1; column <= 2; ++column)
        {
            const QString name = QStringLiteral("m_str") + section + key +
                                 (column == 1 ? QStringLiteral("Recv") : QStringLiteral("Send"));
            const std::optional<QString> value = talkStatisticsField(*stats, name);
            cells[3 * i + column]->titleLabel()->setText(value ? *value : QStringLiteral("--"));
        }
    }
}

QString ZRTalkeInfoRow::cellText(int row, int column) const
{
    if (!m_grid || column < 0 || column >= m_grid->columnCount())
        return QString();
    const int index = row * m_grid->columnCount() + column;
    return index >= 0 && index < m_grid->cellArray().size() ? m_grid->cellArray()[index]->titleLabel()->text()
                                                             : QString();
}

void ZRTalkeInfoRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void ZRTalkeInfoRow::layoutParts()
{
    if (m_headCell)
        m_headCell->setGeometry(0, 0, kHeadWidth, height());
    const int left = m_headCell ? kHeadWidth : 0;
    if (m_grid)
        m_grid->setGeometry(left, 0, qMax(0, width() - left), height());
    if (m_containtLabel)
        m_containtLabel->setGeometry(left + 7, 0, qMax(0, width() - left - 14), height());
}
