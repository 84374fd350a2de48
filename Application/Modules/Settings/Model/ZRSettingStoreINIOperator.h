#pragma once
// Setting keys to places in the core's INI documents, through the mapping
// file "INISettingsMap.plist" of the shipped settings folder (read-only
// application data; never taken from the user's folder). A location is
// {"path", "section", "key", optional "default"}; its "path" must be one of
// the core's fixed documents, else the location is ignored.
//
// Texts with CR, LF or NUL never reach the core: a value is cut at its
// first line break. Password places (an INI key ending in "password", which
// the core keeps enciphered) read as a mask when set, and the mask written
// back leaves the stored password as it is; a password never passes
// through this class in the clear on its way out of the core.
//
// Main thread only.
#include <QString>
#include <QVariant>

#include <optional>

#include "ZRSettingsFileReader.h"

inline const QString kPasswordMask = QStringLiteral("********");

class ZRSettingStoreINIOperator
{
public:
    explicit ZRSettingStoreINIOperator(const ZRSettingsBundle& bundle = ZRSettingsBundle::mainBundle());

    // The map; loaded on first use, again at each use while it is missing.
    const std::optional<QVariantMap>& INISettingsMap();

    // A text, a list of texts (the port ranges), or an invalid QVariant.
    QVariant readINIDataForKey(const QString& key);
    std::optional<QString> readINIDataWithElement(const QVariantMap& location, const QString& key);
    // False when a place the map names for the key did not take the value
    // (a location this class refuses, or the core refused the write); true
    // when every place holds it, and for keys the map does not place.
    bool saveINIData(const QVariant& value, const QString& key);
    bool syncDataToFile(const QVariant& value, const QString& key);
    // True when the place now holds the value (the password mask: the stored
    // password, which it stands for, stays).
    bool syncToFileWithMapElement(const QVariantMap& location, const QString& value);

    // The documents a location may name.
    static bool isKnownDocument(const QString& path);
    // The text as it may be stored: cut at the first CR, LF or NUL.
    static QString storableText(const QString& value);

private:
    ZRSettingsBundle m_bundle;
    std::optional<QVariantMap> m_map;
};
