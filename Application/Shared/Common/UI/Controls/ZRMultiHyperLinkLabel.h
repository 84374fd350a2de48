#pragma once
// A read-only text in which substrings can be made links, each with its own
// action. A link is named by its text: the first occurrence is coloured and
// its action is called with the link text when the user clicks on any of its
// characters (once per click, however many lines it spans). The text is
// always plain: nothing in it is read as markup.
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>

class ZRMultiHyperLinkLabel : public QWidget
{
    Q_OBJECT
public:
    using LinkAction = std::function<void(const QString& link)>;
    struct LinkRecord
    {
        int location = 0;   // HyperlinkInfoRange
        int length = 0;
        QString info;       // HyperlinkInfo
        QRectF rect;        // HyperlinkInfoRect: the link's first line
        LinkAction action;  // HyperlinkPointer; empty when added without one
    };

    explicit ZRMultiHyperLinkLabel(QWidget* parent = nullptr);
    ~ZRMultiHyperLinkLabel() override;

    // Makes the first occurrence of the text a link; nothing when absent.
    void addLinkStringValue(const QString& link, LinkAction action = {});
    // Forgets the link and deletes the first occurrence of its text.
    void removeLinkStringValue(const QString& link);
    // Replaces the text by plain text (no colours, no links); records stay.
    void setStringValue(const QString& text);
    QString stringValue() const { return m_text; }
    void setTextColor(const QColor& colour);
    // The links' colour (the catalogue's link blue by default).
    void setLinkColor(const QColor& colour);
    void setLabelFont(const QFont& font);

    // Underlines the link under the pointer wherever the pointer moves in
    // the application; removeMouseMonitor stops it.
    void monitorMouseEvent();
    void removeMouseMonitor();
    bool isMonitoring() const { return m_monitor != nullptr; }

    const QList<LinkRecord>& hyperlinkInfos() const { return m_records; }
    // The character under a point (the nearest one on its line); -1 when none.
    int characterIndexAt(const QPointF& point);
    // The link underlined now, or an empty text.
    QString underlinedLink() const { return m_underlined; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Span
    {
        int start;
        int length;
        QString link;
    };
    void relayout();
    void rebuildRecords(const QString& added, const LinkAction& action);
    QRectF firstLineRect(int start, int length) const;
    void hover(const QPointF& point);

    QString m_text;
    QList<Span> m_spans;   // runs of the link attribute
    QList<LinkRecord> m_records;
    std::unique_ptr<QTextLayout> m_layout;
    bool m_layoutDirty = true;
    QColor m_textColor{Qt::white};
    QColor m_linkColor;
    QString m_underlined;
    QObject* m_monitor = nullptr;   // the pointer monitor while hovering is on; owned by the label
};
