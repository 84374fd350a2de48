#include "ZRSecureTextField.h"

#include "ZRControlsSupport.h"

#include <QPainter>

using namespace zrcontrols;

ZRSecureTextField::ZRSecureTextField(QWidget* parent)
    : QLineEdit(parent), m_borderColor(defaultBorderColor()), m_highlightBorderColor(platformRedColor()),
      m_focusBorderColor(highLightGreenColor())
{
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    setProperty("zrSecureInput", true);   // key hooks of the application look away
    setValidator(new ZRInnerTextFieldFormatter(*this, this));
    setFrame(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    auto keep = [this]() { remember(); };
    connect(this, &QLineEdit::cursorPositionChanged, this, keep);
    connect(this, &QLineEdit::selectionChanged, this, keep);
    connect(this, &QLineEdit::textChanged, this, keep);
    connect(this, &QLineEdit::textEdited, this, [this]() {
        if (m_delegate)
            m_delegate->textFieldTextDidChange(this, text());
    });
    connect(this, &QLineEdit::returnPressed, this, [this]() { endEditing(); });
}

void ZRSecureTextField::setStringValue(const QString& text)
{
    m_settingText = true;
    setText(text);
    m_settingText = false;
    remember();
}

void ZRSecureTextField::setFocusFlag(bool on)
{
    m_focus = on;
    update();
}

void ZRSecureTextField::setBorderColor(const QColor& colour)
{
    if (colour == m_borderColor)
        return;
    m_borderColor = colour;
    update();
}

QColor ZRSecureTextField::currentBorderColor() const
{
    if (!m_drawBorder)
        return {};
    if (m_alterBorder)
        return m_highlightBorderColor;
    return m_focus ? m_focusBorderColor : m_borderColor;
}

bool ZRSecureTextField::beginEditingAllowed()
{
    if (m_editing)
        return true;
    if (m_delegate && m_delegate->textFieldShouldBeginEditing(this) == false)
        return false;
    m_editing = true;
    if (m_delegate)
        m_delegate->textFieldDidBeginEditing(this);
    setFocusFlag(true);
    return true;
}

void ZRSecureTextField::endEditing()
{
    if (!m_editing)
        return;
    if (m_delegate && m_delegate->textFieldShouldEndEditing(this) == false)
        return;
    m_editing = false;
    if (m_delegate)
        m_delegate->textFieldDidEndEditing(this);
    setFocusFlag(false);
}

void ZRSecureTextField::focusOutEvent(QFocusEvent* event)
{
    m_alterBorder = false;   // no redraw asked for
    endEditing();
    QLineEdit::focusOutEvent(event);
}

void ZRSecureTextField::mousePressEvent(QMouseEvent* event)
{
    if (isEnabled())
        setFocusFlag(true);
    QLineEdit::mousePressEvent(event);
}

void ZRSecureTextField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    const QColor colour = currentBorderColor();
    if (!colour.isValid())
        return;
    QPainter painter(this);
    const qreal w = m_borderWidth;
    const QRectF r = QRectF(rect());
    painter.fillRect(QRectF(r.left(), r.top(), r.width(), w), colour);
    painter.fillRect(QRectF(r.left(), r.bottom() - w + 1, r.width(), w), colour);
    painter.fillRect(QRectF(r.left(), r.top() + w, w, r.height() - 2 * w), colour);
    painter.fillRect(QRectF(r.right() - w + 1, r.top() + w, w, r.height() - 2 * w), colour);
}
