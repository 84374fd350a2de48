#pragma once
// The standard single-line input field: a self-drawn border with a normal, a
// focused and an error look, a disabled look, a delegate asked about every
// edit (through the input formatter) and told of editing, an application-wide
// key hook and a key-up callback. ZRTextFieldView is a bordered box holding one.
#include "ZRFloatability.h"
#include "ui/delegate.h"

#include <QColor>
#include <QKeyEvent>
#include <QValidator>

#include <functional>
#include <optional>

class QLineEdit;

// A character range: location and length.
struct ZRTextRange
{
    quint64 location = 0;
    quint64 length = 0;
    bool operator==(const ZRTextRange&) const = default;
};

// Every operation is optional: the defaults answer "not implemented"
// (std::nullopt) or do nothing, and the field then decides as the platform would.
class ZRTextFieldDelegate : public ui::Delegate
{
public:
    virtual ~ZRTextFieldDelegate() = default;
    virtual std::optional<bool> textFieldShouldBeginEditing(QLineEdit*) { return std::nullopt; }
    virtual void textFieldDidBeginEditing(QLineEdit*) {}
    virtual std::optional<bool> textFieldShouldEndEditing(QLineEdit*) { return std::nullopt; }
    virtual void textFieldDidEndEditing(QLineEdit*) {}
    virtual std::optional<bool> textFieldShouldChange(QLineEdit*, const QString& /*proposed*/) { return std::nullopt; }
    virtual std::optional<bool> textFieldShouldChangeCharactersInRange(QLineEdit*, ZRTextRange, const QString&)
    {
        return std::nullopt;
    }
    virtual std::optional<bool> textFieldShouldReturn(QLineEdit*) { return std::nullopt; }
    virtual std::optional<bool> textFieldShouldClear(QLineEdit*) { return std::nullopt; }
    virtual void textFieldTextDidChange(QLineEdit*, const QString& /*text*/) {}
    // Every key press and release of the application while the field is shown,
    // except keys typed into password fields.
    virtual void textFieldKeyboardEvent(QLineEdit*, const QString& /*text*/, const QKeyEvent&) {}
};

// The replacement text of an edit, derived from the proposed whole text and
// selection, the text before the edit and the selection before it.
QString formatterReplacementText(const QString& proposed, ZRTextRange proposedSelection, const QString& current,
                                 ZRTextRange previousSelection);

// What a field keeps for its formatter: its delegate and the text and
// selection before the edit now proposed.
class ZRFormattedField
{
public:
    virtual ~ZRFormattedField() = default;
    ZRTextFieldDelegate* delegate() const { return m_delegate.get(); }
    virtual QLineEdit* lineEdit() = 0;
    // The edit is about to change the text for the first time in this editing session.
    virtual bool beginEditingAllowed() = 0;

protected:
    friend class ZRInnerTextFieldFormatter;
    ui::DelegatePtr<ZRTextFieldDelegate> m_delegate;
    QString m_previousText;
    ZRTextRange m_previousSelection;
    bool m_settingText = false;
    void remember();
};

// Turns every proposed edit into questions to the field's delegate; never
// rewrites the proposed text.
class ZRInnerTextFieldFormatter : public QValidator
{
public:
    ZRInnerTextFieldFormatter(ZRFormattedField& field, QObject* parent);
    State validate(QString& input, int& pos) const override;
    // The edit check itself (true: accept).
    bool isPartialStringValid(const QString& proposed, ZRTextRange proposedSelection) const;

private:
    ZRFormattedField& m_field;
};

class ZRTextField : public ZRFloatabilityTextField, public ZRFormattedField
{
    Q_OBJECT
public:
    explicit ZRTextField(QWidget* parent = nullptr);
    ~ZRTextField() override;

    void setDelegate(ZRTextFieldDelegate* delegate) { m_delegate = delegate; }
    // Sets the text without asking the delegate.
    void setStringValue(const QString& text);

    bool focus() const { return m_focus; }
    // The focus look (named apart from the platform's keyboard-focus call).
    void setFocusFlag(bool on);
    bool alterBorder() const { return m_alterBorder; }
    void setAlterBorder(bool on);
    void showAlterBorder(bool on) { setAlterBorder(on); }
    bool drawBorder() const { return m_drawBorder; }
    void setDrawBorder(bool on) { m_drawBorder = on; }
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width) { m_borderWidth = width; }
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& colour);
    void setHighlightBorderColor(const QColor& colour) { m_highlightBorderColor = colour; }
    void setFocusBorderColor(const QColor& colour) { m_focusBorderColor = colour; }
    // The colour the border is drawn in now (invalid when none is drawn).
    QColor currentBorderColor() const;
    void handlekKeyboardEvent(std::function<void(const QKeyEvent&)> action) { m_keyBoardAction = std::move(action); }

    QLineEdit* lineEdit() override { return this; }
    bool beginEditingAllowed() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

    void textWasEdited() override;

private:
    void endEditing();

    std::function<void(const QKeyEvent&)> m_keyBoardAction;
    QObject* m_eventHandler = nullptr;   // the key monitor, owned by the field
    bool m_focus = false;
    bool m_drawBorder = true;
    bool m_alterBorder = false;
    bool m_editing = false;
    qreal m_borderWidth = 1.0;
    QColor m_borderColor;
    QColor m_highlightBorderColor;
    QColor m_focusBorderColor;
};

class ZRTextFieldView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRTextFieldView(QWidget* parent = nullptr);
    ZRTextField* textField() const { return m_textField; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool on) { m_highlighted = on; }
    QColor frameColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ZRTextField* m_textField;
    bool m_enabled = false;
    bool m_highlighted = false;
};
