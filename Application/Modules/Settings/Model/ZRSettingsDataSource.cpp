#include "ZRSettingsDataSource.h"

#include <climits>

#include "AppLanguageManager.h"
#include "CoreBridge.h"
#include "ZRApplicationBootHelper.h"
#include "ZRLoginManager.h"
#include "ZRPropertyList.h"

int settingsIntegerValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    long long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
    {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // saturated; more digits change nothing
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::optional<long long> settingsWholeNumber(const QString& text)
{
    const QString stripped = text.trimmed();
    if (stripped.isEmpty() || stripped.size() > 18)
        return std::nullopt;
    for (qsizetype i = 0; i < stripped.size(); ++i)
    {
        const QChar c = stripped[i];
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-')) && stripped.size() > 1;
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return std::nullopt;
    }
    return stripped.toLongLong();
}

bool settingsTruthValue(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QStringLiteral("yes") || t == QStringLiteral("true"))
        return true;
    return settingsIntegerValue(t) != 0;
}

namespace
{
bool isDeviceKey(const QString& key)
{
    return key == QStringLiteral("Speaker") || key == QStringLiteral("Microphone") || key == QStringLiteral("Camera");
}

bool isList(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// Index of a port end: UDP low 0, UDP high 1, TCP low 2, TCP high 3.
int portEndIndex(const QString& key)
{
    static const QString ends[] = {QStringLiteral("UDPPortLow"), QStringLiteral("UDPPortHigh"),
                                   QStringLiteral("TCPPortLow"), QStringLiteral("TCPPortHigh")};
    for (int i = 0; i < 4; ++i)
        if (key == ends[i])
            return i;
    return -1;
}

QString limitPayload(const QString& text)
{
    const int value = settingsIntegerValue(text);
    return QString::number(value < 96 ? 96 : value > 127 ? 127 : value);
}
} // namespace

bool ZRSettingsDataSource::isPortKey(const QString& key)
{
    return key == QStringLiteral("SIP_Port") || key == QStringLiteral("Outbound_Port") ||
           key == QStringLiteral("STUN_Port") || portEndIndex(key) >= 0;
}

bool ZRSettingsDataSource::isPortValueValid(const QString& value)
{
    const std::optional<long long> n = settingsWholeNumber(value);
    return n && *n >= 1 && *n <= 65535;
}

ZRSettingsDataSource::ZRSettingsDataSource(const ZRSettingsBundle& bundle) : m_bundle(bundle), m_settingStore(bundle)
{
}

ZRSettingsDataSource& ZRSettingsDataSource::getInstance()
{
    static ZRSettingsDataSource instance; // initialised once, thread-safe
    return instance;
}

const std::vector<ZRSettingElementPtr>& ZRSettingsDataSource::loadSettingsFromFile(const QString& fileName)
{
    m_fileReader = std::make_unique<ZRSettingsFileReader>(fileName, m_bundle);
    m_fileReader->loadSettingElements([this](const ZRSettingElementPtr& element) {
        if (element->type() == QStringLiteral("GroupType"))
            return;
        configSettingElement(element);
        m_storage.push_back(element);
    });
    return m_storage;
}

void ZRSettingsDataSource::configSettingElement(const ZRSettingElementPtr& element)
{
    m_temp.clear();
    const QString type = element->type();
    if (type == QStringLiteral("GroupType") || type == QStringLiteral("FoldableItemType"))
        return;
    const QString key = element->key();
    CoreBridge& bridge = CoreBridge::shared();
    QVariant value;
    if (key == QStringLiteral("Start_Boot"))
    {
        value = ZRApplicationBootHelper::startOnBoot() ? QStringLiteral("1") : QStringLiteral("0");
        m_default[key] = value;
    }
    else if (key == QStringLiteral("SIP_Reg_Status"))
    {
        value = ZRLoginManager::currentSipAccountStatus();
    }
    else if (key == QStringLiteral("H323_Reg_Status"))
    {
        value = ZRLoginManager::currentH323AccountStatus();
    }
    else if (isDeviceKey(key))
    {
        CoreBridge::NameList names = key == QStringLiteral("Speaker")      ? bridge.getAudioOutputDeviceList()
                                     : key == QStringLiteral("Microphone") ? bridge.getAudioInputDeviceList()
                                                                           : bridge.getCameraList();
        QString chosen = kUseSystemDefaultDevice;
        // Without a sound server the engine plays on devices without hardware
        // (a call still runs, silent), and with no device there is nothing to
        // choose: the row says so instead of offering a default that is not there.
        const bool sound = key != QStringLiteral("Camera");
        const bool noServer = sound && names && !bridge.isSoundServerReachable();
        if (noServer || (sound && names && names->empty()))
        {
            chosen = noServer ? kNoSoundServer : kNoSoundDevice;
            element->setMultipleTitles(QStringList{chosen});
            element->setMultipleValues(QStringList{chosen});
        }
        else if (names)
        {
            QStringList choices{kUseSystemDefaultDevice};
            for (const std::string& name : *names)
                choices.append(QString::fromStdString(name));
            element->setMultipleTitles(choices);
            element->setMultipleValues(choices);
            const QString persisted = element->defaultValue();
            if (choices.indexOf(persisted) > 0)
                chosen = persisted;
        }
        value = chosen;
        m_default[key] = value;
        m_temp[key] = value;
    }
    else if (key == QStringLiteral("Adapter"))
    {
        QString chosen = QString::fromStdString(bridge.getCurrentUseIP());
        if (chosen.isEmpty())
            chosen = kAdapterAuto;
        if (CoreBridge::NameList addresses = bridge.getNetIPList())
        {
            QStringList choices{kAdapterAuto};
            for (const std::string& address : *addresses)
                choices.append(QString::fromStdString(address));
            element->setMultipleTitles(choices);
            element->setMultipleValues(choices);
        }
        value = chosen;
        m_default[key] = value;
        m_temp[key] = value;
    }
    else
    {
        value = m_settingStore.readINIDataForKey(key);
    }
    element->setValue(value);
    element->value();
    m_default[key] = element->value();
}

void ZRSettingsDataSource::setSettingItemData(const QVariant& value, const QString& key)
{
    m_temp[key] = value;
}

void ZRSettingsDataSource::discardSettingDataForKey(const QString& key)
{
    m_temp.erase(key);
}

bool ZRSettingsDataSource::isSettingsContentChanged() const
{
    for (const auto& [key, staged] : m_temp)
    {
        QVariant old;
        if (const auto it = m_default.find(key); it != m_default.end())
            old = it->second;
        const int end = portEndIndex(key);
        if (!old.isValid() && end >= 0)
        {
            const QString scope = end < 2 ? QStringLiteral("UDP_Port_Scope") : QStringLiteral("TCP_Port_Scope");
            const auto it = m_default.find(scope);
            if (it == m_default.end())
                continue;
            const QVariantList range = it->second.toList();
            const int index = end % 2;
            if (index >= range.size() || range[index].toString() != staged.toString())
                return true;
            old = it->second;
        }
        if (!old.isValid())
            continue;
        if (isList(staged) && isList(old))
        {
            const QVariantList a = staged.toList();
            const QVariantList b = old.toList();
            if (a.size() != b.size())
                return true;
            for (qsizetype i = 0; i < a.size(); ++i)
                if (a[i].toString() != b[i].toString())
                    return true;
        }
        else if (!isList(staged) && !isList(old) && staged.toString() != old.toString())
        {
            return true;
        }
    }
    return false;
}

ZRSettingsSaveResult ZRSettingsDataSource::synchronizeSettings()
{
    CoreBridge& bridge = CoreBridge::shared();
    ZRSettingsSaveResult result;
    // A value the core did not take leaves the current value as it was (and
    // with a port end, its range), so the edit still reads as a change.
    const std::map<QString, QVariant> before = m_default;
    const auto keepCurrent = [this, &before, &result](const QString& key) {
        result.unsaved.append(key);
        QStringList touched{key};
        if (const int end = portEndIndex(key); end >= 0)
            touched.append(end < 2 ? QStringLiteral("UDP_Port_Scope") : QStringLiteral("TCP_Port_Scope"));
        for (const QString& name : touched)
        {
            if (const auto it = before.find(name); it != before.end())
                m_default[name] = it->second;
            else
                m_default.erase(name);
        }
    };
    for (const auto& [key, staged] : m_temp)
    {
        QVariant value = staged;
        const QString text = staged.toString();
        if (key == QStringLiteral("Adapter"))
        {
            const QByteArray address = text.toUtf8();
            bridge.setCurrentUseIP(address.constData());
            m_default[key] = value;
            continue;
        }
        if (isDeviceKey(key))
        {
            if (text != kUseSystemDefaultDevice && !isNoSoundChoice(text))
            {
                const QByteArray name = text.toUtf8();
                if (key == QStringLiteral("Speaker"))
                    bridge.setAudioOutputDevice(name.constData());
                else if (key == QStringLiteral("Microphone"))
                    bridge.setAudioInputDevice(name.constData());
                if (!m_settingStore.saveINIData(value, key))
                {
                    keepCurrent(key);
                    continue;
                }
            }
            m_default[key] = value;
            continue;
        }

        if (isPortKey(key))
        {
            // Checked on the stripped text: a port out of range is refused, never stored as another port.
            if (!isPortValueValid(text))
            {
                result.refused.append(key);
                continue;
            }
            value = QString::number(*settingsWholeNumber(text));
        }

        if (key == QStringLiteral("Start_Boot"))
        {
            m_default[key] = value;
            ZRApplicationBootHelper::setStartOnBoot(settingsTruthValue(text));
        }
        else if (key == QStringLiteral("DTMF_Payload") || key == QStringLiteral("SIPCall_DTMF_Payload_Type"))
        {
            value = limitPayload(text);
            m_default[key] = value;
        }
        else if (const int end = portEndIndex(key); end >= 0)
        {
            const QString scope = end < 2 ? QStringLiteral("UDP_Port_Scope") : QStringLiteral("TCP_Port_Scope");
            if (auto it = m_default.find(scope); it != m_default.end() && isList(it->second))
            {
                QVariantList range = it->second.toList();
                if (end % 2 < range.size())
                    range[end % 2] = value;
                it->second = range;
                for (const ZRSettingElementPtr& element : m_storage)
                    if (element->key() == scope)
                        element->setValue(range);
            }
            m_default[key] = value;
        }
        else if (isPortKey(key) || key == QStringLiteral("H323_Switch") || key == QStringLiteral("H323_GK_IP_Address") ||
                 m_default.count(key))
        {
            m_default[key] = value;
        }
        if (!m_settingStore.saveINIData(value, key))
            keepCurrent(key);
    }

    // The chosen devices persist in the "Device" description.
    if (m_fileReader)
    {
        std::vector<std::pair<QString, QString>> devices;
        for (const auto& [key, staged] : m_temp)
            // A row without sound keeps the stored choice for when sound is back.
            if (isDeviceKey(key) && !isNoSoundChoice(staged.toString()))
                devices.emplace_back(key, staged.toString());
        for (const auto& [key, text] : devices)
            if (!m_fileReader->saveSettingToFile(QStringLiteral("Device"), key, text) &&
                !result.unsaved.contains(key))
                keepCurrent(key);
    }
    return result;
}

std::optional<QString> ZRSettingsDataSource::valueForSettingName(const QString& fileName, const QString& key) const
{
    ZRSettingsFileReader reader(fileName, m_bundle);
    if (!reader.settingsDictionary())
        return kUseSystemDefaultDevice;
    for (const QVariant& entry : reader.settingsDictionary()->value(QStringLiteral("PreferenceSpecifiers")).toList())
    {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("Key")).toString() != key)
            continue;
        if (!map.contains(QStringLiteral("DefaultValue")))
            return std::nullopt;
        return map.value(QStringLiteral("DefaultValue")).toString();
    }
    return kUseSystemDefaultDevice;
}

bool ZRSettingsDataSource::saveValueForSettingName(const QString& fileName, const QString& key, const QString& value)
{
    QString v = value;
    if (v == _getLocalizeSting(kUseSystemDefaultDevice))
        v = kUseSystemDefaultDevice;
    if (v != kUseSystemDefaultDevice)
        m_settingStore.saveINIData(v, key);
    return ZRSettingsFileReader(fileName, m_bundle).saveSettingToFile(fileName, key, v);
}
