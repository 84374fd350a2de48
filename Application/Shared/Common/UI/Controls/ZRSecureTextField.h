#pragma once
// The password variant of the input field: typed characters show as bullets,
// with the same border looks, delegate and input formatter. It has no
// floating label, no key hook and no key-up callback, and no application-wide
// key hook ever sees what is typed into it.
#include "ZRTextField.h"

class ZRSecureTextField : public QLineEdit, public ZRFormattedField
{
    Q_OBJECT
public:
    explicit ZRSecureTextField(QWidget* parent = nullptr);

    void setDelegate(ZRTextFieldDelegate* delegate) { m_delegate = delegate; }
    void setStringValue(const QString& text);

    bool focus() const { return m_focus; }
    void setFocusFlag(bool on);
    bool alterBorder() const { return m_alterBorder; }
    // Stored only: the error border shows at the next redraw.
    void setAlterBorder(bool on) { m_alterBorder = on; }
    void showAlterBorder(bool on) { setAlterBorder(on); }
    bool drawBorder() const { return m_drawBorder; }
    void setDrawBorder(bool on) { m_drawBorder = on; }
    void setBorderWidth(qreal width) { m_borderWidth = width; }
    void setBorderColor(const QColor& colour);
    void setHighlightBorderColor(const QColor& colour) { m_highlightBorderColor = colour; }
    void setFocusBorderColor(const QColor& colour) { m_focusBorderColor = colour; }
    QColor currentBorderColor() const;

    QLineEdit* lineEdit() override { return this; }
    bool beginEditingAllowed() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void endEditing();

    bool m_focus = false;
    bool m_alterBorder = false;
    bool m_drawBorder = true;
    bool m_editing = false;
    qreal m_borderWidth = 1.0;
    QColor m_borderColor;
    QColor m_highlightBorderColor;
    QColor m_focusBorderColor;
};
