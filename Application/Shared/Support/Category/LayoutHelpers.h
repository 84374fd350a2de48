#pragma once
// One-line layout helpers over the relational layout: a widget's edges,
// centre and size tied to its parent's or a sibling's. Each helper returns
// the constraints it made, in the order made, so that callers may keep them.
// The helpers over several views need at least two: fewer is a programming
// error and stops the program with "Operations on multiple views require at
// least 2 views".
#include <ui/relational_layout.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace layoutHelpers
{
struct Constraint
{
    QPointer<QWidget> view;
    ui::Attribute attribute;
    QPointer<QWidget> target; // null: the parent (or a constant when toConstant)
    ui::Attribute targetAttribute;
    int constant = 0;
    bool toConstant = false;
};
using Constraints = std::vector<Constraint>;

Constraints alignToView(QWidget* view, QWidget* other);
// Inset from the parent's edges; positive values move the edges inward.
Constraints alignTop(QWidget* view, double top, double leading, double bottom, double trailing);
Constraints alignLeadingEdgeWithView(QWidget* view, QWidget* other);
Constraints alignTrailingEdgeWithView(QWidget* view, QWidget* other);
Constraints alignTopEdgeWithView(QWidget* view, QWidget* other);
Constraints alignBottomEdgeWithView(QWidget* view, QWidget* other);
// The layout knows no text baseline: bottoms are aligned (single-line labels
// of one font share their baseline that way).
Constraints alignBaselineWithView(QWidget* view, QWidget* other);
Constraints alignCenterXWithView(QWidget* view, QWidget* other);
Constraints alignCenterYWithView(QWidget* view, QWidget* other);
Constraints alignCenterWithView(QWidget* view, QWidget* other);
Constraints constrainWidth(QWidget* view, double width);
Constraints constrainHeight(QWidget* view, double height);
Constraints constrainWidthHeight(QWidget* view, double width, double height);
Constraints constrainWidthToView(QWidget* view, QWidget* other);
Constraints constrainHeightToView(QWidget* view, QWidget* other);

using ChainCallback = std::function<Constraints(QWidget* previous, QWidget* current)>;
Constraints chainViews(const std::vector<QWidget*>& views, const ChainCallback& callback);
Constraints alignLeadingEdgesOfViews(const std::vector<QWidget*>& views);
Constraints alignTrailingEdgesOfViews(const std::vector<QWidget*>& views);
Constraints alignTopEdgesOfViews(const std::vector<QWidget*>& views);
Constraints alignBottomEdgesOfViews(const std::vector<QWidget*>& views);
Constraints alignLeadingAndTrailingEdgesOfViews(const std::vector<QWidget*>& views);
Constraints alignTopAndBottomEdgesOfViews(const std::vector<QWidget*>& views);
Constraints equalWidthForViews(const std::vector<QWidget*>& views);
Constraints equalHeightForViews(const std::vector<QWidget*>& views);

// Views sharing a parent, in order: the first starts at the parent's start,
// each next one the spacing after the previous one's end, the last ends at
// the parent's end (their lengths come from their other constraints).
void spaceOutViewsHorizontally(const std::vector<QWidget*>& views, double spacing);
void spaceOutViewsVertically(const std::vector<QWidget*>& views, double spacing);
// Each view the fixed length, spread over the parent with equal gaps (again
// whenever the parent resizes). ...withItemHeight stacks them vertically.
void spaceOutViewsHorizontallyWithItemWidth(const std::vector<QWidget*>& views, double itemWidth);
void spaceOutViewsHorizontallyWithItemHeight(const std::vector<QWidget*>& views, double itemHeight);

// The frames of n items of a fixed length spread over a length with equal
// gaps (pure; the first at 0, the last ending at the length).
std::vector<double> spreadStarts(int count, double itemLength, double length);
} // namespace layoutHelpers
