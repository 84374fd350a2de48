#pragma once
// The user's defaults: small typed values under text keys, kept in an INI
// file in the user's configuration folder (created 0700, the file 0600).
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace ui
{
class UserDefaults
{
public:
    // The application's store, in QStandardPaths' AppConfigLocation.
    static UserDefaults& standard();
    // Points the standard store at another file (tests, a private root).
    static void setStandardPath(const QString& path);

    explicit UserDefaults(const QString& path);

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    // Empty when absent.
    QString string(const QString& key) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes to the file; false when it could not be written.
    bool synchronize();
    QString path() const;

private:
    std::unique_ptr<QSettings> m_settings;
};
} // namespace ui
