#pragma once
// Private to the image catalog: how one picture of the catalog is made.
#include <QImage>
#include <QString>

namespace assetArt
{
// The look a picture name asks for: its control state and series index.
struct NameParts
{
    QString base;       // the name without its state parts and series number
    QString state;      // "nor", "sel", "stay" or "" (plain picture)
    bool picked = false;
    bool gray = false;
    bool light = false;
    bool focus = false;
    int index = -1;     // series number, -1 when none
};
NameParts parseName(const QString& name);

// The picture drawn at the given device-pixel ratio; null for a name the
// catalog does not hold.
QImage render(const QString& name, qreal devicePixelRatio);
// The theme icon name used for the picture's glyph, or "" when drawn here.
QString themeGlyph(const QString& name);
} // namespace assetArt
