#pragma once
// A non-negative count drawn as a number in a filled pill: a circle for short
// numbers, a capsule that widens with longer ones. The view never resizes
// itself; a pill wider than the view is placed by the same alignment rule.
#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QWidget>

class ZRBadgeIconView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRBadgeIconView(QWidget* parent = nullptr);

    quint64 badgevalue() const { return m_badgevalue; }
    // Stores the count, hides the view at 0 when hideWhenZero is on (shows it
    // otherwise) and asks for a redraw.
    void setBadgevalue(quint64 value);

    // Natural size of the pill for the current count and font (no stroke).
    QSizeF badgeSize() const;
    // Size of the count's decimal text in the font.
    QSizeF textSize() const;

    // Plain stores; a change shows at the next redraw.
    bool showShadow() const { return m_showShadow; }
    void setShowShadow(bool on) { m_showShadow = on; }
    QSizeF shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(QSizeF offset) { m_shadowOffset = offset; }
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& colour) { m_shadowColor = colour; }
    bool shine() const { return m_shine; }
    void setShine(bool on) { m_shine = on; }
    QFont badgeFont() const { return m_font; }
    void setBadgeFont(const QFont& font) { m_font = font; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& colour) { m_fillColor = colour; }
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& colour) { m_strokeColor = colour; }
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width) { m_strokeWidth = width; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& colour) { m_textColor = colour; }
    quint64 alignment() const { return m_alignment; }
    void setAlignment(quint64 alignment) { m_alignment = alignment; }
    quint64 pad() const { return m_pad; }
    void setPad(quint64 pad) { m_pad = pad; }
    bool hideWhenZero() const { return m_hideWhenZero; }
    void setHideWhenZero(bool on) { m_hideWhenZero = on; }

    // Where the last paint put the pill (widget coordinates), for tests.
    QRectF lastPillRect() const { return m_lastPill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quint64 m_badgevalue = 0;
    bool m_showShadow = false;
    QSizeF m_shadowOffset{0, 0};
    QColor m_shadowColor{0, 0, 0, 128};
    bool m_shine = false;
    QFont m_font;
    QColor m_fillColor{255, 0, 0};
    QColor m_strokeColor;   // invalid: no outline
    qreal m_strokeWidth = 0;
    QColor m_textColor{Qt::white};
    quint64 m_alignment = 2;
    quint64 m_pad = 0;
    bool m_hideWhenZero = false;
    QRectF m_lastPill;
};
