#pragma once
// A core bridge double for the settings pages: INI documents in memory, the
// writes in order, device and address lists, account states. Installing it
// replaces the process's bridge table; the destructor puts a fresh one back.
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CoreBridge.h"
#include "ZRSettingsFileReader.h"

struct FakeCore
{
    using Place = std::tuple<std::string, std::string, std::string>;
    std::map<Place, std::string> ini;
    std::vector<std::pair<Place, std::string>> writes;
    CoreBridge::NameList speakers, microphones, cameras, addresses;
    std::vector<std::string> deviceCalls; // "out:<name>", "in:<name>", "ip:<address>"
    std::string currentIP;
    bool soundServer = true;
    std::optional<CoreBridge::AccountProfileState> sipProfile, h323Profile;
    int sipState = -1, h323State = -1;
    // Documents whose writes the core refuses (as the registry does when it
    // cannot take a value): nothing is changed there.
    std::set<std::string> refusedFiles;

    FakeCore();
    ~FakeCore();
    std::optional<std::string> value(const std::string& file, const std::string& section, const std::string& key) const;
    int writesTo(const std::string& file, const std::string& section, const std::string& key) const;
};

// The standard user defaults kept in a test's folder for its length: given
// back to the program's own when the test ends, before the folder goes, so
// that no later write (another test of the process, the end of the program)
// makes the removed folder again.
struct StandardDefaultsIn
{
    explicit StandardDefaultsIn(const QString& path);
    ~StandardDefaultsIn();
    StandardDefaultsIn(const StandardDefaultsIn&) = delete;
    StandardDefaultsIn& operator=(const StandardDefaultsIn&) = delete;
};

// A bundle in a private folder: the shipped descriptions copied from the
// source tree (or written by the test) and an empty user folder.
struct TestBundle
{
    QTemporaryDir dir;
    ZRSettingsBundle bundle;
    explicit TestBundle(bool withShipped = true, QStringList languages = {QStringLiteral("en")});
    QString resource(const QString& relative) const { return bundle.resourcePath + "/" + relative; }
    QString user(const QString& relative) const { return bundle.userPath + "/" + relative; }
    // Writes a description of elements (each a map) to resource/relative.
    void writeDescription(const QString& relative, const QVariantList& elements) const;
};

QVariantMap element(const QString& type, const QString& key, const QString& defaultValue = QString());
