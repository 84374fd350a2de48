#pragma once
// The application's image catalog: one function per picture, ac_ followed by
// the picture's name (a character that may not stand in an identifier is
// written "_": "small_close btn" is ac_small_close_btn). Stock meanings come
// from the freedesktop icon theme, the rest is drawn here; each picture is made
// once and then shared through the pixmap cache. Main thread only (needs a
// QGuiApplication).
#include "AssetNames.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

class AssetCatalog
{
public:
#define CONFCLIENT_ASSET_DECLARE(ident, name) static QPixmap ac_##ident();
    CONFCLIENT_ASSET_CATALOG(CONFCLIENT_ASSET_DECLARE)
#undef CONFCLIENT_ASSET_DECLARE

    // The picture of that name, or a null pixmap when the catalog has none.
    static QPixmap imageNamed(const QString& name);
    // Every picture name, in catalog order.
    static const QStringList& assetNames();
    // Whether the icon theme gave the picture's glyph (false: drawn here).
    static bool usesThemeGlyph(const QString& name);
};
