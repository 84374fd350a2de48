#pragma once
// Small helpers the pages share over Qt widgets: frame centring, a name key
// per widget, depth-first searches of the child-widget tree, pattern fills,
// animated move and fades (over LoginAnimation), text-field and button
// styling, text measuring and a listing of an object's own properties. Main
// thread only; nothing here keeps state besides the name key on a widget.
#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

namespace viewHelpers
{
// ---- frames -----------------------------------------------------------------
QPointF center(const QWidget* view);                 // origin + size / 2
void setCenter(QWidget* view, const QPointF& point); // keeps the size

// ---- name key and searches --------------------------------------------------
QString nameKey(const QWidget* view); // "" when none
void setNameKey(QWidget* view, const QString& key);

// Search callback: the widget found and a stop flag (starts false). Setting
// the flag ends the loop of the level where it was raised; the levels above go
// on with their next child. A match's own children are not searched.
using SeekCallback = std::function<void(QWidget* found, bool& stop)>;
// Children that inherit the class (by its meta-object).
void seekView(QWidget* root, const QMetaObject& cls, const SeekCallback& callback);
// The same with a class name; a name of no known class finds nothing.
void seekViewClass(QWidget* root, const char* className, const SeekCallback& callback);
// Children whose name key equals the name. Every child carries a name key
// (possibly empty), so every child is compared; a compared child's own
// children are not searched.
void seekViewNamed(QWidget* root, const QString& name, const SeekCallback& callback);

// ---- pattern fills (inside paintEvent) ------------------------------------
// Fills the path with the brush's pattern anchored at the view's top-left
// corner.
void drawPatternImageForColor(QPainter& painter, const QBrush& pattern, const QPainterPath& path);
void drawPatternImageForColor(QPainter& painter, const QBrush& pattern, const QRectF& rect);
// Fills the rectangle with a tiled image, the painter's brush origin unchanged.
void drawPatternImage(QPainter& painter, const QImage& image, const QRectF& rect);

// ---- animations --------------------------------------------------------------
using Completion = std::function<void(bool finished)>;
// Moves the widget's origin (in its parent) to the point over the duration.
void movetoPoint(QWidget* view, const QPointF& target, float duration, Completion completion);
// Alpha 0 → 1, and 1 → 0 (a window's opacity, or an opacity effect on a child).
void fadeInWithDuration(QWidget* view, float duration, Completion completion);
void fadeOutWithDuration(QWidget* view, float duration, Completion completion);
// The alpha these fades set (1 when never set).
qreal viewAlpha(const QWidget* view);
void setViewAlpha(QWidget* view, qreal alpha);

// ---- text fields -----------------------------------------------------------
void setLabel(QLineEdit* field);                              // clear, read-only, frameless
void setPlaceholderColor(QLineEdit* field, const QColor& c);  // no placeholder: unchanged
void checkLimit(QLineEdit* field, int maximum);               // keeps the first UTF-16 units
void checkNumber(QLineEdit* field);                           // keeps digits only

// ---- buttons and controls ----------------------------------------------------
void setTitleColor(QAbstractButton* button, const QColor& color);
void setAttributedTitleWithColor(QAbstractButton* button, const QColor& color);
// Target and action in one call: a click invokes the target's slot (by name,
// taking the button or nothing); the action's name marks the button's radio
// group.
void addTarget(QAbstractButton* button, QObject* target, const char* slotName);
QByteArray actionOf(const QAbstractButton* button);
// Visits the button's radio group: the buttons among its parent's children
// with the same action, itself included, in child order.
using RadioCallback = std::function<void(QAbstractButton* member, bool& stop)>;
void enumerateRadios(QAbstractButton* button, const RadioCallback& callback);

// ---- text measuring ------------------------------------------------------------
// The size the whole text needs when wrapped at that width, each dimension
// rounded up.
QSizeF textSizeForWidth(const QString& text, const QFont& font, double width);
// The rectangle with its height lowered to the text's height when that is less.
QRectF textRectForBounds(const QString& text, const QFont& font, const QRectF& bounds);

// ---- diagnostics -------------------------------------------------------------
// "<Class> " and a line per property the object's own class declares
// (" name : value "); also written to the log.
QString logAllPropertys(const QObject* object);
// "Class_method" for a class and one of its methods' signatures, or "" when
// either is missing.
QString GetImplementationKey(const QMetaObject* cls, const char* methodSignature);
} // namespace viewHelpers
