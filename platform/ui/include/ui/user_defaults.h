#pragma once
// The user's defaults: small typed values under text keys, kept in an INI
// file in the user's configuration folder (created 0700, the file 0600).
//
// A file that is damaged (a zero byte, a line that is neither blank, comment,
// section nor key, or one the INI reader refuses) is never lost: its bytes
// are kept aside as "<file>.<yyyymmdd-hhmmss>.bad" (0600; "-2", "-3" ... when
// that name is taken) and the file is written again from what was read. When
// no copy can be kept the file stays as it is and no change is written over
// it.
//
// The file is never read or written through a symbolic link (nor is anything
// else than a plain file taken for it), and a file larger than kMaxBytes is no
// real one: either is moved aside unread to the same kind of ".bad" name (the
// link itself, its target untouched) and the defaults start empty.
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
    // Where the damaged file found at the start was kept; empty when none.
    QString keptDamagedCopy() const { return m_keptAs; }
    enum class Kept
    {
        Nothing,
        Damaged,     // a copy of a damaged file; the file was written again
        TooLarge,    // the file itself, moved aside unread
        NoPlainFile, // a link (or other non-file) at the file's place, moved aside
    };
    Kept keptReason() const { return m_kept; }
    // The size of a file kept for being too large.
    qint64 keptSize() const { return m_keptSize; }
    static constexpr qint64 kMaxBytes = 1024 * 1024;

private:
    void recoverDamagedFile(const QString& path);
    // Moves a link, a non-file or a too large file away from the path.
    void setAsideIfNotOurs(const QString& path);

    std::unique_ptr<QSettings> m_settings;
    QString m_keptAs;
    Kept m_kept = Kept::Nothing;
    qint64 m_keptSize = 0;
    bool m_damagedInPlace = false;
};
} // namespace ui
