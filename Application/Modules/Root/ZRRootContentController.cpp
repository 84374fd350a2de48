#include "ZRRootContentController.h"

#include <QFile>

#include <algorithm>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "Assembly.h"
#include "CoreBridge.h"
#include "DeviceData.h"
#include "InitManager.h"
#include "NotificationNames.h"
#include "RootSideBar.h"
#include "ui/announcer.h"
#include "ui/dispatch.h"
#include "ui/user_defaults.h"
#include "ui/notification_center.h"
#include "ZRNotificationManager.h"
#include "ui/relational_layout.h"

using ui::Attribute;

namespace
{
// The window's background: a soft light gradient.
class ContentView : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0xf4, 0xf7, 0xfa));
        g.setColorAt(1, QColor(0xdc, 0xe4, 0xee));
        p.fillRect(rect(), g);
    }
};

// A mail archive larger than this is not sent (mail servers refuse it anyway).
constexpr qint64 kMaxMailArchive = 20 * 1024 * 1024;
} // namespace

ZRRootContentController::ZRRootContentController()
{
    m_mailSender = [](const QByteArray& data, const QString& name) {
        return sendLogMail(ZRLogMailAccount::fromUserDefaults(), data, name);
    };
}

ZRRootContentController::~ZRRootContentController() = default;

QWidget* ZRRootContentController::loadView()
{
    auto* view = new ContentView;
    view->setObjectName(QStringLiteral("rootContent"));
    return view;
}

void ZRRootContentController::viewDidLoad()
{
    // The in-call view lies over the whole content when the in-call module is there.
    m_callManager = ui::ControllerRegistry::shared().instantiateAs<ui::ViewController>(QStringLiteral("ZRCallManagerVC"));
    if (m_callManager)
    {
        QWidget* callView = m_callManager->view();
        callView->setParent(view());
        ui::RelationalLayout::pinEdges(callView);
    }
    // The notice follows the core: its first check after the core is ready.
    // The crash question too: the core records a report of the last run
    // while it starts, which may be after the window appeared.
    ui::NotificationCenter::defaultCenter().addObserver(QLatin1String(notify::kServiceInitFinish), view(),
                                                        [this](const ui::Notification&) {
                                                            checkIfCrashForReport();
                                                            setNotice();
                                                        });
    ui::NotificationCenter::defaultCenter().addObserver(QLatin1String(notify::kDidChangeLanguageNotification),
                                                        view(), [this](const ui::Notification&) {
                                                            if (m_sideBar)
                                                                m_sideBar->retranslate();
                                                            setNotice();
                                                        });
    // The core tells each damaged data file once.
    ui::NotificationCenter::defaultCenter().addObserver(QLatin1String(notify::kDataFileDamagedNotify), view(),
                                                        [this](const ui::Notification& note) {
                                                            showTopNotification(damagedFileMessage(note.userInfo));
                                                        });
    // And, once, a contact file the phone book is too full to hold whole.
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kPhoneBookFullNotify), view(),
        [this](const ui::Notification& note) { showTopNotification(phoneBookFullMessage(note.userInfo)); });
    // The window's own preferences were read before the window: what their
    // start found is told the same way, once the window shows.
    const QVariantMap defaultsNotice = userDefaultsNotice(ui::UserDefaults::standard());
    if (!defaultsNotice.isEmpty())
        ui::runAfter(0, view(), [defaultsNotice] {
            ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDataFileDamagedNotify),
                                                         nullptr, defaultsNotice);
        });
}

QVariantMap ZRRootContentController::userDefaultsNotice(const ui::UserDefaults& defaults)
{
    if (defaults.keptReason() == ui::UserDefaults::Kept::Nothing)
        return QVariantMap();
    const qint64 megabytes = (defaults.keptSize() + 1024 * 1024 - 1) / (1024 * 1024);
    return {{QStringLiteral("DataFilePath"), defaults.path()},
            {QStringLiteral("DataFileKeptAs"), defaults.keptDamagedCopy()},
            {QStringLiteral("DataFileRecovered"), 0},
            {QStringLiteral("DataFileWasLink"), defaults.keptReason() == ui::UserDefaults::Kept::NoPlainFile},
            {QStringLiteral("DataFileTooLarge"), defaults.keptReason() == ui::UserDefaults::Kept::TooLarge
                                                     ? static_cast<int>(std::max<qint64>(megabytes, 1))
                                                     : 0}};
}

QString ZRRootContentController::phoneBookFullMessage(const QVariantMap& info)
{
    const notify::PhoneBookFullNotifyInfo full = notify::PhoneBookFullNotifyInfo::from(info);
    const QString file = QFileInfo(full.DataFilePath).fileName();
    return _getLocalizeSting(
               QStringLiteral("The phone book is full: %1 was read only in part (%2 contacts). The file "
                              "is kept whole on disk; changes to contacts are not saved."))
        .arg(file)
        .arg(full.PhoneBookContacts);
}

QString ZRRootContentController::damagedFileMessage(const QVariantMap& info)
{
    // File names only: the folder is the program's own and would not fit.
    const notify::DataFileDamagedNotifyInfo damaged = notify::DataFileDamagedNotifyInfo::from(info);
    const QString file = QFileInfo(damaged.DataFilePath).fileName();
    const QString keptAs = QFileInfo(damaged.DataFileKeptAs).fileName();
    if (damaged.DataFileLeftOut != 0)
        return _getLocalizeSting(
                   QStringLiteral(
                       "%1 in certs/server is damaged or unreadable: SIP takes no TLS connections. Replace "
                       "it with "
                       "a PEM file of the certificate and its unencrypted key, or remove it, and restart."))
            .arg(file);
    if (damaged.DataFileWasLink)
        return keptAs.isEmpty()
                   ? _getLocalizeSting(
                         QStringLiteral("%1 is a link to another file: it was not followed and could not "
                                        "be moved aside, so changes to it are not saved."))
                         .arg(file)
                   : _getLocalizeSting(
                         QStringLiteral("%1 is a link to another file: it was not followed and is kept "
                                        "as %2. Its settings start afresh."))
                         .arg(file)
                         .arg(keptAs);
    if (damaged.DataFileTooLarge > 0 && keptAs.isEmpty())
        return _getLocalizeSting(
                   QStringLiteral("%1 is too large to be a real file (%2 MB) and was not read. It "
                                  "could not be moved aside: remove it or put back a good copy, then "
                                  "start the program again."))
            .arg(file)
            .arg(damaged.DataFileTooLarge);
    if (damaged.DataFileTooLarge > 0)
        return _getLocalizeSting(
                   QStringLiteral("%1 is too large to be a real file (%2 MB) and was not read. It is "
                                  "moved aside as %3: remove it, or put back a good copy from a backup."))
            .arg(file)
            .arg(damaged.DataFileTooLarge)
            .arg(keptAs);
    if (keptAs.isEmpty())
        return _getLocalizeSting(
                   QStringLiteral("%1 could not be read whole and no copy of it could be kept: changes to it are not saved."))
            .arg(file);
    return _getLocalizeSting(
               QStringLiteral(
                   "%1 could not be read whole: %2 entries recovered. The damaged file is kept as %3."))
        .arg(file)
        .arg(damaged.DataFileRecovered)
        .arg(keptAs);
}

void ZRRootContentController::viewWillAppear()
{
    checkIfCrashForReport();
    setNotice();
}

void ZRRootContentController::viewWillDisappear()
{
    noteDismissal();
}

QString ZRRootContentController::alterViewText() const
{
    return m_alterView ? m_alterView->tilteLabel()->stringValue() : QString();
}

void ZRRootContentController::noteDismissal()
{
    if (!m_alterView || alterViewText().isEmpty())
    {
        if (!m_deviceBarRemove)
            m_dismissedTitle = m_alterView ? m_alterViewTitle : QString();
        m_deviceBarRemove = true;
    }
}

bool ZRRootContentController::checkIfDeviceAbnormal(QString* title)
{
    CoreBridge& bridge = CoreBridge::shared();
    QStringList words;
    // A device named only because there is none of its kind; the notice then
    // says that rather than that one may be faulty.
    bool allMissing = true;
    // Before the core is ready nothing can be said about the devices.
    if (bridge.isInitSucess())
    {
        // The camera's state stays normal (a placeholder picture) when no
        // camera is there at all: an empty camera list is a missing camera.
        const int camera = bridge.getCameraState();
        const CoreBridge::NameList cameras = bridge.getCameraList();
        const bool noCamera = !cameras || cameras->empty();
        if (camera < 0 || camera > 2 || noCamera)
        {
            words << _getLocalizeSting(QStringLiteral("camera"));
            allMissing = noCamera;
        }
        const CoreBridge::NameList inputs = bridge.getAudioInputDeviceList();
        const CoreBridge::NameList outputs = bridge.getAudioOutputDeviceList();
        const bool noInput = !inputs || inputs->empty(), noOutput = !outputs || outputs->empty();
        // Without a sound server the engine's devices have no hardware behind
        // them: calls run silent, and the notice says why first.
        if (!bridge.isSoundServerReachable())
        {
            // A camera that is not there at all is named as missing, as
            // below, not as faulty.
            *title =
                words.isEmpty() ? _getLocalizeSting(QStringLiteral("No sound server: calls are silent"))
                : allMissing
                    ? _getLocalizeSting(
                          QStringLiteral(UI_TEXT_KEY("No sound server: calls are silent. No %1 detected")))
                          .arg(words.join(' '))
                    : _getLocalizeSting(
                          QStringLiteral("No sound server: calls are silent. Your %1 may be faulty"))
                          .arg(words.join(' '));
            return true;
        }
        if (noInput)
            words << _getLocalizeSting(QStringLiteral("microphone"));
        if (noOutput)
            words << _getLocalizeSting(QStringLiteral("speaker"));
    }
    // (Sound devices are named only when their list is empty: missing too.)
    *title = _getLocalizeSting(!words.isEmpty() && allMissing ? QStringLiteral(UI_TEXT_KEY("No %1 detected"))
                                                              : QStringLiteral("Your %1 may be faulty"))
                 .arg(words.join(' '));
    return !words.isEmpty();
}

void ZRRootContentController::setNotice(const QString&)
{
    QString title;
    const bool abnormal = checkIfDeviceAbnormal(&title);
    m_alterViewTitle = title;
    if (m_deviceBarRemove)
    {
        // A dismissed bar stays away for the faults it showed; a new fault brings it back.
        if (!abnormal || title == m_dismissedTitle)
            return noticeChanged();
        m_deviceBarRemove = false;
        m_dismissedTitle.clear();
        delete m_alterView.data();
    }
    if (!abnormal)
    {
        // The devices are fine now: a bar from an earlier check goes.
        if (m_alterView)
            m_alterView->hide();
        return noticeChanged();
    }
    // The bar shows the faults of the last check: a new set of faults makes a new bar.
    if (m_alterView && m_barTitle != title)
    {
        delete m_alterView.data();
        m_alterView = nullptr;
    }
    if (!m_alterView)
    {
        if (!m_sideBar)
            return;
        // The bar lies in the content, over the page column; it hides with
        // the side bar while a call screen shows.
        auto* bar = new ZRNotificationBar(title, m_noticeHost, view());
        QFont font = bar->tilteLabel()->font();
        font.setPixelSize(12);
        bar->tilteLabel()->setLabelFont(font);
        m_alterView = bar;
        m_barTitle = title;
        // Every word clicked away, or the bar closed: it took itself out and
        // stays away for these faults.
        QObject::connect(bar, &ZRNotificationBar::dismissed, view(), [this, bar] {
            if (!m_deviceBarRemove)
                m_dismissedTitle = m_barTitle;
            m_deviceBarRemove = true;
            bar->deleteLater();
            noticeChanged();
        });
        placeNotice(bar);
        ui::announce(view(), title);
    }
    // Never over a call screen: the side bar is hidden while one shows.
    m_alterView->setVisible(!m_sideBar->isHidden());
    m_alterView->raise();
    noticeChanged();
}

void ZRRootContentController::placeNotice(ZRNotificationBar* bar)
{
    // The bubble hangs from the settings button's middle inside the page
    // column, its arrow near its top pointing at the button. The column
    // ends above it and so keeps the height the settings list's rows need:
    // the notice covers neither the page nor a detail page.
    ui::RelationalLayout* layout = ui::RelationalLayout::of(view());
    QWidget* settingsItem = m_sideBar->itemAt(3);
    layout->constrain(bar, Attribute::top, settingsItem, Attribute::centerY);
    bar->setArrowOffset(kNoticeArrowOffset);
    layout->constrain(bar, Attribute::left, settingsItem, Attribute::right, 6);
    layout->constrain(bar, Attribute::right, m_sideBar, Attribute::right, kPageColumnWidth - 8);
    // The side bar's width and its buttons' places are fixed: the bubble's
    // width is known before the layout runs, and so the lines its text needs.
    const int itemRight = settingsItem->geometry().right() + 1;
    const int width = kPageColumnWidth - 8 + m_sideBar->width() - itemRight - 6;
    layout->constrain(bar, Attribute::height, bar->heightForWidth(width));
}

bool ZRRootContentController::noticeShown() const
{
    return m_alterView && !m_alterView->isHidden() && !alterViewText().isEmpty();
}

void ZRRootContentController::noticeChanged()
{
    if (m_noticeChanged)
        m_noticeChanged();
}

void ZRRootContentController::checkIfCrashForReport()
{
    if (m_crashQuestion && m_crashQuestion->isVisible())
        return;
    // A box closed without an answer is gone; the question may come again.
    if (m_crashQuestion)
        m_crashQuestion->deleteLater();
    m_crashQuestion = nullptr;
    if (CoreBridge::shared().isExistCrashForReport())
        detectCrash();
}

void ZRRootContentController::detectCrash()
{
    // What leaves the machine is said before the user decides.
    const QString message =
        _getLocalizeSting(
            QStringLiteral("Detect app crashed during last running time. do you want to send crash report now?")) +
        QStringLiteral("\n") +
        _getLocalizeSting(QStringLiteral("The mail holds the program's logs only: no settings, no contacts and no passwords."));
    auto* alert = new ZRAlertView(message);
    alert->setObjectName(QStringLiteral("crashQuestion"));
    QPointer<QWidget> guard = view();
    alert->setConfirmButton(_getLocalizeSting(QStringLiteral("YES")), [this, guard](int) {
        if (guard)
            crashAnswered(true);
    });
    alert->setCancelButton(_getLocalizeSting(QStringLiteral("NO")), [this, guard](int) {
        if (guard)
            crashAnswered(false);
    });
    m_crashQuestion = alert;
    alert->show();
    qInfo("the last run crashed: asking whether to send its report");
}

void ZRRootContentController::crashAnswered(bool send)
{
    if (m_crashQuestion)
        m_crashQuestion->deleteLater();
    m_crashQuestion = nullptr;
    CoreBridge& bridge = CoreBridge::shared();
    if (!send)
    {
        bridge.disposeCrashReports();
        return;
    }
    const QString path = QString::fromStdString(bridge.generateMailLogArchive());
    QFile file(path);
    if (path.isEmpty() || !file.exists() || file.size() > kMaxMailArchive || !file.open(QIODevice::ReadOnly))
    {
        qWarning("no log archive to mail");
        return;
    }
    const QByteArray data = file.readAll();
    file.close();
    QFile::remove(path); // each archive has a name of its own: none is left behind
    const QString name = QStringLiteral("%1-%2(%3).zip")
                             .arg(QStringLiteral("logs"), DeviceData::getHardwareUUID(),
                                  Assembly::dateTimeFormatter()->stringFromDate(QDateTime::currentDateTime()));
    sendEmail(data, name);
}

void ZRRootContentController::sendEmail(const QByteArray& fileData, const QString& fileName)
{
    ++m_pendingMails;
    QPointer<QWidget> guard = view();
    auto sender = m_mailSender;
    ui::runInBackground([this, guard, sender, fileData, fileName] {
        const LogMailResult result = sender(fileData, fileName);
        ui::runOnMainThread([this, guard, result] {
            if (!guard)
                return;
            --m_pendingMails;
            if (result.ok)
                mailSucceeded();
            else
                mailFailed(result.error);
        });
    });
}

void ZRRootContentController::mailSucceeded()
{
    CoreBridge::shared().disposeCrashReports();
    showTopNotification(_getLocalizeSting(QStringLiteral("Send Success!")));
}

void ZRRootContentController::mailFailed(const QString& error)
{
    // The record stays: the question comes again next time.
    qWarning("log mail failed: %s", qPrintable(error));
}

void ZRRootContentController::showTopNotification(const QString& text)
{
    ZRNotificationManager::notificationWithMessage(text);
}
