#include "ZRHyperlinkLabel.h"

#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "NotificationNames.h"

#include <ui/notification_center.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>

#include <limits>
#include <set>

ZRFloatingTipHooks& ZRFloatingTipHooks::shared()
{
    static ZRFloatingTipHooks hooks;
    return hooks;
}

ZRHyperlinkLabel::ZRHyperlinkLabel(QWidget* parent) : QWidget(parent)
{
    m_textColor = ColorCatalog::blackTextColorZR();
    setFont(FontCatalog::defaultFontWithSize(16));
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kWillAppearIncomingViewNotification), this,
        [this](const ui::Notification&) { closeTip(false); });
}

ZRHyperlinkLabel::~ZRHyperlinkLabel()
{
    closeTip(false);
}

QColor ZRHyperlinkLabel::linkColor() const
{
    return ColorCatalog::blueTitleColorZR();
}

void ZRHyperlinkLabel::closeTip(bool animated)
{
    if (ZRFloatingTipHooks::shared().close)
        ZRFloatingTipHooks::shared().close(this, animated);
}

void ZRHyperlinkLabel::setStringValue(const QString& text)
{
    if (text == m_text && m_links.empty())
        return;
    m_text = text;
    // New text has no links; the old links' working copy goes with it, so
    // that hovering never brings back an earlier text.
    m_links.clear();
    m_underline = 0;
    setAccessibleName(text);
    relayout();
    if (ZRFloatingTipHooks::shared().update)
        ZRFloatingTipHooks::shared().update(this, m_text, font());
}

void ZRHyperlinkLabel::setLinkStringValue(const QString& link, LinkAction action)
{
    if (link.isEmpty() || !m_text.contains(link))
        return;
    // The link covers the first link.size() characters (the callers pass the
    // whole text). A new link on the same characters replaces the old one's
    // value and action; what an earlier, longer link held beyond them stays a
    // link without an action.
    const int n = int(link.size());
    std::vector<LinkRun> kept;
    for (LinkRun& run : m_links)
    {
        const int end = run.start + run.length;
        if (end <= n)
            continue; // wholly replaced
        if (run.start < n)
        {
            run.length = end - n;
            run.start = n;
            run.action = nullptr;
        }
        kept.push_back(run);
    }
    kept.insert(kept.begin(), LinkRun{0, n, link, std::move(action)});
    m_links = std::move(kept);
    relayout();
}

void ZRHyperlinkLabel::setWordWrap(bool on)
{
    m_wordWrap = on;
    relayout();
}

void ZRHyperlinkLabel::relayout()
{
    m_layout.clearLayout();
    m_layout.setText(m_text);
    m_layout.setFont(font());
    QTextOption option;
    option.setWrapMode(m_wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    m_layout.setTextOption(option);
    m_layout.beginLayout();
    qreal y = 0;
    const qreal width = m_wordWrap ? std::max(1, this->width()) : std::numeric_limits<qreal>::max() / 4;
    for (;;)
    {
        QTextLine line = m_layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout.endLayout();
    rebuildRecords();
    updateGeometry();
    update();
}

void ZRHyperlinkLabel::rebuildRecords()
{
    m_infos.clear();
    for (const LinkRun& run : m_links)
    {
        const int runEnd = run.start + run.length;
        for (int i = 0; i < m_layout.lineCount(); ++i)
        {
            const QTextLine line = m_layout.lineAt(i);
            const int from = std::max(run.start, line.textStart());
            const int to = std::min(runEnd, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(from);
            const qreal x2 = line.cursorToX(to);
            m_infos.push_back({run.start, run.length, run.value,
                               QRectF(std::min(x1, x2), line.y(), std::fabs(x2 - x1), line.height()), run.action});
        }
    }
}

void ZRHyperlinkLabel::resizeEvent(QResizeEvent*)
{
    // The records follow the label's size (wrapping changes with it).
    relayout();
}

std::optional<int> ZRHyperlinkLabel::characterIndexAt(const QPointF& point) const
{
    for (int i = 0; i < m_layout.lineCount(); ++i)
    {
        const QTextLine line = m_layout.lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        if (point.x() < 0 || point.x() > line.naturalTextWidth())
            return std::nullopt;
        int index = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        index = std::min(index, line.textStart() + line.textLength() - 1);
        return index;
    }
    return std::nullopt;
}

QColor ZRHyperlinkLabel::colorAt(int index) const
{
    for (const LinkRun& run : m_links)
        if (index >= run.start && index < run.start + run.length)
            return linkColor();
    return m_textColor;
}

QSize ZRHyperlinkLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_text) + 2, fm.height());
}

void ZRHyperlinkLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QList<QTextLayout::FormatRange> formats;
    for (const LinkRun& run : m_links)
    {
        QTextLayout::FormatRange r;
        r.start = run.start;
        r.length = run.length;
        r.format.setForeground(linkColor());
        formats << r;
    }
    if (m_underline > 0)
    {
        QTextLayout::FormatRange r;
        r.start = 0;
        r.length = m_underline;
        r.format.setFontUnderline(true);
        formats << r;
    }
    p.setPen(m_textColor);
    if (!m_wordWrap && QFontMetrics(font()).horizontalAdvance(m_text) > width())
    {
        // One line cut at the tail: the text up to the ellipsis keeps its places.
        p.setClipRect(QRect(0, 0, width() - QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")), height()));
        m_layout.draw(&p, QPointF(0, 0), formats);
        p.setClipping(false);
        p.setFont(font());
        const QString dots = QStringLiteral("…");
        p.drawText(QPointF(width() - QFontMetrics(font()).horizontalAdvance(dots), QFontMetrics(font()).ascent()), dots);
        return;
    }
    m_layout.draw(&p, QPointF(0, 0), formats);
}

void ZRHyperlinkLabel::enterEvent(QEnterEvent* event)
{
    if (const auto index = characterIndexAt(event->position()))
        for (const HyperlinkInfo& info : m_infos)
            if (*index >= info.start && *index < info.start + info.length)
            {
                m_underline = int(info.value.size());
                update();
            }
    if (ZRFloatingTipHooks::shared().show)
        ZRFloatingTipHooks::shared().show(this, m_text, font(), true);
}

void ZRHyperlinkLabel::leaveEvent(QEvent*)
{
    if (m_links.empty())
        return; // nothing linked: the tip closes itself
    m_underline = 0;
    update();
    closeTip(true);
}

void ZRHyperlinkLabel::mouseMoveEvent(QMouseEvent* event)
{
    bool overLink = false;
    for (const HyperlinkInfo& info : m_infos)
        if (info.rect.contains(event->position()))
            overLink = true;
    setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ZRHyperlinkLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ZRHyperlinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (const auto index = characterIndexAt(event->position()))
    {
        // One action per link, however many rectangles (lines) it spans.
        std::vector<LinkAction> actions;
        std::vector<QString> values;
        std::set<std::pair<int, int>> ran;
        for (const HyperlinkInfo& info : m_infos)
            if (*index >= info.start && *index < info.start + info.length && info.action &&
                ran.insert({info.start, info.length}).second)
            {
                actions.push_back(info.action);
                values.push_back(info.value);
            }
        for (size_t i = 0; i < actions.size(); ++i)
            actions[i](values[i]);
    }
    closeTip(false);
}

void ZRHyperlinkLabel::hideEvent(QHideEvent*)
{
    closeTip(false);
}
