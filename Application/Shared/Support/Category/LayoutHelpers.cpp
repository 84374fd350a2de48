#include "LayoutHelpers.h"

#include <QEvent>

#include <cmath>

namespace layoutHelpers
{
namespace
{
using ui::Attribute;

int whole(double v)
{
    return static_cast<int>(std::lround(v));
}

Constraint make(QWidget* view, Attribute a, QWidget* target, Attribute ta, double constant = 0)
{
    ui::RelationalLayout::of(view->parentWidget())->constrain(view, a, target, ta, whole(constant));
    return Constraint{view, a, target, ta, whole(constant), false};
}

Constraint makeConstant(QWidget* view, Attribute a, double constant)
{
    ui::RelationalLayout::of(view->parentWidget())->constrain(view, a, whole(constant));
    return Constraint{view, a, nullptr, a, whole(constant), true};
}

void requireTwo(const std::vector<QWidget*>& views)
{
    if (views.size() < 2)
        qFatal("Operations on multiple views require at least 2 views (views.size() >= 2)");
}

Constraints joined(Constraints a, const Constraints& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps a row or column of fixed-length views spread over their parent.
class Spreader : public QObject
{
public:
    Spreader(QWidget* parent, std::vector<QPointer<QWidget>> views, double item, bool horizontal)
        : QObject(parent), m_parent(parent), m_views(std::move(views)), m_item(item), m_horizontal(horizontal)
    {
        parent->installEventFilter(this);
        apply();
    }
    void apply()
    {
        const double length = m_horizontal ? m_parent->width() : m_parent->height();
        const auto starts = spreadStarts(int(m_views.size()), m_item, length);
        for (size_t i = 0; i < m_views.size(); ++i)
        {
            QWidget* v = m_views[i];
            if (!v)
                continue;
            if (m_horizontal)
                v->setGeometry(whole(starts[i]), v->y(), whole(m_item), v->height());
            else
                v->setGeometry(v->x(), whole(starts[i]), v->width(), whole(m_item));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_parent && event->type() == QEvent::Resize)
            apply();
        return false;
    }

private:
    QWidget* m_parent;
    std::vector<QPointer<QWidget>> m_views;
    double m_item;
    bool m_horizontal;
};

void spaceOut(const std::vector<QWidget*>& views, double spacing, bool horizontal)
{
    requireTwo(views);
    const Attribute start = horizontal ? Attribute::left : Attribute::top;
    const Attribute end = horizontal ? Attribute::right : Attribute::bottom;
    make(views.front(), start, nullptr, start);
    for (size_t i = 1; i < views.size(); ++i)
        make(views[i], start, views[i - 1], end, spacing);
    make(views.back(), end, nullptr, end);
}
} // namespace

Constraints alignToView(QWidget* view, QWidget* other)
{
    return {make(view, Attribute::top, other, Attribute::top), make(view, Attribute::left, other, Attribute::left),
            make(view, Attribute::bottom, other, Attribute::bottom),
            make(view, Attribute::right, other, Attribute::right)};
}

Constraints alignTop(QWidget* view, double top, double leading, double bottom, double trailing)
{
    return {make(view, Attribute::top, nullptr, Attribute::top, top),
            make(view, Attribute::left, nullptr, Attribute::left, leading),
            make(view, Attribute::bottom, nullptr, Attribute::bottom, -bottom),
            make(view, Attribute::right, nullptr, Attribute::right, -trailing)};
}

Constraints alignLeadingEdgeWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::left, o, Attribute::left)}; }
Constraints alignTrailingEdgeWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::right, o, Attribute::right)}; }
Constraints alignTopEdgeWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::top, o, Attribute::top)}; }
Constraints alignBottomEdgeWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::bottom, o, Attribute::bottom)}; }
Constraints alignBaselineWithView(QWidget* v, QWidget* o) { return alignBottomEdgeWithView(v, o); }
Constraints alignCenterXWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::centerX, o, Attribute::centerX)}; }
Constraints alignCenterYWithView(QWidget* v, QWidget* o) { return {make(v, Attribute::centerY, o, Attribute::centerY)}; }
Constraints alignCenterWithView(QWidget* v, QWidget* o) { return joined(alignCenterXWithView(v, o), alignCenterYWithView(v, o)); }
Constraints constrainWidth(QWidget* v, double w) { return {makeConstant(v, Attribute::width, w)}; }
Constraints constrainHeight(QWidget* v, double h) { return {makeConstant(v, Attribute::height, h)}; }
Constraints constrainWidthHeight(QWidget* v, double w, double h) { return joined(constrainWidth(v, w), constrainHeight(v, h)); }
Constraints constrainWidthToView(QWidget* v, QWidget* o) { return {make(v, Attribute::width, o, Attribute::width)}; }
Constraints constrainHeightToView(QWidget* v, QWidget* o) { return {make(v, Attribute::height, o, Attribute::height)}; }

Constraints chainViews(const std::vector<QWidget*>& views, const ChainCallback& callback)
{
    requireTwo(views);
    Constraints all;
    for (size_t i = 1; i < views.size(); ++i)
        if (callback)
            all = joined(std::move(all), callback(views[i - 1], views[i]));
    return all;
}

Constraints alignLeadingEdgesOfViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return alignLeadingEdgeWithView(c, p); });
}
Constraints alignTrailingEdgesOfViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return alignTrailingEdgeWithView(c, p); });
}
Constraints alignTopEdgesOfViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return alignTopEdgeWithView(c, p); });
}
Constraints alignBottomEdgesOfViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return alignBottomEdgeWithView(c, p); });
}
Constraints alignLeadingAndTrailingEdgesOfViews(const std::vector<QWidget*>& views)
{
    return joined(alignLeadingEdgesOfViews(views), alignTrailingEdgesOfViews(views));
}
Constraints alignTopAndBottomEdgesOfViews(const std::vector<QWidget*>& views)
{
    return joined(alignTopEdgesOfViews(views), alignBottomEdgesOfViews(views));
}
Constraints equalWidthForViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return constrainWidthToView(c, p); });
}
Constraints equalHeightForViews(const std::vector<QWidget*>& views)
{
    return chainViews(views, [](QWidget* p, QWidget* c) { return constrainHeightToView(c, p); });
}

void spaceOutViewsHorizontally(const std::vector<QWidget*>& views, double spacing)
{
    spaceOut(views, spacing, true);
}

void spaceOutViewsVertically(const std::vector<QWidget*>& views, double spacing)
{
    spaceOut(views, spacing, false);
}

std::vector<double> spreadStarts(int count, double item, double length)
{
    std::vector<double> starts;
    if (count <= 0)
        return starts;
    const double gap = count > 1 ? (length - count * item) / (count - 1) : 0;
    for (int i = 0; i < count; ++i)
        starts.push_back(i * (item + gap));
    return starts;
}

void spaceOutViewsHorizontallyWithItemWidth(const std::vector<QWidget*>& views, double itemWidth)
{
    requireTwo(views);
    new Spreader(views.front()->parentWidget(), {views.begin(), views.end()}, itemWidth, true);
}

void spaceOutViewsHorizontallyWithItemHeight(const std::vector<QWidget*>& views, double itemHeight)
{
    requireTwo(views);
    new Spreader(views.front()->parentWidget(), {views.begin(), views.end()}, itemHeight, false);
}
} // namespace layoutHelpers
