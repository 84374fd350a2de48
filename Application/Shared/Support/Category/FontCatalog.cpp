#include "FontCatalog.h"

#include <QStringList>

#include <cmath>

namespace FontCatalog
{
namespace
{
QFont family(QFont::Weight weight, double size)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")});
    f.setWeight(weight);
    // Interface points are device-independent pixels.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return f;
}
} // namespace

std::optional<QFont> fontWithName(const QString& face, double size)
{
    if (face == QLatin1String("HelveticaNeue"))
        return family(QFont::Normal, size);
    if (face == QLatin1String("HelveticaNeue-Bold"))
        return family(QFont::Bold, size);
    if (face == QLatin1String("HelveticaNeue-Thin"))
        return family(QFont::Thin, size);
    return std::nullopt;
}

QFont defaultFontWithSize(double size) { return *fontWithName(QStringLiteral("HelveticaNeue"), size); }
QFont boldFontWithSize(double size) { return *fontWithName(QStringLiteral("HelveticaNeue-Bold"), size); }
QFont thinFontWithSize(double size) { return *fontWithName(QStringLiteral("HelveticaNeue-Thin"), size); }
QFont dialPadNumberFont() { return thinFontWithSize(50); }
QFont dialPadKeyFont() { return defaultFontWithSize(14); }
QFont dialPadInputFieldFont() { return thinFontWithSize(50); }
} // namespace FontCatalog
