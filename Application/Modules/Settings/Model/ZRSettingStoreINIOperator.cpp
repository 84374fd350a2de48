#include "ZRSettingStoreINIOperator.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "AppLanguageManager.h"
#include "CoreBridge.h"
#include "ZRPropertyList.h"
#include "ZRTitleBarLogoView.h"

namespace
{
const QString kPath = QStringLiteral("path");
const QString kSection = QStringLiteral("section");
const QString kKey = QStringLiteral("key");
const QString kDefault = QStringLiteral("default");

bool isComplete(const QVariantMap& location)
{
    return location.contains(kPath) && location.contains(kSection) && location.contains(kKey) &&
           ZRSettingStoreINIOperator::isKnownDocument(location.value(kPath).toString());
}

bool isPasswordPlace(const QVariantMap& location)
{
    return location.value(kKey).toString().endsWith(QStringLiteral("password"), Qt::CaseInsensitive);
}

bool isPortEnd(const QString& key)
{
    return key == QStringLiteral("UDPPortLow") || key == QStringLiteral("UDPPortHigh") ||
           key == QStringLiteral("TCPPortLow") || key == QStringLiteral("TCPPortHigh");
}
} // namespace

ZRSettingStoreINIOperator::ZRSettingStoreINIOperator(const ZRSettingsBundle& bundle) : m_bundle(bundle) {}

bool ZRSettingStoreINIOperator::isKnownDocument(const QString& path)
{
    static const QStringList documents{
        QStringLiteral("system.ini"),  QStringLiteral("user.ini"),    QStringLiteral("default.ini"),
        QStringLiteral("network.ini"), QStringLiteral("account.ini"), QStringLiteral("account_h323.ini"),
    };
    return documents.contains(path);
}

QString ZRSettingStoreINIOperator::storableText(const QString& value)
{
    const qsizetype cut = value.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x{0}]")));
    return cut < 0 ? value : value.left(cut);
}

const std::optional<QVariantMap>& ZRSettingStoreINIOperator::INISettingsMap()
{
    if (!m_map)
    {
        const QString path = m_bundle.resourcePath + QStringLiteral("/") + kBundleFolderAlt +
                             QStringLiteral("/INISettingsMap.plist");
        if (QFileInfo(path).isFile())
        {
            std::optional<QVariant> root = plist::readFile(path);
            if (root && root->typeId() == QMetaType::QVariantMap)
                m_map = root->toMap();
            else
                qWarning("INISettingsMap.plist is unreadable");
        }
    }
    return m_map;
}

std::optional<QString> ZRSettingStoreINIOperator::readINIDataWithElement(const QVariantMap& location, const QString&)
{
    if (!isComplete(location))
        return std::nullopt;
    const QByteArray path = location.value(kPath).toString().toUtf8();
    const QByteArray section = location.value(kSection).toString().toUtf8();
    const QByteArray key = location.value(kKey).toString().toUtf8();
    const bool hasDefault = location.contains(kDefault);
    const QByteArray def = location.value(kDefault).toString().toUtf8();
    std::string text = CoreBridge::shared().getStringConfig(path.constData(), section.constData(), key.constData(),
                                                            hasDefault ? def.constData() : nullptr);
    // The stored password stays in the core: the page learns only whether one is set.
    if (isPasswordPlace(location))
        return text.empty() ? QString() : kPasswordMask;
    return QString::fromStdString(text);
}

QVariant ZRSettingStoreINIOperator::readINIDataForKey(const QString& key)
{
    const std::optional<QVariantMap>& map = INISettingsMap();
    if (!map)
        return QVariant();
    QVariant entry = map->value(key);
    if (entry.typeId() == QMetaType::QVariantList)
    {
        const QVariantList locations = entry.toList();
        if (key == QStringLiteral("TCP_Port_Scope") || key == QStringLiteral("UDP_Port_Scope"))
        {
            QVariantList texts;
            for (const QVariant& location : locations)
                if (location.typeId() == QMetaType::QVariantMap)
                    texts.append(readINIDataWithElement(location.toMap(), key).value_or(QString()));
            return texts;
        }
        if (locations.isEmpty() || locations.first().typeId() != QMetaType::QVariantMap)
            return QVariant();
        entry = locations.first();
    }
    if (entry.typeId() == QMetaType::QVariantMap)
    {
        std::optional<QString> text = readINIDataWithElement(entry.toMap(), key);
        return text ? QVariant(*text) : QVariant();
    }
    return QVariant();
}

bool ZRSettingStoreINIOperator::saveINIData(const QVariant& value, const QString& key)
{
    return syncDataToFile(value, key);
}

bool ZRSettingStoreINIOperator::syncToFileWithMapElement(const QVariantMap& location, const QString& value)
{
    if (!isComplete(location))
        return false;
    // The mask the page was given stands for the stored password: it stays.
    if (isPasswordPlace(location) && value == kPasswordMask)
        return true;
    const QByteArray path = location.value(kPath).toString().toUtf8();
    const QByteArray section = location.value(kSection).toString().toUtf8();
    const QByteArray key = location.value(kKey).toString().toUtf8();
    const QByteArray text = storableText(value).toUtf8();
    return CoreBridge::shared().setStringConfig(path.constData(), section.constData(), key.constData(),
                                                text.constData());
}

bool ZRSettingStoreINIOperator::syncDataToFile(const QVariant& value, const QString& key)
{
    bool stored = true;
    const bool isList = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    if (const std::optional<QVariantMap>& map = INISettingsMap())
    {
        const QVariant entry = map->value(key);
        if (entry.typeId() == QMetaType::QVariantList)
        {
            const QVariantList locations = entry.toList();
            const QVariantList values = isList ? value.toList() : QVariantList();
            for (qsizetype i = 0; i < locations.size(); ++i)
            {
                if (locations[i].typeId() != QMetaType::QVariantMap)
                    continue;
                if (isList)
                {
                    // A shorter list leaves the places it does not reach as they are.
                    if (i < values.size())
                        stored &= syncToFileWithMapElement(locations[i].toMap(), values[i].toString());
                }
                else
                {
                    stored &= syncToFileWithMapElement(locations[i].toMap(), value.toString());
                }
            }
        }
        else if (entry.typeId() == QMetaType::QVariantMap && !isList)
        {
            stored &= syncToFileWithMapElement(entry.toMap(), value.toString());
        }
    }

    if (key == QStringLiteral("SiteName"))
    {
        ZRTitleBarLogoView::checkSiteName();
    }
    else if (key == QStringLiteral("Language"))
    {
        const std::string code = CoreBridge::shared().getStringConfig("user.ini", "Language", "language", nullptr);
        AppLanguageManager::changeLanguage(QString::fromStdString(code));
    }
    else if (isPortEnd(key) && !isList)
    {
        const QByteArray name = key.toUtf8();
        const QByteArray text = storableText(value.toString()).toUtf8();
        stored &=
            CoreBridge::shared().setStringConfig("system.ini", "Network", name.constData(), text.constData());
    }
    return stored;
}
