#pragma once
// Settings page descriptions: a property list per page ("PreferenceSpecifiers",
// an array of elements in display order) in the settings folder of the
// application bundle. The shipped descriptions are read-only application
// data; the values the application writes into a description (the chosen
// devices) go to a copy of the same relative path under the user's writable
// bundle folder, which is searched first for every candidate.
//
// All on the main thread.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

inline const QString kBundleFolderAlt = QStringLiteral("InAppSettings.bundle");
inline const QString kBundleFolder = QStringLiteral("Settings.bundle");
inline const QString kBundleLocaleFolderExtension = QStringLiteral(".lproj");

// Where settings files are looked up: the shipped resource folder and the
// user's writable folder (may be empty: nothing is written then).
struct ZRSettingsBundle
{
    QString resourcePath;
    QString userPath;
    // The user's preferred languages, best first.
    std::function<QStringList()> preferredLanguages;

    static ZRSettingsBundle& mainBundle();
};

// What the cell factory reads of an element.
class SettingElementInfo
{
public:
    virtual ~SettingElementInfo() = default;
    virtual QString key() const = 0;
    virtual QString type() const = 0;
    virtual QString title() const = 0;
    virtual QString defaultValue() const = 0;
    virtual std::optional<QStringList> multipleTitles() const = 0;
    virtual std::optional<QStringList> multipleValues() const = 0;
    virtual void setMultipleTitles(const QStringList& titles) = 0;
    virtual void setMultipleValues(const QStringList& values) = 0;
    virtual QString localizedObjectForKey(const QString& key) const = 0;
};

class ZRSettingElement : public SettingElementInfo
{
public:
    explicit ZRSettingElement(const QVariantMap& infoDict);

    QString key() const override;
    QString type() const override;
    QString title() const override;
    QString defaultValue() const override;
    std::optional<QStringList> multipleTitles() const override;
    std::optional<QStringList> multipleValues() const override;
    void setMultipleTitles(const QStringList& titles) override;
    void setMultipleValues(const QStringList& values) override;
    QString localizedObjectForKey(const QString& key) const override;

    const QVariantMap& infoDict() const { return m_infoDict; }
    // True when the entry has "Values" and "Titles" of unequal length: such
    // a description is refused and the element gets no choice lists.
    bool hasInvalidChoices() const { return m_invalidChoices; }

    // The current value: a text or a list of texts (an invalid QVariant when
    // nothing is held). Reading an empty held text yields the default value.
    QVariant value();
    void setValue(const QVariant& value) { m_value = value; }

private:
    QVariantMap m_infoDict;
    std::optional<QVariantMap> m_multipleValuesDict;
    std::optional<QStringList> m_multipleValues;
    std::optional<QStringList> m_multipleTitles;
    QVariant m_value;
    bool m_invalidChoices = false;
};

using ZRSettingElementPtr = std::shared_ptr<ZRSettingElement>;
using ZRSettingSection = std::vector<ZRSettingElementPtr>;

class ZRSettingsFileReader
{
public:
    ZRSettingsFileReader(const QString& fileName, const ZRSettingsBundle& applicationBundle);
    explicit ZRSettingsFileReader(const QString& fileName = QStringLiteral("Root"));

    // The path of the page's description (see the search order in the
    // source); a path naming no file when there is none.
    QString locateSettingsFile(const QString& fileName) const;
    void loadSettingElements(const std::function<void(const ZRSettingElementPtr&)>& callback = {});
    // Sets "DefaultValue" = newValue in every entry whose "Key" is key and
    // writes the description to the user's folder. False when the
    // description is missing or unreadable or the write failed.
    bool saveSettingToFile(const QString& fileName, const QString& key, const QString& newValue) const;

    const std::optional<QVariantMap>& settingsDictionary() const { return m_settingsDictionary; }
    const std::vector<ZRSettingSection>& dataSource() const { return m_dataSource; }

private:
    // Where a write of that description goes: the same relative path under
    // the user's folder.
    QString writablePath(const QString& fileName) const;

    ZRSettingsBundle m_bundle;
    std::optional<QVariantMap> m_settingsDictionary;
    std::vector<ZRSettingSection> m_dataSource;
};
