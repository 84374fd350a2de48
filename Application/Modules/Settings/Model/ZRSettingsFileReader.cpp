#include "ZRSettingsFileReader.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "AppLanguageManager.h"
#include "ZRPropertyList.h"

ZRSettingsBundle& ZRSettingsBundle::mainBundle()
{
    static ZRSettingsBundle bundle{
        QStringLiteral(":/bundle"),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/bundle"),
        [] { return QLocale().uiLanguages(); },
    };
    return bundle;
}

// ---------------------------------------------------------------- element

ZRSettingElement::ZRSettingElement(const QVariantMap& infoDict) : m_infoDict(infoDict)
{
    const auto values = infoDict.find(QStringLiteral("Values"));
    const auto titles = infoDict.find(QStringLiteral("Titles"));
    if (values == infoDict.end() || titles == infoDict.end())
        return;
    if (values->toList().size() != titles->toList().size())
    {
        m_invalidChoices = true;
        qWarning("settings element %s: \"Values\" and \"Titles\" differ in length; its choices are ignored",
                 qPrintable(key()));
        return;
    }
    m_multipleValuesDict = QVariantMap{{QStringLiteral("Values"), *values}, {QStringLiteral("Titles"), *titles}};
}

QString ZRSettingElement::key() const
{
    return m_infoDict.value(QStringLiteral("Key")).toString();
}

QString ZRSettingElement::type() const
{
    return m_infoDict.value(QStringLiteral("Type")).toString();
}

QString ZRSettingElement::title() const
{
    return localizedObjectForKey(QStringLiteral("Title"));
}

QString ZRSettingElement::localizedObjectForKey(const QString& key) const
{
    const auto it = m_infoDict.find(key);
    if (it == m_infoDict.end())
        return QString();
    return _getLocalizeSting(it->toString());
}

QString ZRSettingElement::defaultValue() const
{
    return m_infoDict.value(QStringLiteral("DefaultValue")).toString();
}

std::optional<QStringList> ZRSettingElement::multipleValues() const
{
    if (m_multipleValues)
        return m_multipleValues;
    if (m_multipleValuesDict)
        return m_multipleValuesDict->value(QStringLiteral("Values")).toStringList();
    return std::nullopt;
}

std::optional<QStringList> ZRSettingElement::multipleTitles() const
{
    if (m_multipleTitles)
        return m_multipleTitles;
    if (m_multipleValuesDict)
        return m_multipleValuesDict->value(QStringLiteral("Titles")).toStringList();
    return std::nullopt;
}

void ZRSettingElement::setMultipleValues(const QStringList& values)
{
    m_multipleValues = values;
}

void ZRSettingElement::setMultipleTitles(const QStringList& titles)
{
    m_multipleTitles = titles;
}

QVariant ZRSettingElement::value()
{
    if (m_value.typeId() == QMetaType::QVariantList || m_value.typeId() == QMetaType::QStringList)
        return m_value;
    if (!m_value.isValid())
    {
        m_value = QString();
        return m_value;
    }
    if (m_value.toString().isEmpty())
        m_value = defaultValue();
    return m_value;
}

// ---------------------------------------------------------------- reader

ZRSettingsFileReader::ZRSettingsFileReader(const QString& fileName, const ZRSettingsBundle& applicationBundle)
    : m_bundle(applicationBundle)
{
    std::optional<QVariant> root = plist::readFile(locateSettingsFile(fileName));
    if (root && root->typeId() == QMetaType::QVariantMap)
        m_settingsDictionary = root->toMap();
}

ZRSettingsFileReader::ZRSettingsFileReader(const QString& fileName)
    : ZRSettingsFileReader(fileName, ZRSettingsBundle::mainBundle())
{
}

namespace
{
// The candidate paths of a description relative to the bundle, best first:
// bundle folder, then extension, then locale folder (fastest).
QStringList candidates(const QString& fileName, const QStringList& languages)
{
    const QString language = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    QStringList out;
    for (const QString& folder : {kBundleFolderAlt, kBundleFolder})
        for (const QString& extension : {QStringLiteral(".inApp.plist"), QStringLiteral(".plist")})
            for (const QString& locale : {language + kBundleLocaleFolderExtension, QString()})
                out.append(folder + (locale.isEmpty() ? QString() : QStringLiteral("/") + locale) + QStringLiteral("/") +
                           fileName + extension);
    return out;
}

bool isPlainName(const QString& fileName)
{
    // A page name is a bare name: it never climbs out of the bundle.
    return !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')) &&
           fileName != QStringLiteral("..") && fileName != QStringLiteral(".");
}
} // namespace

QString ZRSettingsFileReader::locateSettingsFile(const QString& fileName) const
{
    if (!isPlainName(fileName))
        return QString();
    const QStringList languages = m_bundle.preferredLanguages ? m_bundle.preferredLanguages() : QStringList();
    QString last;
    for (const QString& relative : candidates(fileName, languages))
    {
        for (const QString& root : {m_bundle.userPath, m_bundle.resourcePath})
        {
            if (root.isEmpty())
                continue;
            last = root + QStringLiteral("/") + relative;
            if (QFileInfo(last).isFile())
                return last;
        }
    }
    return last;
}

QString ZRSettingsFileReader::writablePath(const QString& fileName) const
{
    const QString found = locateSettingsFile(fileName);
    if (found.isEmpty() || !QFileInfo(found).isFile() || m_bundle.userPath.isEmpty())
        return QString();
    if (found.startsWith(m_bundle.userPath + QStringLiteral("/")))
        return found;
    return m_bundle.userPath + found.mid(m_bundle.resourcePath.size());
}

void ZRSettingsFileReader::loadSettingElements(const std::function<void(const ZRSettingElementPtr&)>& callback)
{
    if (!m_settingsDictionary)
        return;
    std::vector<ZRSettingSection> sections;
    bool inSection = false;
    for (const QVariant& entry : m_settingsDictionary->value(QStringLiteral("PreferenceSpecifiers")).toList())
    {
        auto element = std::make_shared<ZRSettingElement>(entry.toMap());
        if (callback)
            callback(element);
        if (element->type() == QStringLiteral("GroupType"))
        {
            sections.push_back({element});
            inSection = true;
        }
        else if (inSection)
        {
            sections.back().push_back(element);
        }
    }
    m_dataSource = std::move(sections);
}

bool ZRSettingsFileReader::saveSettingToFile(const QString& fileName, const QString& key, const QString& newValue) const
{
    std::optional<QVariant> root = plist::readFile(locateSettingsFile(fileName));
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return false;
    const QString target = writablePath(fileName);
    if (target.isEmpty())
        return false;
    QVariantMap dictionary = root->toMap();
    QVariantList entries = dictionary.value(QStringLiteral("PreferenceSpecifiers")).toList();
    for (QVariant& entry : entries)
    {
        QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("Key")).toString() == key)
        {
            map.insert(QStringLiteral("DefaultValue"), newValue);
            entry = map;
        }
    }
    dictionary.insert(QStringLiteral("PreferenceSpecifiers"), entries);
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile::setPermissions(m_bundle.userPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return plist::writeFileAtomically(target, dictionary);
}
