#include "ZRFloatability.h"

#include "ZRControlsGeometry.h"
#include "ZRControlsSupport.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>

using namespace zrcontrols;

QRectF floatingLabelFrame(const QRectF& targetInWindow, qreal windowHeight, const QSizeF& measured)
{
    // Described y-up: x and y of the target, y raised by 7.
    const QRectF targetUp = flipRect(targetInWindow, windowHeight);
    const QRectF labelUp(targetUp.x(), targetUp.y() + 7.0, measured.width() + 5.0, measured.height());
    return flipRect(labelUp, windowHeight);
}

FloatabilityView& FloatabilityView::getInstance()
{
    static FloatabilityView instance;
    return instance;
}

void FloatabilityView::showWithTarget(QWidget* target, const QString& title, const QFont& font, bool animated)
{
    getInstance().show(target, title, font, animated);
}

void FloatabilityView::closeWithTarget(QWidget* target, bool animated)
{
    getInstance().close(target, animated);
}

void FloatabilityView::updateWithTarget(QWidget* target, const QString& title, const QFont& font)
{
    FloatabilityView& self = getInstance();
    self.m_title = title;
    if (self.m_textField)
        self.show(target, title, font, false);
}

void FloatabilityView::show(QWidget* target, const QString& title, const QFont& font, bool animated)
{
    m_target = target;
    close(target, animated);
    if (title.isEmpty() || !target)
        return;
    QWidget* window = target->window();
    const QSizeF measured =
        QFontMetricsF(font).boundingRect(QRectF(QPointF(0, 0), QSizeF(window->size())), Qt::TextWordWrap, title).size();
    if (target->width() > measured.width() + 2.0)
        return;   // the whole text fits
    m_title = title;
    QPointer<QWidget> guard(target);
    auto fire = [this, guard, font, measured, animated]() {
        m_timer = 0;
        if (guard)
            build(guard, font, measured, animated);
    };
    if (animated)
        m_timer = scheduler().schedule(kShowDelayMs, false, fire);
    else
        fire();
}

void FloatabilityView::build(QWidget* target, const QFont& font, const QSizeF& measured, bool animated)
{
    QWidget* window = target->window();
    auto* label = new QLabel(window);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(m_title);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { background: white; border: 1px solid rgb(34, 34, 34); border-radius: 2px; color: #3a3a3a; }"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRectF inWindow(target->mapTo(window, QPointF(0, 0)), QSizeF(target->size()));
    label->setGeometry(floatingLabelFrame(inWindow, window->height(), measured).toAlignedRect());
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(1.0);
    label->setGraphicsEffect(effect);
    label->raise();
    label->show();
    m_textField = label;
    if (animated)
    {
        setAlpha(0);
        animate(label, kFadeMs, [this](qreal t) { setAlpha(t); }, []() {});
    }
    m_stopTimer = scheduler().schedule(kStayMs, false, [this, target]() {
        m_stopTimer = 0;
        close(target, true);
    });
}

void FloatabilityView::setAlpha(qreal value)
{
    if (m_textField)
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_textField->graphicsEffect()))
            effect->setOpacity(value);
}

qreal FloatabilityView::alpha() const
{
    if (m_textField)
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_textField->graphicsEffect()))
            return effect->opacity();
    return 0;
}

void FloatabilityView::close(QWidget* target, bool animated)
{
    if (target != m_target)
        return;
    scheduler().cancel(m_stopTimer);
    scheduler().cancel(m_timer);
    m_stopTimer = m_timer = 0;
    if (!m_textField)
        return;
    if (animated && alpha() == 1.0)
    {
        QPointer<QLabel> fading = m_textField;
        animate(
            fading, kFadeMs, [this](qreal t) { setAlpha(1 - t); },
            [this]() {
                // Whatever label is held when the fade ends goes.
                delete m_textField.data();
                m_textField = nullptr;
            });
        return;
    }
    delete m_textField.data();
    m_textField = nullptr;
}

ZRFloatabilityTextField::ZRFloatabilityTextField(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this]() { textWasEdited(); });
}

ZRFloatabilityTextField::~ZRFloatabilityTextField()
{
    FloatabilityView::closeWithTarget(this, false);
}

void ZRFloatabilityTextField::floatingTextChanged()
{
    FloatabilityView::updateWithTarget(this, text(), font());
}

void ZRFloatabilityTextField::enterEvent(QEnterEvent* event)
{
    QLineEdit::enterEvent(event);
    if (m_openFloatability)
        FloatabilityView::showWithTarget(this, text(), font(), true);
}

void ZRFloatabilityTextField::leaveEvent(QEvent* event)
{
    QLineEdit::leaveEvent(event);
    if (m_openFloatability)
        FloatabilityView::closeWithTarget(this, true);
}

void ZRFloatabilityTextField::hideEvent(QHideEvent* event)
{
    QLineEdit::hideEvent(event);
    FloatabilityView::closeWithTarget(this, false);
}
