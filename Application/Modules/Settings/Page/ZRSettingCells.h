#pragma once
// One row per element of a page description: check box, choice, text field,
// password field, title and value, port range, and the foldable item that
// opens a page's advanced group. Every cell carries its element's key (the
// "nameKey" property, also on its text fields). Peer and file text is shown
// as plain text. Main thread only.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ZRSettingsFileReader.h"

class ZRCheckBox;
class ZRTextFieldDelegate;

// What a page hears from its cells.
class ZRSettingCellTarget
{
public:
    virtual ~ZRSettingCellTarget() = default;
    virtual void settingsChangedAction(QWidget* sender) = 0;
};

class ZRSettingCell : public QWidget
{
    Q_OBJECT
public:
    ZRSettingCell(const ZRSettingElementPtr& element, QWidget* parent = nullptr);
    QString nameKey() const { return m_key; }
    const ZRSettingElementPtr& element() const { return m_element; }
    static constexpr int kRowHeight = 50;
    // A choice list's row: its title above the box.
    static constexpr int kComboRowHeight = 66;
    // Shows the element's title again in the current language.
    virtual void retitle();

protected:
    QLabel* makeTitle();
    // The untranslated title of the element: the key accessible names are
    // bound to, so that they follow a language switch.
    QString titleKey() const;
    QLabel* m_titleLabel = nullptr;
    ZRSettingElementPtr m_element;
    QString m_key;
};

class ZRCheckBoxCell : public ZRSettingCell
{
    Q_OBJECT
public:
    ZRCheckBoxCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target);
    ZRCheckBox* checkBox() const { return m_box; }
    void retitle() override;

private:
    ZRCheckBox* m_box;
};

// The choice row: titles shown, the element's values behind them.
class ZRComboBoxCell : public ZRSettingCell
{
    Q_OBJECT
public:
    void retitle() override;
    ZRComboBoxCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target);
    QComboBox* comboBox() const { return m_combo; }
    // The value behind the chosen title.
    QString selectedValue() const;
    // Fills the choices again from the element (a device list refresh).
    void reloadChoices();

private:
    QComboBox* m_combo;
};

class ZRTextFieldCell : public ZRSettingCell
{
    Q_OBJECT
public:
    ZRTextFieldCell(const ZRSettingElementPtr& element, ZRTextFieldDelegate* delegate, bool secure);
    QLineEdit* textField() const { return m_field; }
    bool isSecure() const { return m_secure; }
    void showAlterBorder(bool on);

private:
    QLineEdit* m_field;
    bool m_secure;
};

class ZRTitleValueCell : public ZRSettingCell
{
    Q_OBJECT
public:
    explicit ZRTitleValueCell(const ZRSettingElementPtr& element);
    QLabel* titleLabel() const { return m_title; }
    QLabel* valueLabel() const { return m_value; }
    // How a value reads: a good state in green, a failure in the error
    // colour, anything else (switched off, on its way) in the plain grey.
    enum class Tone
    {
        Plain,
        Ok,
        Error
    };
    void showValue(const QString& text, Tone tone);

private:
    QLabel* m_title;
    QLabel* m_value;
};

// A port range: two text fields, low end and high end.
class ZRScopeValueCell : public ZRSettingCell
{
    Q_OBJECT
public:
    ZRScopeValueCell(const ZRSettingElementPtr& element, ZRTextFieldDelegate* delegate);
    QLineEdit* lowField() const { return m_low; }
    QLineEdit* highField() const { return m_high; }
    void showAlterBorder(QLineEdit* field, bool on);

private:
    QLineEdit* m_low;
    QLineEdit* m_high;
};

class ZRItemButtonCell : public ZRSettingCell
{
    Q_OBJECT
public:
    ZRItemButtonCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target);
    bool expand() const { return m_expand; }
    void setExpand(bool on);
    QPushButton* button() const { return m_button; }
    void retitle() override;

private:
    QPushButton* m_button;
    bool m_expand = false;
};

class ZRSettingItemCellProvider
{
public:
    // The cell of the element's type; null for a type that has none.
    static ZRSettingCell* cellForElement(const ZRSettingElementPtr& element, ZRSettingCellTarget* target,
                                         ZRTextFieldDelegate* delegate);
};
