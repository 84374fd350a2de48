#pragma once
// The dialing block: the optional dial-type chooser, the number field with
// its delete button, the key pad and the call button. It checks every edit
// (at most 32 characters), lights the pad key typed on the keyboard, and
// turns Return and the call button into one delegate call. Pad keys and the
// delete button edit the number field inside the process, through the same
// edit check as typed keys; no key event is synthesised.
#include <QWidget>

#include "ZRDialkeyPad.h"
#include "ZRTextField.h"
#include "ui/delegate.h"

class ZRAccountChooseView;
class ZRButton;
class ZRDialBoard;

class DialBoardDelegate : public ui::Delegate
{
public:
    virtual ~DialBoardDelegate() = default;
    virtual void dialBoardDidInputTextChange(ZRDialBoard* board, const QString& text) = 0;
    // Call button (the button) or Return (null).
    virtual void dialBoardDidClickDailKeyBtn(ZRDialBoard* board, QAbstractButton* sender) = 0;
};

class ZRDialBoard : public QWidget, public DialkeyPadDelegate, public ZRTextFieldDelegate
{
    Q_OBJECT
public:
    static constexpr int kMaxNumberLength = 32;

    // showChooser: decided once, when the board is built.
    explicit ZRDialBoard(bool showChooser, QWidget* parent = nullptr);
    ~ZRDialBoard() override;

    void setDelegate(DialBoardDelegate* delegate) { m_delegate = delegate; }
    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text) { m_inputText = text; }
    // Shows a number kept from before: field, stored text and delete button
    // agree, so the next edit (even one clearing it all) is checked as usual.
    void restoreNumber(const QString& text);
    // Types one pad key's text at the field's cursor, through the edit check.
    void typeKey(const QString& key);
    // Deletes as Backspace does (the selection, else the character before the cursor).
    void backInput();

    ZRAccountChooseView* accountChooseView() const { return m_chooser; }
    bool chooserShown() const { return m_chooserShown; }
    ZRTextField* inputTextField() const { return m_field; }
    ZRButton* inputBackBtn() const { return m_backBtn; }
    ZRButton* callBtn() const { return m_callBtn; }
    ZRDialkeyPad* dialkeyPad() const { return m_pad; }

    // DialkeyPadDelegate
    void dailKeyPad(ZRDialkeyPad* pad, ZRDialKey* item) override;
    // ZRTextFieldDelegate
    std::optional<bool> textFieldShouldBeginEditing(QLineEdit*) override { return true; }
    std::optional<bool> textFieldShouldChange(QLineEdit* field, const QString& proposed) override;
    void textFieldKeyboardEvent(QLineEdit* field, const QString& text, const QKeyEvent& event) override;

signals:
    // A pad key's tag (0 to 11).
    void dialSignal(int tag);

private:
    void setKeyLit(const QString& characters, bool lit);

    ui::DelegatePtr<DialBoardDelegate> m_delegate;
    QString m_inputText;
    bool m_chooserShown;
    ZRAccountChooseView* m_chooser;
    ZRTextField* m_field;
    ZRButton* m_backBtn;
    ZRButton* m_callBtn;
    ZRDialkeyPad* m_pad;
};
