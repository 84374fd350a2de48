#include "ui/relational_layout.h"

#include <QEvent>

#include <algorithm>
#include <optional>

namespace ui
{
RelationalLayout* RelationalLayout::of(QWidget* container)
{
    for (QObject* child : container->children())
        if (auto* existing = dynamic_cast<RelationalLayout*>(child))
            return existing;
    return new RelationalLayout(container);
}

RelationalLayout::RelationalLayout(QWidget* container) : QObject(container), m_container(container)
{
    container->installEventFilter(this);
}

int RelationalLayout::valueOf(const QRect& r, Attribute attr)
{
    switch (attr)
    {
    case Attribute::left:
        return r.x();
    case Attribute::right:
        return r.x() + r.width();
    case Attribute::top:
        return r.y();
    case Attribute::bottom:
        return r.y() + r.height();
    case Attribute::centerX:
        return r.x() + r.width() / 2;
    case Attribute::centerY:
        return r.y() + r.height() / 2;
    case Attribute::width:
        return r.width();
    case Attribute::height:
        return r.height();
    }
    return 0;
}

void RelationalLayout::constrain(QWidget* view, Attribute attr, QWidget* target, Attribute targetAttr, int constant)
{
    const bool toContainer = !target || target == m_container;
    Rule rule{view, attr, toContainer ? Rule::Kind::container : Rule::Kind::widget, toContainer ? nullptr : target,
              targetAttr, constant};
    // A new rule for the same attribute replaces the old one.
    std::erase_if(m_rules, [&](const Rule& r) { return r.view == view && r.attr == attr; });
    m_rules.push_back(rule);
    if (std::find(m_order.begin(), m_order.end(), view) == m_order.end())
        m_order.emplace_back(view);
    if (target && target != m_container)
        watch(target);
    apply();
}

void RelationalLayout::constrain(QWidget* view, Attribute attr, int constant)
{
    std::erase_if(m_rules, [&](const Rule& r) { return r.view == view && r.attr == attr; });
    m_rules.push_back(Rule{view, attr, Rule::Kind::constant, nullptr, Attribute::left, constant});
    if (std::find(m_order.begin(), m_order.end(), view) == m_order.end())
        m_order.emplace_back(view);
    apply();
}

void RelationalLayout::removeConstraints(QWidget* view)
{
    std::erase_if(m_rules, [&](const Rule& r) { return r.view == view || r.view.isNull(); });
    std::erase_if(m_order, [&](const QPointer<QWidget>& v) { return v == view || v.isNull(); });
}

int RelationalLayout::constraintCount(QWidget* view) const
{
    return static_cast<int>(std::count_if(m_rules.begin(), m_rules.end(), [&](const Rule& r) { return r.view == view; }));
}

void RelationalLayout::pinEdges(QWidget* view, QWidget* target, int margin)
{
    RelationalLayout* layout = of(view->parentWidget());
    layout->constrain(view, Attribute::left, target, Attribute::left, margin);
    layout->constrain(view, Attribute::top, target, Attribute::top, margin);
    layout->constrain(view, Attribute::right, target, Attribute::right, -margin);
    layout->constrain(view, Attribute::bottom, target, Attribute::bottom, -margin);
}

QRect RelationalLayout::targetRect(const Rule& rule) const
{
    if (rule.kind != Rule::Kind::widget || !rule.target)
        return QRect(QPoint(0, 0), m_container->size());
    QWidget* target = rule.target;
    // In the container's coordinates, wherever the target sits in the window.
    const QPoint offset = target->mapTo(target->window(), QPoint(0, 0)) -
                          m_container->mapTo(m_container->window(), QPoint(0, 0));
    return QRect(offset, target->size());
}

void RelationalLayout::place(QWidget* view)
{
    std::optional<int> values[8];
    for (const Rule& rule : m_rules)
    {
        if (rule.view != view)
            continue;
        int value = rule.constant;
        if (rule.kind != Rule::Kind::constant)
            value += valueOf(targetRect(rule), rule.targetAttr);
        values[static_cast<int>(rule.attr)] = value;
    }
    auto axis = [](std::optional<int> lo, std::optional<int> hi, std::optional<int> mid, std::optional<int> size,
                   int curPos, int curSize, int hint) -> std::pair<int, int> {
        int s;
        if (size)
            s = *size;
        else if (lo && hi)
            s = *hi - *lo;
        else if (lo && mid)
            s = 2 * (*mid - *lo);
        else if (hi && mid)
            s = 2 * (*hi - *mid);
        else
            s = curSize > 0 ? curSize : hint;
        s = std::max(0, s);
        int p;
        if (lo)
            p = *lo;
        else if (hi)
            p = *hi - s;
        else if (mid)
            p = *mid - s / 2;
        else
            p = curPos;
        return {p, s};
    };
    const QSize hint = view->sizeHint().isValid() ? view->sizeHint() : QSize(0, 0);
    auto [x, w] = axis(values[0], values[1], values[4], values[6], view->x(), view->width(), hint.width());
    auto [y, h] = axis(values[2], values[3], values[5], values[7], view->y(), view->height(), hint.height());
    // The view's parent may differ from the container (overlays in an outer frame).
    QPoint origin(x, y);
    if (view->parentWidget() && view->parentWidget() != m_container)
        origin = view->parentWidget()->mapFrom(view->window(), m_container->mapTo(m_container->window(), origin));
    view->setGeometry(QRect(origin, QSize(w, h)));
}

void RelationalLayout::apply()
{
    if (m_applying)
        return;
    m_applying = true;
    std::erase_if(m_order, [](const QPointer<QWidget>& v) { return v.isNull(); });
    // Rules of a destroyed view, or tied to a destroyed widget, are dropped.
    std::erase_if(m_rules,
                  [](const Rule& r) { return r.view.isNull() || (r.kind == Rule::Kind::widget && r.target.isNull()); });
    std::erase_if(m_watched, [](const QPointer<QWidget>& w) { return w.isNull(); });
    const std::vector<QPointer<QWidget>> order = m_order;
    // A view placed before a target of its own that the same pass moves
    // (a column that ends above a notice tied to a button the container's
    // resize moved) is placed again, until a pass moves nothing; a few
    // passes settle any order of ties without a loop.
    constexpr int kPasses = 4;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        std::vector<QRect> before;
        before.reserve(order.size());
        for (const QPointer<QWidget>& view : order)
            before.push_back(view ? view->geometry() : QRect());
        for (const QPointer<QWidget>& view : order)
            if (view)
                place(view);
        bool moved = false;
        for (size_t i = 0; i < order.size() && !moved; ++i)
            moved = order[i] && order[i]->geometry() != before[i];
        if (!moved)
            break;
    }
    m_applying = false;
}

void RelationalLayout::watch(QWidget* target)
{
    if (std::find(m_watched.begin(), m_watched.end(), target) != m_watched.end())
        return;
    m_watched.emplace_back(target);
    target->installEventFilter(this);
}

bool RelationalLayout::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::Resize:
    case QEvent::Move:
        if (watched == m_container && event->type() == QEvent::Move)
            break;
        apply();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
} // namespace ui
