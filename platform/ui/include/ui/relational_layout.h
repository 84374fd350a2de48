#pragma once
// Relational layout: a view's edges, centre and size are tied to those of
// its container, of a sibling or of any other widget in the same window
// (value = target's attribute + constant), or set to a constant. The
// container's layout places its views in the order they were first
// constrained, again whenever the container or a target moves or resizes.
//
// Per axis a view needs its size or two of its edges/centre; an attribute not
// constrained keeps the view's current value (or its size hint for a size).
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

namespace ui
{
enum class Attribute
{
    left,
    right,
    top,
    bottom,
    centerX,
    centerY,
    width,
    height,
};

class RelationalLayout : public QObject
{
public:
    // The layout of that container, made on first use and owned by it.
    static RelationalLayout* of(QWidget* container);

    // view.attr = target.targetAttr + constant (target null: the container).
    void constrain(QWidget* view, Attribute attr, QWidget* target, Attribute targetAttr, int constant = 0);
    // view.attr = constant (sizes; an edge as a constant offset in the container).
    void constrain(QWidget* view, Attribute attr, int constant);
    void removeConstraints(QWidget* view);
    int constraintCount(QWidget* view) const;
    // Places every constrained view now.
    void apply();

    // view's four edges at the target's (the container when null), inset by margin.
    static void pinEdges(QWidget* view, QWidget* target = nullptr, int margin = 0);

    // The attribute's value for a rectangle (pure; for tests and callers).
    static int valueOf(const QRect& rect, Attribute attr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit RelationalLayout(QWidget* container);
    struct Rule
    {
        QPointer<QWidget> view;
        Attribute attr;
        enum class Kind
        {
            constant,
            container,
            widget,
        } kind;
        QPointer<QWidget> target; // for Kind::widget
        Attribute targetAttr;
        int constant = 0;
    };
    QRect targetRect(const Rule& rule) const;
    void place(QWidget* view);
    void watch(QWidget* target);

    QWidget* m_container;
    std::vector<Rule> m_rules;
    std::vector<QPointer<QWidget>> m_order;
    std::vector<QPointer<QWidget>> m_watched;
    bool m_applying = false;
};
} // namespace ui
