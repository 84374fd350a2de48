#pragma once
// The one door every user-visible text of the shared widgets goes through: the
// key is the English text. The application installs its language manager's
// lookup at start-up; until then the key itself is shown.
//
// A text shown through setText (or another of the bind helpers) keeps its key
// on the widget, and retranslate() shows every such text again through the
// current lookup: after a language switch the texts, tool tips and
// accessible names follow the new language without rebuilding a page.
// Texts made from a key and values ("%1 Call Records") are made again by
// their page when it hears of the switch.
#include <QString>

#include <functional>

class QObject;
class QWidget;

// Marks an English text that is looked up later, where it is kept in a table
// first (the side bar's entries, the control bar's buttons). The text key
// coverage test collects these as it collects the lookups themselves.
#define UI_TEXT_KEY(text) text

namespace uiText
{
using Translator = std::function<QString(const QString& key)>;
void setTranslator(Translator translator);
QString tr(const QString& key);

// Shows tr(key) in the object's property (a Qt property such as "text",
// "toolTip", "accessibleName", "placeholderText", "windowTitle") and keeps the
// key for retranslate(). An empty key clears the binding and the property.
void bind(QObject* object, const char* property, const QString& key);
inline void setText(QObject* object, const QString& key)
{
    bind(object, "text", key);
}
inline void setAccessibleName(QObject* object, const QString& key)
{
    bind(object, "accessibleName", key);
}
inline void setToolTip(QObject* object, const QString& key)
{
    bind(object, "toolTip", key);
}
inline void setPlaceholderText(QObject* object, const QString& key)
{
    bind(object, "placeholderText", key);
}
// The key bound to the property, empty when none.
QString boundKey(const QObject* object, const char* property);

// Shows every bound text of every widget of the application again.
void retranslate();
// The same for one widget and its children.
void retranslate(QWidget* root);
} // namespace uiText
