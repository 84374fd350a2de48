#pragma once
// Every text the user interface shows passes through _getLocalizeSting: the
// English text is the key, the chosen language's table gives the
// translation. A language is available when the resource bundle holds its
// folder "<code>.lproj" with the table "Localizable.strings".
//
// The chosen code is kept in the user default "Language" and, at start-up, in
// the core's "user.ini" [Language] "language". All on the main thread.
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include "NotificationNames.h"

// The translation of key, else value when not empty, else key; the key when
// no language is loaded.
QString _getLocalizeSting(const QString& key, const QString& value = QString());

// A text with a count in it, in the plural form the chosen language gives
// that count: the table's entry "<key>|one" (or another category of the
// language) when it has one, else the entry of the key itself; every "%ld"
// and "%1" in it becomes the count. English has the categories "one" (1)
// and "other"; Chinese has only "other".
QString _getLocalizePlural(const QString& key, qint64 count);

// The notification posted when the language was set up or changed.
inline constexpr const char* kDidChangeLanguageNotification = notify::kDidChangeLanguageNotification;

class AppLanguageManager
{
public:
    static QString localizeString(const QString& key, const QString& value = QString());
    // The current code; taken from the user default "Language" when none is set.
    static QString currentLanguage();
    static bool isEqualToLanguage(const QString& code);
    // Switches to code while running (no-op for the current or a missing language).
    static void changeLanguage(const QString& code);
    // The first-run choice from the system's preferred languages.
    static void initializeLanguage();
    // The start-up set-up; posts DidChangeLanguageNotification once.
    static void localizeLanguage();

    // The folder that holds the "<code>.lproj" folders (":/bundle" by default).
    static void setBundlePath(const QString& path);
    static QString bundlePath();
    // The system's preferred languages, best first (QLocale's by default).
    static void setPreferredLanguages(std::function<QStringList()> source);
    // Writes the core's language setting (the bridge's setStringConfig by default).
    static void setCoreLanguageWriter(std::function<void(const QString&)> writer);
    // Forgets the loaded language (tests).
    static void reset();

    // Parses a "Localizable.strings" text: "key" = "value"; lines with
    // \" \\ \n escapes, // and /* */ comments. Malformed entries are skipped.
    static std::map<QString, QString> parseStrings(const QString& text);

private:
    static bool hasLanguageFolder(const QString& code);
    static bool loadBundle(const QString& code);
};
