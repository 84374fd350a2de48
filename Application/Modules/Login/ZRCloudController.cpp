#include "ZRCloudController.h"

#include "AppTheme.h"

#include "ZRActivityHUD.h"
#include "ZRScrollView.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "CoreBridge.h"
#include "UiText.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

QString cloudLoginFailureText(const QString& reason)
{
    static const QRegularExpression network(QStringLiteral(R"(^Network Error\((-?\d+),(-?\d+)\)$)"));
    const QRegularExpressionMatch m = network.match(reason);
    if (!m.hasMatch())
        return _getLocalizeSting(reason);
    const int status = m.captured(1).toInt();
    // No HTTP status: the request never got an answer.
    if (status <= 0)
        return _getLocalizeSting(
                   QStringLiteral(
                       "The cloud server could not be reached. Check the network connection and the server "
                       "address, then try again (error %1)"))
            .arg(m.captured(2));
    return _getLocalizeSting(QStringLiteral("The cloud server refused the request (HTTP %1)")).arg(status);
}

namespace
{
QString digitsOnly(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

// Replaces the field's text without moving the cursor to the end needlessly.
void setFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() == text)
        return;
    const QSignalBlocker block(field);
    field->setText(text);
}

// A login panel's form, 40 in from either side: its rows (fields, buttons,
// the error) as wide as the panel leaves them, spacing apart, from the top.
QFormLayout* cloudForm(QWidget* panel, int spacing)
{
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(40, 20, 40, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setVerticalSpacing(spacing);
    return form;
}

QLabel* iconLabel(const QString& themeName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QIcon::fromTheme(themeName).pixmap(70, 70));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

// ---------------------------------------------------------------- panels

void ZRCloudPanelView::showError(const QString& text)
{
    if (!m_errorLabel)
        return;
    m_errorLabel->setText(text);
    m_errorLabel->show();
}

QPushButton* ZRCloudPanelView::createLoginButton(const QString& titleKey)
{
    auto* button = new QPushButton(this);
    uiText::setText(button, titleKey);
    uiText::setAccessibleName(button, titleKey);
    button->setFixedHeight(30);
    AppTheme::setStyles(button, {QStringLiteral("actionButton"), QStringLiteral("size16")});
    button->setEnabled(false);
    return button;
}

QLineEdit* ZRCloudPanelView::createTextField(const QString& placeholderKey)
{
    auto* field = new QLineEdit(this);
    uiText::setPlaceholderText(field, placeholderKey);
    uiText::setAccessibleName(field, placeholderKey);
    field->setFixedHeight(32);
    return field;
}

QLabel* ZRCloudPanelView::createError()
{
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("errorLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    AppTheme::setStyles(label, {QStringLiteral("errorText"), QStringLiteral("size14")});
    label->hide();
    return label;
}

ZRCloudPinCodeView::ZRCloudPinCodeView(QWidget* parent) : ZRCloudPanelView(parent)
{
    // One field, named by its placeholder and by the choice above the panel.
    auto* form = cloudForm(this, 20);
    m_code = createTextField(QStringLiteral(UI_TEXT_KEY("Please input 9-digit PIN Code")));
    m_login = createLoginButton(QStringLiteral(UI_TEXT_KEY("Login")));
    m_errorLabel = createError();
    form->addRow(m_code);
    form->addRow(m_login);
    form->addRow(m_errorLabel);
    connect(m_code, &QLineEdit::textChanged, this, [this] { textDidChange(); });
    connect(m_login, &QPushButton::clicked, this, [this] {
        m_errorLabel->hide();
        const QByteArray pin = m_code->text().toUtf8();
        CoreBridge::shared().asyncLoginByPinCode(pin.constData());
    });
}

void ZRCloudPinCodeView::textDidChange()
{
    m_errorLabel->hide();
    setFieldText(m_code, digitsOnly(m_code->text()).left(9));
    m_login->setEnabled(m_code->text().size() == 9);
}

ZRCloudAccountView::ZRCloudAccountView(QWidget* parent) : ZRCloudPanelView(parent)
{
    auto* form = cloudForm(this, 10);
    auto* accountRow = new QHBoxLayout;
    m_account = createTextField(QStringLiteral(UI_TEXT_KEY("Cloud Account")));
    accountRow->addWidget(m_account, 1);
    m_password = createTextField(QStringLiteral(UI_TEXT_KEY("Password")));
    m_password->setEchoMode(QLineEdit::Password);
    m_remember = new QCheckBox(this);
    uiText::setText(m_remember, QStringLiteral("Remember Password"));
    m_remember->setChecked(true);
    m_login = createLoginButton(QStringLiteral(UI_TEXT_KEY("Login")));
    m_errorLabel = createError();
    // The fields are named by their placeholders, as wide as the panel.
    form->addRow(accountRow);
    form->addRow(m_password);
    form->addRow(m_remember);
    // 24 between the box and the button: the spacer with the spacing on either side of it.
    form->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    form->addRow(m_login);
    form->addRow(m_errorLabel);

    const CoreBridge::NameList numbers = CoreBridge::shared().getNumberList();
    if (numbers && !numbers->empty())
    {
        m_arrow = new QToolButton(this);
        m_arrow->setArrowType(Qt::DownArrow);
        uiText::setAccessibleName(m_arrow, QStringLiteral("Remembered accounts"));
        accountRow->addWidget(m_arrow);
        connect(m_arrow, &QToolButton::clicked, this, [this] { showAccountList(); });
    }
    connect(m_account, &QLineEdit::textChanged, this, [this] { textDidChange(m_account); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { textDidChange(m_password); });
    connect(m_login, &QPushButton::clicked, this, [this] {
        m_errorLabel->hide();
        const QByteArray number = m_account->text().toUtf8();
        const QByteArray password = m_password->text().toUtf8();
        CoreBridge::shared().asyncLoginByNumber(number.constData(), password.constData(), m_remember->isChecked());
    });
    initData();
}

void ZRCloudAccountView::showAccountList()
{
    if (m_list)
    {
        delete m_list; // the arrow toggles the list
        return;
    }
    QPointer<ZRCloudAccountView> self = this;
    // Under the account field, as wide as the field with its arrow.
    const QRect field = m_account->geometry();
    const int right = m_arrow ? m_arrow->geometry().right() : field.right();
    const QRect list(field.left(), field.bottom() - 1, right - field.left() + 1, 200);
    m_list = new ZRAccountSelectList(this, list, [self](const QString& number, const QString& password) {
        if (!self)
            return;
        setFieldText(self->m_account, number);
        setFieldText(self->m_password, password);
        self->updateLoginButton();
    });
    connect(m_list, &ZRAccountSelectList::chosen, this, [this] { m_list->deleteLater(); });
    connect(m_list, &ZRAccountSelectList::emptied, this, [this] {
        m_list->deleteLater();
        // Gone for the life of this panel; its own click may be the one that
        // found the list empty, so it goes once that click is over.
        if (m_arrow)
        {
            m_arrow->hide();
            m_arrow->deleteLater();
        }
    });
    if (!m_list->initDataView())
        return;
    m_list->show();
    m_list->raise();
}

ZRAccountSelectList::ZRAccountSelectList(QWidget* host, const QRect& rect, Touch touch)
    : QWidget(host), m_rect(rect), m_touch(std::move(touch))
{
    setObjectName(QStringLiteral("accountList"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::Box);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls in it

    installOverlayScroller(m_scroll);
    layout->addWidget(m_scroll);
}

bool ZRAccountSelectList::initDataView()
{
    // A row's remove button rebuilds the rows from its own click: the old
    // rows go once that click is over.
    if (QWidget* old = m_scroll->takeWidget())
    {
        old->hide();
        old->deleteLater();
    }
    m_rows = new QWidget;
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_numbers.clear();
    for (const std::string& number : CoreBridge::shared().getNumberList().value_or(std::vector<std::string>()))
        m_numbers << QString::fromStdString(number);
    if (m_numbers.isEmpty())
    {
        // No rows to show: the empty page never reaches the scroll area,
        // which would own it.
        delete m_rows;
        m_rows = nullptr;
        emit emptied();
        return false;
    }
    for (int i = 0; i < m_numbers.size(); ++i)
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* choose = new QPushButton(m_numbers[i], m_rows);
        choose->setFlat(true);
        choose->setFixedHeight(20);
        choose->setAccessibleName(m_numbers[i]);
        auto* remove = new QToolButton(m_rows);
        remove->setText(QStringLiteral("x"));
        remove->setFixedSize(20, 20);
        remove->setAccessibleName(_getLocalizeSting(QStringLiteral("Remove")) + QStringLiteral(" ") +
                                  m_numbers[i]);
        row->addWidget(choose, 1);
        row->addWidget(remove);
        rows->addLayout(row);
        connect(choose, &QPushButton::clicked, this, [this, i] { selectNumber(i); });
        connect(remove, &QToolButton::clicked, this, [this, i] { removeNumber(i); });
    }
    m_scroll->setWidget(m_rows);
    const int height = 20 * static_cast<int>(m_numbers.size()) + 2;
    setGeometry(m_rect.x(), m_rect.y(), m_rect.width(), std::min(height, m_rect.height()));
    return true;
}

void ZRAccountSelectList::selectNumber(int index)
{
    if (index < 0 || index >= m_numbers.size())
        return;
    const QByteArray number = m_numbers[index].toUtf8();
    const std::optional<std::string> password = CoreBridge::shared().getPasswordByNumber(number.constData());
    m_touch(m_numbers[index], QString::fromStdString(password.value_or(std::string())));
    emit chosen();
}

void ZRAccountSelectList::removeNumber(int index)
{
    if (index < 0 || index >= m_numbers.size())
        return;
    const QByteArray number = m_numbers[index].toUtf8();
    CoreBridge::shared().deleteAccountByNumber(number.constData());
    initDataView();
}

void ZRCloudAccountView::initData()
{
    const CoreBridge::NameList numbers = CoreBridge::shared().getNumberList();
    if (!numbers || numbers->empty())
        return;
    chooseNumber(QString::fromStdString(numbers->back()));
    m_remember->setChecked(true);
    m_login->setEnabled(true);
}

void ZRCloudAccountView::chooseNumber(const QString& number)
{
    const QByteArray key = number.toUtf8();
    const std::optional<std::string> password = CoreBridge::shared().getPasswordByNumber(key.constData());
    setFieldText(m_account, number);
    setFieldText(m_password, QString::fromStdString(password.value_or(std::string())));
    updateLoginButton();
}

void ZRCloudAccountView::textDidChange(QLineEdit* field)
{
    m_errorLabel->hide();
    setFieldText(field, field->text().left(field == m_account ? 9 : 32));
    updateLoginButton();
}

void ZRCloudAccountView::updateLoginButton()
{
    m_login->setEnabled(!m_account->text().isEmpty() && !m_password->text().isEmpty());
}

ZRCloudLoginingView::ZRCloudLoginingView(QWidget* parent) : ZRCloudPanelView(parent)
{
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 0);
    layout->addWidget(iconLabel(QStringLiteral("network-transmit-receive"), this));
    auto* text = new QLabel(this);
    uiText::setText(text, QStringLiteral("Logging in..."));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    // The wait is shown as it goes on: a spinner until the panel goes.
    m_activity = new ZRActivityHUD(this);
    m_activity->setObjectName(QStringLiteral("cloudLoginActivity"));
    m_activity->setFixedSize(28, 28);
    layout->addSpacing(10);
    layout->addWidget(m_activity, 0, Qt::AlignHCenter);
    m_activity->startAnimation();
    layout->addSpacing(20);
    m_cancel = createLoginButton(QStringLiteral(UI_TEXT_KEY("Cancel")));
    m_cancel->setEnabled(true);
    layout->addWidget(m_cancel);
    layout->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, [] { CoreBridge::shared().cancelLogin(); });
}

ZRCloudLoggedView::ZRCloudLoggedView(QWidget* parent) : ZRCloudPanelView(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 0);
    layout->addWidget(iconLabel(QStringLiteral("avatar-default"), this));
    m_number = new QLabel(QString::fromStdString(CoreBridge::shared().getCurrentNumber().value_or(std::string())), this);
    m_number->setObjectName(QStringLiteral("cloudNumber"));
    m_number->setTextFormat(Qt::PlainText);
    m_number->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_number);
    layout->addSpacing(30);
    m_logout = createLoginButton(QStringLiteral(UI_TEXT_KEY("Logout")));
    m_logout->setEnabled(true);
    AppTheme::setStyles(m_logout, {QStringLiteral("plainButton")});
    layout->addWidget(m_logout);
    layout->addStretch(1);
    connect(m_logout, &QPushButton::clicked, this, [] { CoreBridge::shared().cancelLogin(); });
}

// ---------------------------------------------------------------- page

ZRCloudController::ZRCloudController() = default;

ZRCloudController::~ZRCloudController()
{
    ui::NotificationCenter::defaultCenter().removeObservers(&m_observerOwner);
}

QWidget* ZRCloudController::loadView()
{
    auto* page = new QWidget;
    m_page = page;
    page->setObjectName(QStringLiteral("CloudPage"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 24, 0, 0);
    layout->setSpacing(0);
    // Titled as the other settings pages are, by its row's name.
    auto* title = new QLabel(page);
    title->setObjectName(QStringLiteral("cloudPageTitle"));
    title->setTextFormat(Qt::PlainText);
    uiText::setText(title, QStringLiteral("Cloud"));
    title->setContentsMargins(20, 0, 0, 6);
    AppTheme::setStyles(title, {QStringLiteral("pageTitle")});
    layout->addWidget(title);
    layout->addSpacing(10);
    m_switch = new QCheckBox(page);
    uiText::setText(m_switch, QStringLiteral("Cloud Switch"));
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(40, 0, 0, 0);
    switchRow->addWidget(m_switch);
    switchRow->addStretch(1);
    layout->addLayout(switchRow);

    m_cloudStateView = new QWidget(page);
    m_cloudStateView->setObjectName(QStringLiteral("cloudStateView"));
    auto* state = new QVBoxLayout(m_cloudStateView);
    state->setContentsMargins(0, 30, 0, 0);
    auto* radios = new QHBoxLayout;
    radios->setContentsMargins(40, 0, 40, 0);
    m_pinButton = new QRadioButton(m_cloudStateView);
    uiText::setText(m_pinButton, QStringLiteral("PIN Code"));
    m_accountButton = new QRadioButton(m_cloudStateView);
    uiText::setText(m_accountButton, QStringLiteral("Account"));
    // One choice of two: an exclusive group, read as radio buttons with
    // their checked state; the arrow keys move between them.
    auto* choice = new QButtonGroup(m_cloudStateView);
    choice->setExclusive(true);
    choice->addButton(m_pinButton);
    choice->addButton(m_accountButton);
    radios->addWidget(m_pinButton);
    radios->addStretch(1);
    radios->addWidget(m_accountButton);
    state->addLayout(radios);
    layout->addWidget(m_cloudStateView, 1);
    connect(m_pinButton, &QRadioButton::clicked, m_pinButton, [this] { selectStateType(m_pinButton); });
    connect(m_accountButton, &QRadioButton::clicked, m_accountButton, [this] { selectStateType(m_accountButton); });
    selectStateType(m_pinButton);

    const std::string enabled = CoreBridge::shared().getStringConfig("system.ini", "Cloud", "enable", "1");
    m_switch->setChecked(std::atoi(enabled.c_str()) != 0);
    m_cloudStateView->setVisible(m_switch->isChecked());
    connect(m_switch, &QCheckBox::clicked, m_switch, [this] { switchCloud(); });

    const int status = CoreBridge::shared().getCurrentStatus();
    showLoginingView(status == 1 ? kLoggingIn : status == 2 ? kLoggedIn : kLoginPanels);

    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kCloudContactAccountNotify), &m_observerOwner,
        [this](const ui::Notification& note) { cloudAccountChangeNotify(note.userInfo); });
    return page;
}

void ZRCloudController::showLoginingView(int state)
{
    if (state != kLoggingIn && m_loginingView)
        delete m_loginingView;
    if (state != kLoggedIn && m_loggedView)
        delete m_loggedView;
    if (!m_switch->isChecked())
    {
        m_cloudStateView->hide();
        return;
    }
    // A logging-in or logged-in panel takes the place of the login area.
    auto place = [this](ZRCloudPanelView* panel) {
        static_cast<QVBoxLayout*>(m_page->layout())->addWidget(panel, 1);
        panel->show();
    };
    if (state == kLoginPanels)
    {
        m_cloudStateView->show();
    }
    else if (state == kLoggingIn)
    {
        if (!m_loginingView)
        {
            m_loginingView = new ZRCloudLoginingView(m_page);
            place(m_loginingView);
        }
        m_cloudStateView->hide();
    }
    else if (state == kLoggedIn)
    {
        if (!m_loggedView)
        {
            m_loggedView = new ZRCloudLoggedView(m_page);
            place(m_loggedView);
        }
        m_cloudStateView->hide();
    }
}

void ZRCloudController::switchCloud()
{
    const bool on = m_switch->isChecked();
    m_cloudStateView->setVisible(on && !m_loginingView && !m_loggedView);
    CoreBridge::shared().setStringConfig("system.ini", "Cloud", "enable", on ? "1" : "0");
}

void ZRCloudController::selectStateType(QRadioButton* button)
{
    if (m_selected == button)
    {
        button->setChecked(true);
        return;
    }
    // The group unchecks the other one.
    m_selected = button;
    button->setChecked(true);
    if (m_container)
    {
        m_currentSelectView = nullptr;
        delete m_container;
    }
    m_container = new QWidget(m_cloudStateView);
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 22, 0, 0);
    ZRCloudPanelView* panel = button == m_pinButton ? static_cast<ZRCloudPanelView*>(new ZRCloudPinCodeView(m_container))
                                                    : new ZRCloudAccountView(m_container);
    layout->addWidget(panel);
    m_currentSelectView = panel;
    m_cloudStateView->layout()->addWidget(m_container);
}

void ZRCloudController::cloudAccountChangeNotify(const QVariantMap& info)
{
    const QString type = notify::CloudContactAccountNotifyInfo::from(info).CloudAccountChangeType;
    if (type == QStringLiteral("CloudAccountStatus"))
    {
        const int status = CoreBridge::shared().getCurrentStatus();
        if (status == 1 || status == 2)
            showLoginingView(status);
        else
        {
            qInfo("cloud login ended, status %d", status);
            showLoginingView(kLoginPanels);
        }
    }
    else if (type == QStringLiteral("CloudAccountLoginFail"))
    {
        const std::optional<std::string> reason = CoreBridge::shared().getLastErrorMsg();
        showLoginingView(kLoginPanels);
        if (m_currentSelectView)
            m_currentSelectView->showError(
                cloudLoginFailureText(QString::fromStdString(reason.value_or(std::string()))));
    }
}

void registerLoginControllers()
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRCloudController"),
                                                        [] { return std::make_unique<ZRCloudController>(); });
}
