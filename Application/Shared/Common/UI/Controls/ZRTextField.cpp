#include "ZRTextField.h"

#include "ZRControlsSupport.h"
#include "ui/event_monitor.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>

using namespace zrcontrols;

QString formatterReplacementText(const QString& proposed, ZRTextRange proposedSelection, const QString& current,
                                 ZRTextRange previousSelection)
{
    auto from = [&proposed](qint64 start, qint64 length) -> QString {
        if (start < 0 || start >= proposed.size())
            return {};   // never reads before the first character
        return proposed.mid(start, length);
    };
    const qint64 start = qint64(proposedSelection.location);
    if (proposedSelection.length > 0)
        return from(start - 1, qint64(proposedSelection.length));
    if (proposed.size() < current.size())
        return proposedSelection.location == previousSelection.location ? QString() : from(start - 1, 1);
    return from(start - 1, 1);
}

void ZRFormattedField::remember()
{
    if (QLineEdit* edit = lineEdit())
    {
        m_previousText = edit->text();
        m_previousSelection = edit->hasSelectedText()
                                  ? ZRTextRange{quint64(edit->selectionStart()), quint64(edit->selectedText().size())}
                                  : ZRTextRange{quint64(edit->cursorPosition()), 0};
    }
}

ZRInnerTextFieldFormatter::ZRInnerTextFieldFormatter(ZRFormattedField& field, QObject* parent)
    : QValidator(parent), m_field(field)
{
}

QValidator::State ZRInnerTextFieldFormatter::validate(QString& input, int& pos) const
{
    // The platform also validates the unchanged text (when focus leaves, on
    // Return): that is no edit and asks nobody.
    if (m_field.m_settingText || input == m_field.m_previousText)
        return Acceptable;
    return isPartialStringValid(input, ZRTextRange{quint64(qMax(0, pos)), 0}) ? Acceptable : Invalid;
}

bool ZRInnerTextFieldFormatter::isPartialStringValid(const QString& proposed, ZRTextRange proposedSelection) const
{
    QLineEdit* field = m_field.lineEdit();
    if (!field)
        return true;
    if (!m_field.beginEditingAllowed())
        return false;
    ZRTextFieldDelegate* delegate = m_field.delegate();
    if (!delegate)
        return true;
    const QString current = m_field.m_previousText;
    if (delegate->textFieldShouldChange(field, proposed) == false)
        return false;
    const QString replacement =
        formatterReplacementText(proposed, proposedSelection, current, m_field.m_previousSelection);
    if (const auto answer = delegate->textFieldShouldChangeCharactersInRange(field, m_field.m_previousSelection, replacement))
        return *answer;
    if (replacement == QLatin1String("\r"))
    {
        if (delegate->textFieldShouldReturn(field) == false)
            return false;
    }
    else if (m_field.m_previousSelection == ZRTextRange{0, quint64(current.size())})
    {
        if (const auto answer = delegate->textFieldShouldClear(field))
            return *answer;
    }
    return true;
}

ZRTextField::ZRTextField(QWidget* parent)
    : ZRFloatabilityTextField(parent), m_borderColor(defaultBorderColor()), m_highlightBorderColor(platformRedColor()),
      m_focusBorderColor(highLightGreenColor())
{
    setValidator(new ZRInnerTextFieldFormatter(*this, this));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    auto keep = [this]() { remember(); };
    connect(this, &QLineEdit::cursorPositionChanged, this, keep);
    connect(this, &QLineEdit::selectionChanged, this, keep);
    connect(this, &QLineEdit::textChanged, this, keep);
    connect(this, &QLineEdit::returnPressed, this, [this]() { endEditing(); });
    // The application-wide key hook: every key press and release, wherever it
    // is typed, while this field is shown; never keys typed into a password
    // field. No key is consumed.
    m_eventHandler = new ui::EventMonitor(this, {QEvent::KeyPress, QEvent::KeyRelease}, [this](QWidget*, QEvent* event) {
        if (m_delegate)
            m_delegate->textFieldKeyboardEvent(this, text(), *static_cast<QKeyEvent*>(event));
        return false;
    });
}

ZRTextField::~ZRTextField() = default;

void ZRTextField::setStringValue(const QString& text)
{
    m_settingText = true;
    setText(text);
    m_settingText = false;
    remember();
}

void ZRTextField::setFocusFlag(bool on)
{
    m_focus = on;
    update();
}

void ZRTextField::setAlterBorder(bool on)
{
    m_alterBorder = on;
    update();
}

void ZRTextField::setBorderColor(const QColor& colour)
{
    if (colour == m_borderColor)
        return;
    m_borderColor = colour;
    update();
}

QColor ZRTextField::currentBorderColor() const
{
    if (!m_drawBorder)
        return {};
    if (m_alterBorder)
        return m_highlightBorderColor;
    return m_focus ? m_focusBorderColor : m_borderColor;
}

bool ZRTextField::beginEditingAllowed()
{
    if (m_editing)
        return true;
    m_focus = true;
    update();
    if (m_delegate)
        if (const auto answer = m_delegate->textFieldShouldBeginEditing(this); answer == false)
            return false;
    m_editing = true;
    if (m_delegate)
        m_delegate->textFieldDidBeginEditing(this);
    return true;
}

void ZRTextField::textWasEdited()
{
    if (m_delegate)
        m_delegate->textFieldTextDidChange(this, text());
    floatingTextChanged();
}

void ZRTextField::endEditing()
{
    if (!m_editing)
        return;
    if (m_delegate && m_delegate->textFieldShouldEndEditing(this) == false)
        return;
    m_editing = false;
    m_focus = false;
    update();
    if (m_delegate)
        m_delegate->textFieldDidEndEditing(this);
}

void ZRTextField::focusInEvent(QFocusEvent* event)
{
    if (isEnabled())
        setFocusFlag(true);
    QLineEdit::focusInEvent(event);
}

void ZRTextField::focusOutEvent(QFocusEvent* event)
{
    endEditing();
    // The focus the program hands to a screen that covers the field (Answer
    // on an incoming call) is never taken back: only a Tab or a click away.
    const Qt::FocusReason reason = event->reason();
    const bool byUser =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason;
    if (m_editing && byUser)
    {
        // The delegate would not let editing end: the field keeps the keyboard.
        QPointer<ZRTextField> self(this);
        QMetaObject::invokeMethod(
            this,
            [self]() {
                if (self && self->isVisible())
                    self->QWidget::setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
        QLineEdit::focusOutEvent(event);
        return;
    }
    setFocusFlag(false);
    QLineEdit::focusOutEvent(event);
}

void ZRTextField::mousePressEvent(QMouseEvent* event)
{
    if (isEnabled())
        setFocusFlag(true);
    QLineEdit::mousePressEvent(event);
}

void ZRTextField::keyReleaseEvent(QKeyEvent* event)
{
    // The callback, when set, takes every key release; the platform never does.
    if (m_keyBoardAction)
        m_keyBoardAction(*event);
}

void ZRTextField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
    {
        const bool enabled = isEnabled();
        setReadOnly(!enabled);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, enabled ? QColor(Qt::transparent) : palette.color(QPalette::Midlight));
        setPalette(palette);
        if (!enabled)
        {
            m_alterBorder = false;
            m_focus = false;
        }
        update();
    }
    QLineEdit::changeEvent(event);
}

void ZRTextField::paintEvent(QPaintEvent* event)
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

ZRTextFieldView::ZRTextFieldView(QWidget* parent) : QWidget(parent), m_textField(new ZRTextField(this))
{
    m_textField->setFont(thinFontWithSize(14));
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Text, blackTextColorZR());
    m_textField->setPalette(palette);
}

QColor ZRTextFieldView::frameColor() const
{
    return m_enabled && m_highlighted ? highLightGreenColor() : QColor(Qt::gray);
}

void ZRTextFieldView::resizeEvent(QResizeEvent*)
{
    m_textField->setGeometry(4, 1, qMax(0, width() - 8), qMax(0, height() - 2));
}

void ZRTextFieldView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(frameColor(), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
