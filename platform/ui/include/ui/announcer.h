#pragma once
// Tells assistive technologies what just happened, the way a screen reader
// hears a desktop notification: each text becomes a notification node of its
// own (1 x 1 pixel in the window's top-left corner, never in the pointer's or
// the keyboard's way) named by the text, whose "showing" the bus carries and
// screen readers speak; it leaves the tree 30 s later. The same text told
// again within 2 s is told once. The focus never moves for an announcement.
#include <QString>
#include <QWidget>

namespace ui
{
// Announces text in the window of `where` (nothing without a window or a text).
void announce(QWidget* where, const QString& text);
// The text last announced in the window of `where` (empty when none).
QString lastAnnouncement(const QWidget* where);
} // namespace ui
