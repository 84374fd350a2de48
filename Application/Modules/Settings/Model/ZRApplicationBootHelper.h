#pragma once
// Start at login, as an XDG autostart entry: "<config home>/autostart/
// confclient.desktop" (config home is $XDG_CONFIG_HOME, else ~/.config). The
// entry belongs to this copy of the program when its Exec= line starts the
// program's own path; an entry of another copy is left alone and, while it
// exists, this copy writes none over it.
//
// The Exec= line quotes and escapes the path by the Desktop Entry rules, so
// a path with spaces, quotes, backslashes, "$" or "%" starts this program and
// nothing else. Main thread only.
#include <QString>

#include <optional>

class ZRApplicationBootHelper
{
public:
    // The program this copy starts (the running executable by default).
    static QString appURL();
    static void setAppURL(const QString& path); // tests
    // The autostart folder (tests may point it elsewhere).
    static QString autostartFolder();
    static void setAutostartFolder(const QString& folder); // tests

    static bool startOnBoot();
    static void setStartOnBoot(bool enabled);

    static bool willStartAtLogin(const QString& url);
    static void setStartAtLogin(const QString& url, bool enabled);

    // The Exec= value that starts exactly that program.
    static QString execLineForPath(const QString& path);
    // The program an Exec= value starts: its first argument, unquoted and
    // unescaped; none when the value is malformed.
    static std::optional<QString> programOfExecLine(const QString& exec);
};
