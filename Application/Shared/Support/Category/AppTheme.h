#pragma once
// The application's one style sheet (AppTheme.qss, a resource): the looks the
// pages share (text colours and sizes, action buttons, field frames,
// hairlines). A widget takes looks by name through the dynamic property
// "zrStyle", a list of names the sheet selects with [zrStyle~="name"]. The
// sheet names its colours as @name, a colour of the colour catalog. Main
// thread only.
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace AppTheme
{
// The property the sheet's selectors read.
inline constexpr char kStyleProperty[] = "zrStyle";

// The sheet with every @name replaced by the catalog's colour of that name
// ("#rrggbb", or "rgba(r, g, b, a)" when not opaque). A name the catalog
// does not know is left as it is and reported.
QString styleSheet();

// Sets the sheet on the application; once, at start.
void install(QApplication& app);

// Gives the widget the sheet's looks of those names (replacing the ones it had).
void setStyles(QWidget* widget, const QStringList& names);

// Sets a state property the sheet selects on ([name="true"]), and draws the
// widget anew in the look that follows from it.
void setState(QWidget* widget, const char* name, bool on);
} // namespace AppTheme
