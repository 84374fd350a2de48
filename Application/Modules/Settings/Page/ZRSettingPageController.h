#pragma once
// A settings page built from its description: cells stacked in a normal and
// (on the SIP page) a foldable advanced group, every edit staged through the
// page's presenter, dependent cells enabled from their controlling cell, and
// a Save button while the staged edits differ from the stored values.
//
// A page refuses to save while a field holds text the account cannot carry
// (a user name with characters that would break a SIP header, a port out of
// range): the field shows its alert border and the page says why.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ZRSettingCells.h"
#include "UiText.h"
#include "ZRSettingsModulePresenter.h"
#include "ZRTextField.h"
#include "ZRWaveView.h"
#include "ui/view_controller.h"

// What a page checks in its text fields.
struct ZRSettingFieldRule
{
    int maxLength = 0;                           // 0: none
    bool refuseHeaderBreakers = false;           // SIP user and register names
    std::optional<std::pair<int, int>> range;    // digits only, within the range
};

// Which cells a controlling cell enables: a check box while checked, or a
// choice while its selected index is the one given.
struct ZRSettingDependency
{
    QString controller;
    QStringList dependents;
    int enablingIndex = -1; // -1: a check box
};

struct ZRSettingPageDescription
{
    QString fileName;
    QString title;
    int normalCount = -1; // elements in the normal group; -1: all
    std::map<QString, ZRSettingFieldRule> rules;
    std::vector<ZRSettingDependency> dependencies;
    // The account whose state line follows "AccountStateChangeNotify": 2 SIP, 1 H.323, 0 none.
    int accountProtocol = 0;
    QString saveTitle = QStringLiteral(UI_TEXT_KEY("Save changes"));
};

class ZRSettingPageController : public ui::ViewController,
                                public SettingsViewInterface,
                                public ZRSettingCellTarget,
                                public ZRTextFieldDelegate
{
public:
    explicit ZRSettingPageController(ZRSettingPageDescription description,
                                     std::shared_ptr<SettingControllerEventAgent> eventHandler = nullptr);
    ~ZRSettingPageController() override;

    // SettingsViewInterface
    void initializeSettingItemCells(const std::vector<ZRSettingElementPtr>& elements) override;
    void showActionBtn(bool show) override;
    void updateSettingItemWithDiviceAddOrRemove(bool added) override;

    // ZRSettingCellTarget
    void settingsChangedAction(QWidget* sender) override;

    // ZRTextFieldDelegate
    std::optional<bool> textFieldShouldChangeCharactersInRange(QLineEdit* field, ZRTextRange range,
                                                               const QString& replacement) override;
    void textFieldTextDidChange(QLineEdit* field, const QString& text) override;

    ZRSettingCell* cellForKey(const QString& key) const;
    QPushButton* saveBtn() const { return m_saveBtn; }
    QWidget* advancedGroupView() const { return m_advancedGroup; }
    QLabel* errorLabel() const { return m_error; }
    SettingControllerEventAgent& eventHandler() { return *m_eventHandler; }

    // Characters a SIP user part may not carry here: the form's own list and
    // what would break a header (white space, quotes, "@", "<", ",").
    static bool hasInvalidString(const QString& text);
    static bool breaksSipHeader(const QString& text);

    void saveBtnAction();

    // The Device page's speaker and microphone test strips (null elsewhere),
    // and what their play buttons report.
    ZRWaveFormCell* speakerTest() const { return m_speakerTest; }
    ZRWaveFormCell* microphoneTest() const { return m_microphoneTest; }
    void clickControlBar(ZRTalkSessionCycleBtn* button);

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    void addDeviceTests();
    void stopDeviceTests();
    void updateItemsState();
    void stage(const QString& key, const QString& value);
    void updateSaveState();
    void checkPortRanges();
    void dataAccountChangeNotify(const QVariantMap& info);
    // The account's state line: its text, in the error colour for a failure.
    void showAccountState(int state);
    void animateConstraints(bool expanded);

    ZRSettingPageDescription m_description;
    std::shared_ptr<SettingControllerEventAgent> m_eventHandler;
    QPointer<QWidget> m_page;
    QWidget* m_documentView = nullptr;
    QWidget* m_normalGroup = nullptr;
    QWidget* m_advancedGroup = nullptr;
    QPointer<QPushButton> m_saveBtn;
    QLabel* m_error = nullptr;
    std::vector<QPointer<ZRSettingCell>> m_cells;
    QPointer<ZRWaveFormCell> m_speakerTest;
    QPointer<ZRWaveFormCell> m_microphoneTest;
    QSet<QString> m_invalidKeys;
    bool m_changed = false;
    // The last save left values unstored (the core did not take them).
    bool m_saveFailed = false;
    QObject m_observerOwner;
};

// The page controllers the settings list opens, by tag (10000 + row).
QString settingsPageClassWithTag(int tag);
std::unique_ptr<ui::ViewController> makeSettingsPage(const QString& className);
