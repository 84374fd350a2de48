#include "ZRSettingPageController.h"

#include "ColorCatalog.h"

#include "AppTheme.h"

#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRTitleBarLogoView.h"
#include "CoreBridge.h"
#include "ZRAboutController.h"
#include "ZRCheckBox.h"
#include "ZRDiagnosesController.h"
#include "ZRLoginManager.h"
#include "ZRScrollView.h"
#include "ZRSecureTextField.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

namespace
{
class WhitePage : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(ColorCatalog::defaultBorderColor());
        p.drawLine(0, 0, 0, height());
        p.drawLine(width() - 1, 0, width() - 1, height());
    }
};

// A port-range field's key: "UDP_Port_Scope" + "Low" → "UDPPortLow".
QString portEndKey(const QString& fieldKey)
{
    for (const char* proto : {"UDP", "TCP"})
        for (const char* end : {"Low", "High"})
            if (fieldKey == QLatin1String(proto) + QStringLiteral("_Port_Scope") + QLatin1String(end))
                return QLatin1String(proto) + QStringLiteral("Port") + QLatin1String(end);
    return QString();
}
} // namespace

bool ZRSettingPageController::hasInvalidString(const QString& text)
{
    static const QRegularExpression invalid(QStringLiteral("[!&:;<>\\[\\]?%]"),
                                            QRegularExpression::CaseInsensitiveOption);
    return text.contains(invalid);
}

bool ZRSettingPageController::breaksSipHeader(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('@') ||
            c == QLatin1Char(',') || c == QLatin1Char('\\') || c == QLatin1Char('/'))
            return true;
    return hasInvalidString(text);
}

ZRSettingPageController::ZRSettingPageController(ZRSettingPageDescription description,
                                                 std::shared_ptr<SettingControllerEventAgent> eventHandler)
    : m_description(std::move(description)),
      m_eventHandler(eventHandler ? std::move(eventHandler) : makeSettingsEventAgent())
{
    m_eventHandler->setUserInterface(this);
}

ZRSettingPageController::~ZRSettingPageController()
{
    // A test running when the page goes stops with it: no ring or recording outlives it.
    stopDeviceTests();
    // A focused field tells its delegate that editing ended when the view
    // goes away after this controller: it must not reach a page being destroyed.
    if (m_page)
    {
        for (ZRTextField* field : m_page->findChildren<ZRTextField*>())
            field->setDelegate(nullptr);
        for (ZRSecureTextField* field : m_page->findChildren<ZRSecureTextField*>())
            field->setDelegate(nullptr);
    }
    m_eventHandler->removeObserver();
    m_eventHandler->setUserInterface(nullptr);
    ui::NotificationCenter::defaultCenter().removeObservers(&m_observerOwner);
}

QWidget* ZRSettingPageController::loadView()
{
    auto* page = new WhitePage;
    m_page = page;
    page->setObjectName(m_description.fileName + QStringLiteral("Page"));
    uiText::setAccessibleName(page, m_description.title);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(1, 24, 1, 16);
    layout->setSpacing(0);
    auto* title = new QLabel(page);
    uiText::setText(title, m_description.title);
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(20, 0, 0, 6);
    AppTheme::setStyles(title, {QStringLiteral("pageTitle")});
    layout->addWidget(title);

    // A long page scrolls with the list pages' overlay scroller.
    auto* scroll = new ZRScrollView(page);
    scroll->setObjectName(QStringLiteral("settingsScrollView"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_documentView = new QWidget;
    m_documentView->setObjectName(QStringLiteral("documentView"));
    scroll->viewport()->setAutoFillBackground(false);
    m_documentView->setAutoFillBackground(true);
    QPalette white = m_documentView->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_documentView->setPalette(white);
    auto* doc = new QVBoxLayout(m_documentView);
    doc->setContentsMargins(0, 6, 0, 0);
    doc->setSpacing(10);
    m_normalGroup = new QWidget(m_documentView);
    m_normalGroup->setObjectName(QStringLiteral("nomalSettingGroupView"));
    auto* normal = new QVBoxLayout(m_normalGroup);
    normal->setContentsMargins(0, 0, 0, 0);
    normal->setSpacing(0);
    m_advancedGroup = new QWidget(m_documentView);
    m_advancedGroup->setObjectName(QStringLiteral("advancedGroupView"));
    auto* advanced = new QVBoxLayout(m_advancedGroup);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->setSpacing(0);
    m_advancedGroup->setVisible(false);
    doc->addWidget(m_normalGroup);
    doc->addWidget(m_advancedGroup);
    doc->addStretch(1);
    scroll->setWidget(m_documentView);
    layout->addWidget(scroll, 1);

    m_error = new QLabel(page);
    m_error->setObjectName(QStringLiteral("settingsError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(20, 6, 16, 6);
    AppTheme::setStyles(m_error, {QStringLiteral("errorText")});
    m_error->hide();
    layout->addWidget(m_error);

    m_eventHandler->createViewsForFile(m_description.fileName);

    // A new language: titles again, values and staged edits untouched.
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kDidChangeLanguageNotification), &m_observerOwner,
        [this, title](const ui::Notification&) {
            title->setText(_getLocalizeSting(m_description.title));
            for (const auto& cell : m_cells)
                if (cell)
                    cell->retitle();
            if (m_saveBtn)
                m_saveBtn->setText(_getLocalizeSting(m_description.saveTitle));
            // The Regular page has the title bar show the stored site name again.
            if (m_description.fileName == QStringLiteral("Regular"))
                ZRTitleBarLogoView::checkSiteName();
        });
    if (m_description.accountProtocol != 0)
        ui::NotificationCenter::defaultCenter().addObserver(
            QLatin1String(notify::kAccountStateChangeNotify), &m_observerOwner,
            [this](const ui::Notification& note) { dataAccountChangeNotify(note.userInfo); });
    return page;
}

void ZRSettingPageController::viewDidAppear()
{
    if (m_description.fileName == QStringLiteral("Device"))
        m_eventHandler->addObserver();
}

void ZRSettingPageController::viewDidDisappear()
{
    if (m_description.fileName == QStringLiteral("Device"))
        m_eventHandler->removeObserver();
}

void ZRSettingPageController::initializeSettingItemCells(const std::vector<ZRSettingElementPtr>& elements)
{
    int index = 0;
    for (const ZRSettingElementPtr& element : elements)
    {
        ZRSettingCell* cell = ZRSettingItemCellProvider::cellForElement(element, this, this);
        if (!cell)
            continue;
        const bool normal = m_description.normalCount < 0 || index < m_description.normalCount;
        QWidget* group = normal ? m_normalGroup : m_advancedGroup;
        cell->setParent(group);
        group->layout()->addWidget(cell);
        m_cells.emplace_back(cell);
        ++index;
    }
    if (m_description.fileName == QStringLiteral("Device"))
        addDeviceTests();
    updateItemsState();
    // The account's state line: a failed registration reads as an error.
    if (m_description.accountProtocol == notify::kProtocolSip)
        showAccountState(ZRLoginManager::currentSipAccountState());
    else if (m_description.accountProtocol == notify::kProtocolH323)
        showAccountState(ZRLoginManager::currentH323AccountState());
}

void ZRSettingPageController::addDeviceTests()
{
    const struct
    {
        const char* key;
        const char* title;
        const char* name;
        QPointer<ZRWaveFormCell>* strip;
    } strips[] = {
        {"Speaker", "Click to play music", "speakerTest", &m_speakerTest},
        {"Microphone", "Check Microphone", "microphoneTest", &m_microphoneTest},
    };
    for (const auto& s : strips)
    {
        ZRSettingCell* row = cellForKey(QString::fromLatin1(s.key));
        auto* column = row && row->parentWidget() ? qobject_cast<QBoxLayout*>(row->parentWidget()->layout()) : nullptr;
        if (!column || *s.strip)
            continue;
        auto* strip = new ZRWaveFormCell(row->parentWidget());
        strip->setObjectName(QString::fromLatin1(s.name));
        strip->titleLabel()->setText(_getLocalizeSting(QString::fromLatin1(s.title)));
        strip->playBtn()->setAccessibleName(strip->titleLabel()->text());
        strip->playBtn()->clickControlBar = [this](ZRTalkSessionCycleBtn* button) { clickControlBar(button); };
        column->insertWidget(column->indexOf(row) + 1, strip);
        *s.strip = strip;
    }
}

void ZRSettingPageController::clickControlBar(ZRTalkSessionCycleBtn* button)
{
    const bool speaker = m_speakerTest && button == m_speakerTest->playBtn();
    ZRWaveFormCell* strip = speaker ? m_speakerTest.data() : m_microphoneTest.data();
    if (!strip || button != strip->playBtn())
        return;
    ZRSettingCell* row = cellForKey(QString::fromLatin1(speaker ? "Speaker" : "Microphone"));
    CoreBridge& bridge = CoreBridge::shared();
    if (button->isSelect())
    {
        // A test uses the device in use; its row waits until the test ends.
        strip->titleLabel()->hide();
        if (row)
            row->setEnabled(false);
        if (speaker)
            bridge.playRing(strip);
        else
            bridge.startAudioInputRecord();
        QPointer<ZRTalkSessionCycleBtn> guard(button);
        strip->waveView()->disaplayWaveFormForTimer(
            15.0,
            [speaker](float* level) {
                CoreBridge& core = CoreBridge::shared();
                *level = static_cast<float>(speaker ? core.getAudioOutputDeviceVol() : core.getAudioInputDeviceVol());
            },
            [guard] {
                if (guard)
                    guard->setIsSelect(false); // runs the stop steps
            });
        return;
    }
    if (speaker)
        bridge.cancelRing(strip);
    else
        bridge.stopAudioInputRecord();
    strip->titleLabel()->show();
    if (row)
        row->setEnabled(true);
    strip->waveView()->removeFinishBlock();
}

void ZRSettingPageController::stopDeviceTests()
{
    for (ZRWaveFormCell* strip : {m_speakerTest.data(), m_microphoneTest.data()})
        if (strip && strip->playBtn()->isSelect())
            strip->playBtn()->setIsSelect(false);
}

ZRSettingCell* ZRSettingPageController::cellForKey(const QString& key) const
{
    for (const auto& cell : m_cells)
        if (cell && cell->nameKey() == key)
            return cell;
    return nullptr;
}

void ZRSettingPageController::updateItemsState()
{
    for (const ZRSettingDependency& rule : m_description.dependencies)
    {
        bool enabled = false;
        if (ZRSettingCell* controller = cellForKey(rule.controller))
        {
            if (auto* box = qobject_cast<ZRCheckBoxCell*>(controller))
                enabled = rule.enablingIndex < 0 && box->checkBox()->checked();
            else if (auto* combo = qobject_cast<ZRComboBoxCell*>(controller))
                enabled = combo->comboBox()->currentIndex() == rule.enablingIndex;
        }
        for (const QString& key : rule.dependents)
            if (ZRSettingCell* cell = cellForKey(key))
                cell->setEnabled(enabled);
    }
}

void ZRSettingPageController::settingsChangedAction(QWidget* sender)
{
    if (auto* item = qobject_cast<ZRItemButtonCell*>(sender))
    {
        item->setExpand(!item->expand());
        animateConstraints(item->expand());
        return;
    }
    QWidget* cell = sender ? sender->parentWidget() : nullptr;
    if (auto* box = qobject_cast<ZRCheckBoxCell*>(cell))
    {
        box->checkBox()->setChecked(!box->checkBox()->checked());
        stage(box->nameKey(), box->checkBox()->checked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    else if (auto* combo = qobject_cast<ZRComboBoxCell*>(cell))
    {
        stage(combo->nameKey(), combo->selectedValue());
    }
    updateItemsState();
}

void ZRSettingPageController::animateConstraints(bool expanded)
{
    m_advancedGroup->setVisible(expanded);
}

std::optional<bool> ZRSettingPageController::textFieldShouldChangeCharactersInRange(QLineEdit* field, ZRTextRange,
                                                                                     const QString& replacement)
{
    if (replacement.isEmpty())
        return true;
    const QString key = field->property("nameKey").toString();
    const auto rule = m_description.rules.find(key);
    if (rule == m_description.rules.end() || rule->second.maxLength <= 0)
        return true;
    const bool full = field->text().size() >= rule->second.maxLength;
    if (auto* cell = qobject_cast<ZRTextFieldCell*>(cellForKey(key)))
        cell->showAlterBorder(full);
    return !full;
}

void ZRSettingPageController::textFieldTextDidChange(QLineEdit* field, const QString& typed)
{
    QString key = field->property("nameKey").toString();
    QString text = typed;
    bool invalid = false;
    const QString portEnd = portEndKey(key);
    std::optional<std::pair<int, int>> range;
    if (!portEnd.isEmpty())
        range = std::pair{1, 65535};
    else if (const auto rule = m_description.rules.find(key); rule != m_description.rules.end())
    {
        range = rule->second.range;
        if (rule->second.refuseHeaderBreakers)
            invalid = breaksSipHeader(text);
        if (rule->second.maxLength > 0 && text.size() > rule->second.maxLength)
            invalid = true; // pasted past the limit
    }
    if (range)
    {
        QString digits;
        for (const QChar c : text)
            if (c.isDigit() && c.unicode() < 128)
                digits += c;
        if (digits != text)
        {
            const QSignalBlocker block(field);
            field->setText(digits);
        }
        text = digits;
        const std::optional<long long> n = settingsWholeNumber(text);
        invalid = !n || *n < range->first || *n > range->second;
    }
    if (!portEnd.isEmpty())
    {
        key = portEnd;
        if (invalid)
            m_invalidKeys.insert(key);
        else
            m_invalidKeys.remove(key);
        stage(key, text);
        checkPortRanges();
        return;
    }
    else if (auto* cell = qobject_cast<ZRTextFieldCell*>(cellForKey(key)))
    {
        cell->showAlterBorder(invalid);
    }
    if (invalid)
        m_invalidKeys.insert(key);
    else
        m_invalidKeys.remove(key);
    stage(key, text);
}

void ZRSettingPageController::checkPortRanges()
{
    // A range holds when its minimum lies below its maximum; an empty end counts as 0.
    for (const char* proto : {"UDP", "TCP"})
    {
        const QString name = QLatin1String(proto);
        auto* scope = qobject_cast<ZRScopeValueCell*>(cellForKey(name + QStringLiteral("_Port_Scope")));
        if (!scope)
            continue;
        const bool lowBad = m_invalidKeys.contains(name + QStringLiteral("PortLow"));
        const bool highBad = m_invalidKeys.contains(name + QStringLiteral("PortHigh"));
        const bool ordered = settingsIntegerValue(scope->lowField()->text()) < settingsIntegerValue(scope->highField()->text());
        scope->showAlterBorder(scope->lowField(), lowBad || !ordered);
        scope->showAlterBorder(scope->highField(), highBad || !ordered);
        if (ordered)
            m_invalidKeys.remove(name + QStringLiteral("_Port_Scope"));
        else
            m_invalidKeys.insert(name + QStringLiteral("_Port_Scope"));
    }
    updateSaveState();
}

void ZRSettingPageController::stage(const QString& key, const QString& value)
{
    m_eventHandler->storeSettingData(value, key);
    updateSaveState();
}

void ZRSettingPageController::showActionBtn(bool show)
{
    m_changed = show;
    if (!show)
        m_saveFailed = false; // nothing is left to save
    updateSaveState();
}

void ZRSettingPageController::updateSaveState()
{
    if (!m_page)
        return;
    if (m_changed && !m_saveBtn)
    {
        m_saveBtn = new QPushButton(m_page);
        uiText::setText(m_saveBtn, m_description.saveTitle);
        m_saveBtn->setObjectName(QStringLiteral("SettingActionButton"));
        uiText::setAccessibleName(m_saveBtn, m_description.saveTitle);
        m_saveBtn->setFixedSize(230, 30);
        AppTheme::setStyles(m_saveBtn, {QStringLiteral("actionButton")});
        static_cast<QVBoxLayout*>(m_page->layout())->addWidget(m_saveBtn, 0, Qt::AlignHCenter);
        QObject::connect(m_saveBtn, &QPushButton::clicked, m_saveBtn, [this] { saveBtnAction(); });
    }
    else if (!m_changed && m_saveBtn)
    {
        // Saving ends from the button's own click: it goes once that click is over.
        QPushButton* done = m_saveBtn;
        m_saveBtn = nullptr;
        // The focus on the button stays on the page, on the control before
        // it: hidden with the focus, the button would hand it on to the
        // window's next control (the side bar's first).
        if (done->hasFocus())
            for (QWidget* w = done->previousInFocusChain(); w && w != done; w = w->previousInFocusChain())
                if (m_page->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
                    (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                {
                    w->setFocus(Qt::OtherFocusReason);
                    break;
                }
        done->hide();
        done->deleteLater();
    }
    if (m_invalidKeys.isEmpty())
    {
        if (m_saveFailed)
        {
            m_error->setText(_getLocalizeSting(
                QStringLiteral("The settings could not be saved. Your changes are kept; try again.")));
            m_error->show();
        }
        else
        {
            m_error->hide();
        }
    }
    else
    {
        const bool ranges = m_invalidKeys.contains(QStringLiteral("UDP_Port_Scope")) ||
                            m_invalidKeys.contains(QStringLiteral("TCP_Port_Scope"));
        m_error->setText(ranges ? _getLocalizeSting(QStringLiteral("MaxPort>MinPort?"))
                                : _getLocalizeSting(QStringLiteral("Some values are not valid; correct the fields marked in red.")));
        m_error->show();
    }
    if (m_saveBtn)
        m_saveBtn->setEnabled(m_invalidKeys.isEmpty());
}

void ZRSettingPageController::saveBtnAction()
{
    checkPortRanges();
    if (!m_invalidKeys.isEmpty())
        return;
    const ZRSettingsSaveResult result = m_eventHandler->saveSettings();
    // What was not stored stays staged and in its field: the button stays
    // for another try, and the page says the save did not take.
    m_saveFailed = !result.unsaved.isEmpty();
    if (!result.refused.isEmpty())
    {
        m_invalidKeys.unite(QSet<QString>(result.refused.begin(), result.refused.end()));
        updateSaveState();
        return;
    }
    if (m_saveFailed)
    {
        updateSaveState();
        return;
    }
    showActionBtn(false);
}

void ZRSettingPageController::updateSettingItemWithDiviceAddOrRemove(bool)
{
    // The device lists are read again; what is shown and what is staged stay together.
    std::map<QString, QString> chosen;
    for (const auto& cell : m_cells)
        if (auto* combo = qobject_cast<ZRComboBoxCell*>(cell.data()))
            chosen[combo->nameKey()] = combo->selectedValue();
    auto fresh = std::make_shared<ZRSettingsDataSource>();
    fresh->loadSettingsFromFile(m_description.fileName);
    for (const ZRSettingElementPtr& element : fresh->storage())
    {
        auto* combo = qobject_cast<ZRComboBoxCell*>(cellForKey(element->key()));
        if (!combo)
            continue;
        combo->element()->setMultipleTitles(element->multipleTitles().value_or(QStringList()));
        combo->element()->setMultipleValues(element->multipleValues().value_or(QStringList()));
        // The user's choice stays while its device is present; else the sentinel,
        // or the row's only choice when it has no sentinel (nothing to play on).
        const QStringList values = element->multipleValues().value_or(QStringList());
        const QString fallback = values.isEmpty() || values.contains(kUseSystemDefaultDevice)
                                     ? kUseSystemDefaultDevice
                                     : values.first();
        const QString keep = values.contains(chosen[element->key()]) ? chosen[element->key()] : fallback;
        combo->element()->setValue(keep);
        combo->reloadChoices();
        stage(element->key(), combo->selectedValue());
    }
}

void ZRSettingPageController::dataAccountChangeNotify(const QVariantMap& info)
{
    const notify::AccountStateChangeNotifyInfo change = notify::AccountStateChangeNotifyInfo::from(info);
    if (change.AccountProtocol != m_description.accountProtocol || change.AccountID != 0)
        return;
    const int state = change.AccountState;
    showAccountState(state >= 1 && state <= 3 ? state : 0);
}

void ZRSettingPageController::showAccountState(int state)
{
    const QString key = m_description.accountProtocol == notify::kProtocolSip
                            ? QStringLiteral("SIP_Reg_Status")
                            : QStringLiteral("H323_Reg_Status");
    const QString text = m_description.accountProtocol == notify::kProtocolSip
                             ? ZRLoginManager::sipAccountStateText(state)
                             : ZRLoginManager::h323AccountStateText(state);
    if (auto* cell = qobject_cast<ZRTitleValueCell*>(cellForKey(key)))
        cell->showValue(text, ZRLoginManager::isAccountStateError(state) ? ZRTitleValueCell::Tone::Error
                              : state == 2                               ? ZRTitleValueCell::Tone::Ok
                                                                         : ZRTitleValueCell::Tone::Plain);
}

// ---------------------------------------------------------------- pages

namespace
{
ZRSettingPageDescription sipPage()
{
    ZRSettingPageDescription d;
    d.fileName = QStringLiteral("SIP");
    d.title = QStringLiteral(UI_TEXT_KEY("SIP"));
    d.normalCount = 11;
    d.accountProtocol = notify::kProtocolSip;
    d.rules[QStringLiteral("SIP_User_Name")] = {99, true, std::nullopt};
    d.rules[QStringLiteral("SIP_Reg_Name")] = {99, true, std::nullopt};
    d.rules[QStringLiteral("SIP_Password")] = {99, false, std::nullopt};
    d.rules[QStringLiteral("SIP_Server")] = {255, false, std::nullopt};
    for (const char* key : {"SIP_Port", "Outbound_Port", "STUN_Port"})
        d.rules[QString::fromLatin1(key)] = {0, false, std::pair{1, 65535}};
    d.rules[QStringLiteral("DTMF_Payload")] = {0, false, std::pair{96, 127}};
    d.dependencies = {
        {QStringLiteral("Outbound_Activation"), {QStringLiteral("Outbound_Server"), QStringLiteral("Outbound_Port")}},
        {QStringLiteral("STUN"), {QStringLiteral("STUN_Server"), QStringLiteral("STUN_Port")}},
        {QStringLiteral("DTMF_Type"), {QStringLiteral("DTMF_Info_Type")}, 2},
    };
    return d;
}

ZRSettingPageDescription simplePage(const QString& file, const QString& title)
{
    ZRSettingPageDescription d;
    d.fileName = file;
    d.title = title;
    return d;
}
} // namespace

QString settingsPageClassWithTag(int tag)
{
    switch (tag)
    {
    case 10000: return QStringLiteral("ZRBasicSettingController");
    case 10001: return QStringLiteral("ZRCallFeaturesController");
    case 10002: return QStringLiteral("ZRCloudController");
    case 10003: return QStringLiteral("ZRH323Controller");
    case 10004: return QStringLiteral("ZRSipController");
    case 10005: return QStringLiteral("ZRSipCallController");
    case 10006: return QStringLiteral("ZRDeviceController");
    case 10007: return QStringLiteral("ZRNetworkCotroller");
    case 10008: return QStringLiteral("ZRDiagnosesController");
    // The tenth row (the last one) is the About page, whose own tag is 10010.
    case 10009:
    case 10010: return QStringLiteral("ZRAboutController");
    default: return QString();
    }
}

std::unique_ptr<ui::ViewController> makeSettingsPage(const QString& className)
{
    if (className == QStringLiteral("ZRSipController"))
        return std::make_unique<ZRSettingPageController>(sipPage());
    if (className == QStringLiteral("ZRDiagnosesController"))
        return std::make_unique<ZRDiagnosesController>();
    if (className == QStringLiteral("ZRAboutController"))
        return std::make_unique<ZRAboutController>();
    if (className == QStringLiteral("ZRBasicSettingController"))
        return std::make_unique<ZRSettingPageController>(
            simplePage(QStringLiteral("Regular"), QStringLiteral(UI_TEXT_KEY("Regular"))));
    if (className == QStringLiteral("ZRSipCallController"))
    {
        ZRSettingPageDescription d =
            simplePage(QStringLiteral("SIPCall"), QStringLiteral(UI_TEXT_KEY("SIP Call")));
        d.rules[QStringLiteral("SIPCall_DTMF_Payload_Type")] = {0, false, std::pair{96, 127}};
        d.dependencies = {{QStringLiteral("SIPCall_DTMF_Type"), {QStringLiteral("SIPCall_DTMF_Info_Type")}, 2}};
        return std::make_unique<ZRSettingPageController>(d);
    }
    if (className == QStringLiteral("ZRH323Controller"))
    {
        ZRSettingPageDescription d = simplePage(QStringLiteral("H323"), QStringLiteral(UI_TEXT_KEY("H.323")));
        d.accountProtocol = notify::kProtocolH323;
        d.rules[QStringLiteral("H323_Name")] = {99, false, std::nullopt};
        d.rules[QStringLiteral("H323_Extension")] = {99, true, std::nullopt};
        d.dependencies = {{QStringLiteral("GK_Switch"), {QStringLiteral("GK_User_Name"), QStringLiteral("GK_Password")}}};
        return std::make_unique<ZRSettingPageController>(d);
    }
    if (className == QStringLiteral("ZRCallFeaturesController"))
        return std::make_unique<ZRSettingPageController>(
            simplePage(QStringLiteral("CallFeatures"), QStringLiteral(UI_TEXT_KEY("Call Features"))));
    if (className == QStringLiteral("ZRDeviceController"))
    {
        ZRSettingPageDescription d =
            simplePage(QStringLiteral("Device"), QStringLiteral(UI_TEXT_KEY("Device")));
        d.saveTitle = QStringLiteral(UI_TEXT_KEY("Save"));
        return std::make_unique<ZRSettingPageController>(d);
    }
    if (className == QStringLiteral("ZRNetworkCotroller"))
    {
        ZRSettingPageDescription d =
            simplePage(QStringLiteral("Network"), QStringLiteral(UI_TEXT_KEY("Network")));
        d.dependencies = {{QStringLiteral("Static_NAT"), {QStringLiteral("NAT_IP_Address")}}};
        return std::make_unique<ZRSettingPageController>(d);
    }
    return nullptr;
}
