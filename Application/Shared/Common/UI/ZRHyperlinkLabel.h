#pragma once
// A read-only label in which the start of the text is a clickable link: the
// card pages set the text to a number and then make that number a link whose
// action places the call. The link is drawn "#00a9f0", underlined while the
// pointer is over it, shows a pointing hand, and a click on it runs its
// action once, however many lines the link is wrapped over. The text is plain
// text, never markup. Hovering asks the floating full-text tip to show the
// whole text; leaving, clicking, hiding, an incoming call or the label's end
// close it.
#include <QFont>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

// The floating full-text tip the label drives (installed by the application;
// no tip while unset).
struct ZRFloatingTipHooks
{
    std::function<void(QWidget* target, const QString& title, const QFont& font, bool animated)> show;
    std::function<void(QWidget* target, bool animated)> close;
    std::function<void(QWidget* target, const QString& title, const QFont& font)> update;
    static ZRFloatingTipHooks& shared();
};

class ZRHyperlinkLabel : public QWidget
{
    Q_OBJECT
public:
    using LinkAction = std::function<void(const QString& linkText)>;

    explicit ZRHyperlinkLabel(QWidget* parent = nullptr);
    ~ZRHyperlinkLabel() override;

    QString stringValue() const { return m_text; }
    // Replaces the text; the link records go (set the link again after it).
    void setStringValue(const QString& text);
    // Makes the first link.size() characters a link when the text contains
    // the link text; the action replaces an earlier one of the same link.
    void setLinkStringValue(const QString& link, LinkAction action);

    // Wraps at word boundaries over several lines instead of cutting the tail.
    void setWordWrap(bool on);
    bool wordWrap() const { return m_wordWrap; }

    // One record per rectangle of a link (a wrapped link has several).
    struct HyperlinkInfo
    {
        int start = 0, length = 0; // "HyperlinkInfoRange"
        QString value;             // "HyperlinkInfo"
        QRectF rect;               // "HyperlinkInfoRect"
        LinkAction action;         // "HyperlinkPointer" (may be empty)
    };
    const std::vector<HyperlinkInfo>& hyperlinkInfos() const { return m_infos; }
    // The character nearest the point, or none.
    std::optional<int> characterIndexAt(const QPointF& point) const;
    bool underlined() const { return m_underline > 0; }
    QColor linkColor() const;
    // The colour of the character at that index as drawn now.
    QColor colorAt(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct LinkRun
    {
        int start, length;
        QString value;
        LinkAction action;
    };
    void relayout();
    void rebuildRecords();
    void closeTip(bool animated);

    QString m_text;
    QColor m_textColor;
    bool m_wordWrap = false;
    std::vector<LinkRun> m_links; // the links on the current text
    std::vector<HyperlinkInfo> m_infos;
    QTextLayout m_layout;
    int m_underline = 0; // characters underlined from the start while hovered
};
