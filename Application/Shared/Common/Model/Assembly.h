#pragma once
// Shared accessors of the user interface: the controller registry, the main
// window controller and its content, the application delegate's call
// fields, the call-statistics panel, date formatters, the texts of a
// finished call and two input checks.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "RootModuleProtocols.h"
#include "ui/view_controller.h"
#include "ui/delegate.h"

// The application delegate's fields that the call screens share.
class ApplicationDelegate : public ui::Delegate
{
public:
    virtual ~ApplicationDelegate() = default;
    int iCallID = -1;
    qint64 callType = 0;
};

// The call-statistics panel as the shell configures it.
class TalkInfoPanel
{
public:
    virtual ~TalkInfoPanel() = default;
    virtual void setCallInfo(int iCallID, qint64 callType) = 0;
    virtual void setMissBlock(std::function<void()> block) = 0;
};

// A date formatter: a fixed pattern in the local time zone and locale.
class ZRDateFormatter
{
public:
    explicit ZRDateFormatter(QString pattern) : m_pattern(std::move(pattern)) {}
    const QString& dateFormat() const { return m_pattern; }
    QString stringFromDate(const QDateTime& date) const;

private:
    QString m_pattern;
};

// The end of a call as the finish overlay words it: the core's finish reasons
// (TalkFinishedNotify's "CallResult") and the user interface's own.
enum CallFinishResult : int
{
    kFinishEstablished = 0,   // a talk ended
    kFinishFailed = 1,        // failed before it was set up, or cleared by the far end
    kFinishLocalIncoming = 2, // ended here while it rang
    kFinishLocalOutgoing = 3, // ended here while it was placed
    kFinishFlagged = 4,       // ended here on purpose
    kFinishNoProtocol = 6,    // no service for the call's protocol
    kFinishNoAccount = 7,     // no account enabled to place it
    kFinishNoNetwork = 9,     // no network
    kFinishCallFailed = 10,   // refused by the core, or an answer it did not take
};

class Assembly
{
public:
    static ui::ControllerRegistry& mainStoryboard();
    // The main window controller as its router knows it; null before it was wired.
    static RootWindowInterface* rootWindowController();
    static ui::ViewController* rootViewController();
    static ApplicationDelegate* getAppDelegate();
    static void setAppDelegate(ApplicationDelegate* delegate);
    // A new call-statistics panel ("ZRTalkInfoVC"); null when none is registered.
    static std::unique_ptr<ui::ViewController> getTalkInfoVCWithBlock(std::function<void()> block);

    static std::unique_ptr<ZRDateFormatter> dateFormatter();
    static std::unique_ptr<ZRDateFormatter> dateTimeFormatter();

    // {"ReultText", optional "DetailText"} for an end reason; nothing for codes
    // outside the table. A call that failed before it was set up (reason 1)
    // says why by the protocol's finish code: busy, not found, no common
    // format, not reachable, login refused; "Remote endpoint application
    // cleared call" only when the far end did end it.
    static std::optional<QVariantMap> getCallFinishText(int code, int finishCode = 0);

    static bool checkIfValidString(const QVariant& value);
    static bool checkIfValidNameString(const QVariant& value);
};

// The characters the two checks refuse.
extern const QString inVaildString;
extern const QString inVaildNameString;
