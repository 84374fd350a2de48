#include "ZRMultiHyperLinkLabel.h"

#include "ZRControlsSupport.h"
#include "ui/event_monitor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>

using namespace zrcontrols;

ZRMultiHyperLinkLabel::ZRMultiHyperLinkLabel(QWidget* parent) : QWidget(parent)
{
    setFont(defaultFontWithSize(16));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
}

ZRMultiHyperLinkLabel::~ZRMultiHyperLinkLabel()
{
    removeMouseMonitor();
}

void ZRMultiHyperLinkLabel::setLinkColor(const QColor& colour)
{
    m_linkColor = colour;
    update();
}

void ZRMultiHyperLinkLabel::setTextColor(const QColor& colour)
{
    m_textColor = colour;
    update();
}

void ZRMultiHyperLinkLabel::setLabelFont(const QFont& font)
{
    setFont(font);
    m_layoutDirty = true;
    relayout();
}

void ZRMultiHyperLinkLabel::setStringValue(const QString& text)
{
    m_text = text;
    m_spans.clear();
    m_underlined.clear();
    setAccessibleName(text);
    m_layoutDirty = true;
    relayout();
    update();
}

void ZRMultiHyperLinkLabel::addLinkStringValue(const QString& link, LinkAction action)
{
    if (link.isEmpty())
        return;
    const int at = m_text.indexOf(link);
    if (at < 0)
        return;
    m_spans.append(Span{at, int(link.size()), link});
    m_layoutDirty = true;
    relayout();
    rebuildRecords(link, action);
    update();
}

void ZRMultiHyperLinkLabel::rebuildRecords(const QString& added, const LinkAction& action)
{
    // One record per link text; the first one made for a text is kept.
    for (const Span& span : m_spans)
    {
        bool known = false;
        for (const LinkRecord& record : m_records)
            known = known || record.info == span.link;
        if (known)
            continue;
        LinkRecord record;
        record.location = span.start;
        record.length = span.length;
        record.info = span.link;
        record.rect = firstLineRect(span.start, span.length);
        if (span.link == added)
            record.action = action;
        m_records.append(record);
    }
}

void ZRMultiHyperLinkLabel::removeLinkStringValue(const QString& link)
{
    if (link.isEmpty())
        return;
    for (int i = 0; i < m_records.size(); ++i)
        if (m_records[i].info == link)
        {
            m_records.removeAt(i);
            break;
        }
    const int at = m_text.indexOf(link);
    if (at < 0)
        return;
    const int length = int(link.size());
    m_text.remove(at, length);
    // Runs after the deleted text move left; a run inside it is gone.
    QList<Span> kept;
    for (Span span : m_spans)
    {
        if (span.start >= at + length)
            span.start -= length;
        else if (span.start + span.length > at)
            continue;
        kept.append(span);
    }
    m_spans = kept;
    m_underlined.clear();
    setAccessibleName(m_text);
    // The shown text changed: lay it out again so that clicks, cursors and
    // underlines follow what is on screen.
    m_layoutDirty = true;
    relayout();
    for (LinkRecord& record : m_records)
    {
        record.location = int(m_text.indexOf(record.info));
        record.rect = record.location >= 0 ? firstLineRect(record.location, record.length) : QRectF();
    }
    update();
}

void ZRMultiHyperLinkLabel::relayout()
{
    if (!m_layoutDirty && m_layout)
        return;
    m_layoutDirty = false;
    m_layout = std::make_unique<QTextLayout>(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout->setTextOption(option);
    m_layout->beginLayout();
    qreal y = 0;
    const qreal width = qMax(1, this->width());
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine())
    {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout->endLayout();
    // Text shorter than the label sits on its vertical middle.
    const qreal offset = qMax<qreal>(0, (height() - y) / 2);
    for (int i = 0; i < m_layout->lineCount(); ++i)
    {
        QTextLine line = m_layout->lineAt(i);
        line.setPosition(line.position() + QPointF(0, offset));
    }
}

QRectF ZRMultiHyperLinkLabel::firstLineRect(int start, int length) const
{
    if (!m_layout)
        return {};
    for (int i = 0; i < m_layout->lineCount(); ++i)
    {
        const QTextLine line = m_layout->lineAt(i);
        const int lineEnd = line.textStart() + line.textLength();
        if (start >= lineEnd)
            continue;
        const int end = qMin(start + length, lineEnd);
        const qreal x0 = line.cursorToX(start);
        const qreal x1 = line.cursorToX(end);
        return QRectF(line.x() + x0, line.y(), x1 - x0, line.height());
    }
    return {};
}

int ZRMultiHyperLinkLabel::characterIndexAt(const QPointF& point)
{
    relayout();
    if (!m_layout || m_layout->lineCount() == 0 || m_text.isEmpty())
        return -1;
    // The line at the point's height (the nearest line above or below).
    QTextLine line = m_layout->lineAt(0);
    for (int i = 0; i < m_layout->lineCount(); ++i)
        if (point.y() >= m_layout->lineAt(i).y())
            line = m_layout->lineAt(i);
    if (line.textLength() == 0)
        return -1;
    const int last = line.textStart() + line.textLength() - 1;
    int index = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    return qBound(line.textStart(), index, last);
}

void ZRMultiHyperLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = characterIndexAt(event->position());
    if (index < 0)
        return;
    for (const LinkRecord& record : m_records)
    {
        // A record whose text is no longer in the label (location -1) never matches.
        if (record.location >= 0 && record.location <= index && index < record.location + record.length && record.action)
        {
            // Copy first: the action may remove this very link.
            const LinkAction action = record.action;
            const QString info = record.info;
            action(info);
            return;
        }
    }
}

void ZRMultiHyperLinkLabel::mouseMoveEvent(QMouseEvent* event)
{
    bool overLink = false;
    for (const LinkRecord& record : m_records)
        overLink = overLink || record.rect.contains(event->position());
    if (overLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void ZRMultiHyperLinkLabel::leaveEvent(QEvent*)
{
    m_underlined.clear();
    unsetCursor();
    update();
}

void ZRMultiHyperLinkLabel::monitorMouseEvent()
{
    if (QWidget* w = window(); w && w->focusWidget())
        w->focusWidget()->clearFocus();
    if (m_monitor)
        return;
    m_monitor = new ui::EventMonitor(this, {QEvent::MouseMove}, [this](QWidget*, QEvent* event) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const QPointF point = mapFromGlobal(move->globalPosition());
        if (rect().contains(point.toPoint()))
            hover(point);
        return false;   // the event always goes on unchanged
    });
}

void ZRMultiHyperLinkLabel::removeMouseMonitor()
{
    delete m_monitor;
    m_monitor = nullptr;
}

void ZRMultiHyperLinkLabel::hover(const QPointF& point)
{
    QString under;
    for (const LinkRecord& record : m_records)
        if (record.rect.contains(point))
            under = record.info;
    if (under != m_underlined)
    {
        m_underlined = under;
        update();
    }
}

void ZRMultiHyperLinkLabel::resizeEvent(QResizeEvent*)
{
    m_layoutDirty = true;
    relayout();
    for (LinkRecord& record : m_records)
        if (record.location >= 0)
            record.rect = firstLineRect(record.location, record.length);
}

QSize ZRMultiHyperLinkLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 1, metrics.height()};
}

void ZRMultiHyperLinkLabel::paintEvent(QPaintEvent*)
{
    relayout();
    QList<QTextLayout::FormatRange> formats;
    for (const Span& span : m_spans)
    {
        QTextLayout::FormatRange range;
        range.start = span.start;
        range.length = span.length;
        range.format.setForeground(m_linkColor.isValid() ? m_linkColor : linkColor());
        range.format.setFontUnderline(span.link == m_underlined);
        formats.append(range);
    }
    QPainter painter(this);
    painter.setPen(m_textColor);
    m_layout->draw(&painter, QPointF(0, 0), formats.toVector());
}
