#pragma once
// The cloud settings page: the cloud on/off switch and, below it, one of four
// panels: login by PIN or by account (chosen by two radio buttons), logging
// in (with Cancel), or logged in (with the number and Logout). The page
// follows the cloud status the core reports through
// "CloudContactAccountNotify"; a failed login shows its reason (plain text)
// under the login button. Passwords never reach the page in the clear: a
// remembered password shows as the core's mask, which logs in with the
// stored one. Main thread only.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/view_controller.h"

// What a failed login's reason says to the user, in the chosen language:
// the core's "Network Error(status,code)" becomes a sentence; other reasons
// are looked up as they are.
QString cloudLoginFailureText(const QString& reason);

class ZRCloudPanelView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    QLabel* errorLabel() const { return m_errorLabel; }
    void showError(const QString& text);

protected:
    QPushButton* createLoginButton(const QString& titleKey);
    QLineEdit* createTextField(const QString& placeholderKey);
    QLabel* createError();
    QLabel* m_errorLabel = nullptr;
};

class ZRCloudPinCodeView : public ZRCloudPanelView
{
    Q_OBJECT
public:
    explicit ZRCloudPinCodeView(QWidget* parent = nullptr);
    QLineEdit* codeField() const { return m_code; }
    QPushButton* loginButton() const { return m_login; }

private:
    void textDidChange();
    QLineEdit* m_code;
    QPushButton* m_login;
};

// The drop-down of remembered cloud numbers: one row per number (choose it,
// or remove it from the core's list), 20 points a row, scrolling beyond
// the height it is given. Empties close it.
class ZRAccountSelectList : public QWidget
{
    Q_OBJECT
public:
    using Touch = std::function<void(const QString& number, const QString& password)>;
    ZRAccountSelectList(QWidget* host, const QRect& rect, Touch touch);
    // Rebuilds the rows from the core's list; false when it is empty.
    bool initDataView();
    QStringList numbers() const { return m_numbers; }
    void selectNumber(int index);
    void removeNumber(int index);

signals:
    void emptied();
    void chosen();

private:
    QRect m_rect;
    Touch m_touch;
    QStringList m_numbers;
    QWidget* m_rows = nullptr;
    class QScrollArea* m_scroll;
};

class ZRCloudAccountView : public ZRCloudPanelView
{
    Q_OBJECT
public:
    explicit ZRCloudAccountView(QWidget* parent = nullptr);
    QLineEdit* accountField() const { return m_account; }
    QLineEdit* passwordField() const { return m_password; }
    QCheckBox* rememberPassword() const { return m_remember; }
    QPushButton* loginButton() const { return m_login; }
    // The drop-down of remembered numbers; null when the core remembers none.
    QToolButton* arrowButton() const { return m_arrow; }
    // The open list of remembered numbers, null while closed.
    ZRAccountSelectList* accountList() const { return m_list; }
    void showAccountList();
    // Fills the fields with a remembered number and its (masked) password.
    void chooseNumber(const QString& number);

private:
    void initData();
    void textDidChange(QLineEdit* field);
    void updateLoginButton();
    QLineEdit* m_account;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QPushButton* m_login;
    QPointer<QToolButton> m_arrow;
    QPointer<ZRAccountSelectList> m_list;
};

class ZRActivityHUD;

class ZRCloudLoginingView : public ZRCloudPanelView
{
    Q_OBJECT
public:
    explicit ZRCloudLoginingView(QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return m_cancel; }
    ZRActivityHUD* activity() const { return m_activity; }

private:
    QPushButton* m_cancel;
    ZRActivityHUD* m_activity;
};

class ZRCloudLoggedView : public ZRCloudPanelView
{
    Q_OBJECT
public:
    explicit ZRCloudLoggedView(QWidget* parent = nullptr);
    QLabel* numberLabel() const { return m_number; }
    QPushButton* logoutButton() const { return m_logout; }

private:
    QLabel* m_number;
    QPushButton* m_logout;
};

class ZRCloudController : public ui::ViewController
{
public:
    enum PanelState
    {
        kLoginPanels = 0,
        kLoggingIn = 1,
        kLoggedIn = 2,
    };
    ZRCloudController();
    ~ZRCloudController() override;

    void showLoginingView(int state);
    void switchCloud();
    void selectStateType(QRadioButton* button);
    void cloudAccountChangeNotify(const QVariantMap& info);

    QCheckBox* cloudSwitch() const { return m_switch; }
    QWidget* cloudStateView() const { return m_cloudStateView; }
    QRadioButton* pinButton() const { return m_pinButton; }
    QRadioButton* accountButton() const { return m_accountButton; }
    ZRCloudPanelView* currentSelectView() const { return m_currentSelectView; }
    ZRCloudLoginingView* loginingView() const { return m_loginingView; }
    ZRCloudLoggedView* loggedView() const { return m_loggedView; }

protected:
    QWidget* loadView() override;

private:
    QPointer<QWidget> m_page;
    QCheckBox* m_switch = nullptr;
    QWidget* m_cloudStateView = nullptr;
    QRadioButton* m_pinButton = nullptr;
    QRadioButton* m_accountButton = nullptr;
    QRadioButton* m_selected = nullptr;
    QPointer<QWidget> m_container;
    QPointer<ZRCloudPanelView> m_currentSelectView;
    QPointer<ZRCloudLoginingView> m_loginingView;
    QPointer<ZRCloudLoggedView> m_loggedView;
    QObject m_observerOwner;
};

// Registers the cloud page with the controller registry.
void registerLoginControllers();
