#include "settings_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "ZRPropertyList.h"
#include "ui/user_defaults.h"

StandardDefaultsIn::StandardDefaultsIn(const QString& path)
{
    ui::UserDefaults::setStandardPath(path);
}

StandardDefaultsIn::~StandardDefaultsIn()
{
    ui::UserDefaults::setStandardPath(QString());
}

FakeCore::FakeCore()
{
    CoreBridge& b = CoreBridge::shared();
    b = CoreBridge();
    b.getStringConfig = [this](const char* f, const char* s, const char* k, const char* d) {
        if (auto it = ini.find({f, s, k}); it != ini.end())
            return it->second;
        return std::string(d ? d : "");
    };
    b.setStringConfig = [this](const char* f, const char* s, const char* k, const char* v) {
        if (refusedFiles.count(f))
            return false;
        ini[{f, s, k}] = v;
        writes.push_back({{f, s, k}, v});
        return true;
    };
    b.getAudioOutputDeviceList = [this] { return speakers; };
    b.getAudioInputDeviceList = [this] { return microphones; };
    b.getCameraList = [this] { return cameras; };
    b.isSoundServerReachable = [this] { return soundServer; };
    b.getNetIPList = [this] { return addresses; };
    b.getCurrentUseIP = [this] { return currentIP; };
    b.setAudioOutputDevice = [this](const char* n) { deviceCalls.push_back(std::string("out:") + n); return true; };
    b.setAudioInputDevice = [this](const char* n) { deviceCalls.push_back(std::string("in:") + n); return true; };
    b.setCurrentUseIP = [this](const char* a) { deviceCalls.push_back(std::string("ip:") + a); };
    b.getSipProfile = [this](int) { return sipProfile; };
    b.getH323Profile = [this](int) { return h323Profile; };
    b.getSipAccountState = [this](int) { return sipState; };
    b.getH323AccountState = [this](int) { return h323State; };
}

FakeCore::~FakeCore()
{
    CoreBridge::shared() = CoreBridge();
}

std::optional<std::string> FakeCore::value(const std::string& file, const std::string& section,
                                           const std::string& key) const
{
    if (auto it = ini.find({file, section, key}); it != ini.end())
        return it->second;
    return std::nullopt;
}

int FakeCore::writesTo(const std::string& file, const std::string& section, const std::string& key) const
{
    int n = 0;
    for (const auto& w : writes)
        n += w.first == Place{file, section, key};
    return n;
}

TestBundle::TestBundle(bool withShipped, QStringList languages)
{
    bundle.resourcePath = dir.path() + "/app";
    bundle.userPath = dir.path() + "/user";
    bundle.preferredLanguages = [languages] { return languages; };
    QDir().mkpath(bundle.resourcePath + "/InAppSettings.bundle");
    if (!withShipped)
        return;
    const QString source = QStringLiteral(CONFCLIENT_BUNDLE_DIR "/InAppSettings.bundle");
    QDirIterator it(source, QDir::Files);
    while (it.hasNext())
    {
        const QString file = it.next();
        QFile::copy(file, bundle.resourcePath + "/InAppSettings.bundle/" + QFileInfo(file).fileName());
    }
}

void TestBundle::writeDescription(const QString& relative, const QVariantList& elements) const
{
    const QString path = resource(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    plist::writeFileAtomically(path, QVariantMap{{"PreferenceSpecifiers", elements}});
}

QVariantMap element(const QString& type, const QString& key, const QString& defaultValue)
{
    QVariantMap e{{"Type", type}, {"Key", key}, {"Title", key}};
    if (!defaultValue.isNull())
        e.insert("DefaultValue", defaultValue);
    return e;
}
