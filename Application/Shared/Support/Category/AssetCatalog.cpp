#include "AssetCatalog.h"

#include "AssetArt.h"

#include <QGuiApplication>
#include <QPixmapCache>

const QStringList& AssetCatalog::assetNames()
{
    static const QStringList names = {
#define CONFCLIENT_ASSET_NAME(ident, name) QStringLiteral(name),
        CONFCLIENT_ASSET_CATALOG(CONFCLIENT_ASSET_NAME)
#undef CONFCLIENT_ASSET_NAME
    };
    return names;
}

QPixmap AssetCatalog::imageNamed(const QString& name)
{
    if (!assetNames().contains(name))
        return {};
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key = QStringLiteral("confclient-asset:%1@%2").arg(name).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap::fromImage(assetArt::render(name, dpr));
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

bool AssetCatalog::usesThemeGlyph(const QString& name)
{
    return !assetArt::themeGlyph(name).isEmpty();
}

#define CONFCLIENT_ASSET_DEFINE(ident, name)                                                                 \
    QPixmap AssetCatalog::ac_##ident()                                                                       \
    {                                                                                                        \
        return imageNamed(QStringLiteral(name));                                                             \
    }
CONFCLIENT_ASSET_CATALOG(CONFCLIENT_ASSET_DEFINE)
#undef CONFCLIENT_ASSET_DEFINE
