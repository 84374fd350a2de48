#pragma once
// Tells assistive technologies what just happened, the way a screen reader
// hears a desktop notification: each window has one live notice (a
// notification node of 1 x 1 pixel in its top-left corner, never in the
// pointer's or the keyboard's way) whose name is the text last announced.
// Announcing renames it and shows it anew, so the bus carries the new name
// and a "showing" change of a notification, which screen readers speak. The
// same text told again within 2 s is told once. The focus never moves for an
// announcement.
#include <QString>
#include <QWidget>

namespace ui
{
// Announces text in the window of `where` (nothing without a window or a text).
void announce(QWidget* where, const QString& text);
// The text last announced in the window of `where` (empty when none).
QString lastAnnouncement(const QWidget* where);
} // namespace ui
