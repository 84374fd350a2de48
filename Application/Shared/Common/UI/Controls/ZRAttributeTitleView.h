#pragma once
// The status line in the middle of the main window's title bar: one icon and
// text per piece of connection state present (cloud account, SIP account,
// H.323 account, local address, static-NAT address), or "The network is not
// available" while the network is reported down. It reads the state through
// the core bridge when created and again on each of six notifications.
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

#include <optional>

class QLabel;

// The reads of the core bridge this view needs (account 0 for SIP and H.323).
class ZRAttributeTitleSource
{
public:
    struct SipNames
    {
        std::optional<QString> userName;   // none when the profile has no user name
        QString registerName;
        QString displayName;
    };
    virtual ~ZRAttributeTitleSource() = default;
    virtual QString currentUseIP() = 0;
    virtual bool isCloudAccountRegister() = 0;
    virtual bool isSipAccountRegister() = 0;
    virtual bool isH323AccountRegister() = 0;
    virtual int currentStatus() = 0;                       // 2: logged in
    virtual std::optional<QString> currentNumber() = 0;
    virtual std::optional<SipNames> sipProfile() = 0;      // none: no profile
    virtual std::optional<QString> h323Name() = 0;         // none: no profile
    virtual int intConfig(const char* file, const char* section, const char* key, int def) = 0;
    virtual QString stringConfig(const char* file, const char* section, const char* key) = 0;
};

class ZRAttributeTitleView : public QWidget
{
    Q_OBJECT
public:
    // Slot keys "0" to "4".
    enum Slot
    {
        kLan = 0,
        kH323 = 1,
        kSip = 2,
        kCloud = 3,
        kNat = 4
    };
    static constexpr int kNoticeTag = 5;

    // Reads every slot and builds the line; the source must outlive the view.
    explicit ZRAttributeTitleView(ZRAttributeTitleSource& source, QWidget* parent = nullptr);
    ~ZRAttributeTitleView() override;

    // The text a screen reader is told when an account's registration
    // changes (protocol and state as the core's account notice gives them);
    // the program installs the account state texts. None: nothing is told.
    using AccountStateText = std::function<QString(int protocol, int state)>;
    static void setAccountStateText(AccountStateText text);

    // One of the six notifications; runs on the main thread.
    void dataChangeNotify(const QString& name, const QVariantMap& info);
    // The same from any thread: queued to the main thread in arrival order.
    void postDataChange(const QString& name, const QVariantMap& info);

    void initData();
    void initIP();
    void initCloud();
    void initSIP();
    void initH323();
    void initNat();
    void updateView();
    void updateFrame();

    const QMap<QString, QString>& attributes() const { return m_attributes; }
    bool netowkAvailable() const { return m_netowkAvailable; }
    // The texts shown, left to right (the notice alone while the network is down).
    QStringList shownTexts() const;

signals:
    // The line was sized and centred again: the title's logo view lays itself out.
    void frameUpdated();

private:
    void setSlot(Slot slot, const std::optional<QString>& value);
    void initIconViewWithImageName(const QString& imageName, const QString& title);
    void setNetAvailableTitle();
    void removeNetAvailableTitle();
    void layoutItems();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    ZRAttributeTitleSource& m_source;
    QMap<QString, QString> m_attributes;
    bool m_netowkAvailable = true;
    QList<QWidget*> m_items;   // icon, text, icon, text, ... or the notice
};
