#pragma once
// The main window's content: its background, the in-call view over it, the
// device notice bar, and the question whether to mail the logs after a crash.
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "LogMail.h"
#include "ZRDeviceNotice.h"
#include "ZRAlertView.h"
#include "ui/view_controller.h"


class RootSideBar;
namespace ui
{
class UserDefaults;
}

class ZRRootContentController : public ui::ViewController
{
public:
    // The page column beside the side bar.
    static constexpr int kPageColumnWidth = 240;
    // The device notice's arrow tip below its top edge (the top lies level
    // with the settings button's middle), and the room between the page
    // column's end and the notice.
    static constexpr int kNoticeArrowOffset = 10;
    static constexpr int kNoticeGap = 4;

    ZRRootContentController();
    ~ZRRootContentController() override;

    void setSideBar(RootSideBar* sideBar) { m_sideBar = sideBar; }

    // The banner text for a damaged data file the core reported
    // ("DataFileDamagedNotify": its path, the kept copy, the entries recovered).
    static QString damagedFileMessage(const QVariantMap& info);
    // The same notice for what the start of the window's own preferences found
    // (a damaged, too large or linked defaults file); empty when nothing.
    static QVariantMap userDefaultsNotice(const ui::UserDefaults& defaults);
    // The phone book is full ("PhoneBookFullNotify": the contact file read
    // in part, the contacts read of it).
    static QString phoneBookFullMessage(const QVariantMap& info);
    // Runs the device check and builds, updates or hides the notice bar.
    void setNotice(const QString& ignored = QString());
    // True when a device is missing or faulty; *title gets the notice text
    // naming the faulty devices. Before the core is ready nothing is faulty.
    bool checkIfDeviceAbnormal(QString* title);

    bool deviceBarRemove() const { return m_deviceBarRemove; }
    // Marks the bar as dismissed when its text is empty (or no bar exists).
    void noteDismissal();
    ZRNotificationBar* alterView() const { return m_alterView; }
    // The words the bar still shows (empty when the user clicked them all away).
    QString alterViewText() const;
    // What the bar's device words open (the main window).
    void setNoticeHost(ZRNotificationBarHost* host) { m_noticeHost = host; }
    const QString& alterViewTitle() const { return m_alterViewTitle; }
    // Called whenever the bar appeared, moved, went or was hidden: the page
    // column makes room for it.
    void setNoticeChanged(std::function<void()> changed) { m_noticeChanged = std::move(changed); }
    // The bar shows now (built, not dismissed, and no call screen over the window).
    bool noticeShown() const;

    // The crash question (when a crash is on record) and the log mail.
    void checkIfCrashForReport();
    void detectCrash();
    ZRAlertView* crashQuestion() const { return m_crashQuestion; }
    // Sends the mail off the main thread; the result comes back to the
    // handlers on the main thread.
    void sendEmail(const QByteArray& fileData, const QString& fileName);
    // The sender (the SMTP client with the user's account by default).
    void setMailSender(std::function<LogMailResult(const QByteArray&, const QString&)> sender)
    {
        m_mailSender = std::move(sender);
    }
    // Mails in flight (tests wait for them).
    int pendingMails() const { return m_pendingMails; }

    void viewWillAppear() override;
    void viewWillDisappear() override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void crashAnswered(bool send);
    void mailSucceeded();
    void mailFailed(const QString& error);
    void showTopNotification(const QString& text);
    void placeNotice(ZRNotificationBar* bar);
    void noticeChanged();

    QPointer<RootSideBar> m_sideBar;
    QPointer<ZRNotificationBar> m_alterView;
    ZRNotificationBarHost* m_noticeHost = nullptr;
    QString m_alterViewTitle;
    QString m_barTitle; // the text the bar was built with
    QString m_dismissedTitle;
    bool m_deviceBarRemove = false;
    QPointer<ZRAlertView> m_crashQuestion;
    std::function<LogMailResult(const QByteArray&, const QString&)> m_mailSender;
    int m_pendingMails = 0;
    std::function<void()> m_noticeChanged;
    std::unique_ptr<ui::ViewController> m_callManager;
};
