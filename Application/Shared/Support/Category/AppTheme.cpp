#include "AppTheme.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include <utility>

#include "ColorCatalog.h"

namespace
{
// The catalog's colours the sheet may name.
const std::pair<const char*, QColor (*)()> kColours[] = {
    {"blackTextColorZR", ColorCatalog::blackTextColorZR},
    {"secondaryTextColor", ColorCatalog::secondaryTextColor},
    {"errorTextColor", ColorCatalog::errorTextColor},
    {"okGreenColor", ColorCatalog::okGreenColor},
    {"promptTextColor", ColorCatalog::promptTextColor},
    {"pageTitleColor", ColorCatalog::pageTitleColor},
    {"defaultBorderColor", ColorCatalog::defaultBorderColor},
    {"fieldBorderColor", ColorCatalog::fieldBorderColor},
    {"disabledTextColor", ColorCatalog::disabledTextColor},
    {"disabledFieldBgColor", ColorCatalog::disabledFieldBgColor},
    {"actionGreenColor", ColorCatalog::actionGreenColor},
    {"actionGreenPressedColor", ColorCatalog::actionGreenPressedColor},
    {"greenColorZR", ColorCatalog::greenColorZR},
    {"loginHighLightGreenColor", ColorCatalog::loginHighLightGreenColor},
    {"greenPressedColor", ColorCatalog::greenPressedColor},
};

QString sheetText(const QColor& colour)
{
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}
} // namespace

namespace AppTheme
{
QString styleSheet()
{
    QFile file(QStringLiteral(":/theme/AppTheme.qss"));
    if (!file.open(QIODevice::ReadOnly))
    {
        qWarning("the application's style sheet is missing from the resources");
        return QString();
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    static const QRegularExpression name(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    QString out;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& m : name.globalMatch(sheet))
    {
        out += QStringView(sheet).mid(done, m.capturedStart() - done);
        done = m.capturedEnd();
        QString text = m.captured(0);
        for (const auto& [key, colour] : kColours)
            if (m.capturedView(1) == QLatin1String(key))
                text = sheetText(colour());
        if (text == m.captured(0))
            qWarning("the style sheet names a colour the catalog does not have: %s", qPrintable(text));
        out += text;
    }
    out += QStringView(sheet).mid(done);
    return out;
}

void install(QApplication& app)
{
    app.setStyleSheet(styleSheet());
}

namespace
{
// A widget already styled takes the looks its properties now select.
void restyle(QWidget* widget)
{
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
} // namespace

void setStyles(QWidget* widget, const QStringList& names)
{
    widget->setProperty(kStyleProperty, names);
    restyle(widget);
}

void setState(QWidget* widget, const char* name, bool on)
{
    widget->setProperty(name, on);
    restyle(widget);
}
} // namespace AppTheme
