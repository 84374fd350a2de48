#pragma once
// The value model of one settings page: the page's elements with their
// current values, the user's staged edits apart from them, whether the
// edits differ, and the commit (devices and the adapter to the core, start
// at login to the autostart entry, everything else to the INI documents).
//
// Port numbers are checked on the stripped text before anything is stored:
// a port outside 1..65535 (or not a number) is refused and stays staged, and
// the commit names it; payload types are limited to 96..127. A value the
// core did not take stays staged too, its current value stays the old one,
// and the commit names it apart.
//
// Main thread only. Values never reach a log.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ZRSettingStoreINIOperator.h"
#include "ZRSettingsFileReader.h"

inline const QString kUseSystemDefaultDevice = QStringLiteral("Use system default device");
inline const QString kAdapterAuto = QStringLiteral("Auto");
// The one choice of the speaker and microphone rows when there is nothing to
// play or record on: calls then run silent. Shown, never stored or set.
inline const QString kNoSoundServer = QStringLiteral("No sound server: calls are silent");
inline const QString kNoSoundDevice = QStringLiteral("No sound device: calls are silent");
inline bool isNoSoundChoice(const QString& text)
{
    return text == kNoSoundServer || text == kNoSoundDevice;
}

// The integer of a text: leading white space, an optional sign, decimal
// digits up to the first other character, saturated to the int range; 0
// when there are no digits.
int settingsIntegerValue(const QString& text);
// The whole stripped text as an integer; none when it is not one.
std::optional<long long> settingsWholeNumber(const QString& text);
// "1", "yes", "true" (any case, stripped) or a non-zero integer.
bool settingsTruthValue(const QString& text);

// What a commit left undone; both empty when everything was stored.
struct ZRSettingsSaveResult
{
    QStringList refused; // values not valid (ports out of range)
    QStringList unsaved; // values the core's documents did not take
    bool saved() const { return refused.isEmpty() && unsaved.isEmpty(); }
};

class ZRSettingsDataSource
{
public:
    explicit ZRSettingsDataSource(const ZRSettingsBundle& bundle = ZRSettingsBundle::mainBundle());

    // The process's instance for the device choices outside the pages.
    static ZRSettingsDataSource& getInstance();

    const std::vector<ZRSettingElementPtr>& loadSettingsFromFile(const QString& fileName);
    void configSettingElement(const ZRSettingElementPtr& element);

    void setSettingItemData(const QVariant& value, const QString& key);
    void discardSettingDataForKey(const QString& key);
    bool isSettingsContentChanged() const;
    // Commits every staged value; the keys refused and the keys not stored.
    ZRSettingsSaveResult synchronizeSettings();

    std::optional<QString> valueForSettingName(const QString& fileName, const QString& key) const;
    bool saveValueForSettingName(const QString& fileName, const QString& key, const QString& value);

    const std::vector<ZRSettingElementPtr>& storage() const { return m_storage; }
    const std::map<QString, QVariant>& temp() const { return m_temp; }
    const std::map<QString, QVariant>& currentValues() const { return m_default; }

    // The range a port key must lie in, for pages that check as the user types.
    static bool isPortKey(const QString& key);
    static bool isPortValueValid(const QString& value);

private:
    ZRSettingsBundle m_bundle;
    std::vector<ZRSettingElementPtr> m_storage;
    std::map<QString, QVariant> m_temp;
    std::map<QString, QVariant> m_default;
    std::unique_ptr<ZRSettingsFileReader> m_fileReader;
    ZRSettingStoreINIOperator m_settingStore;
};
