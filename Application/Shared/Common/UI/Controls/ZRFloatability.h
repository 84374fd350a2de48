#pragma once
// Single-line texts cut at the tail show their whole text in a floating label
// while the pointer rests on them. FloatabilityView owns the one floating
// label of the application and its show and close timers;
// ZRFloatabilityTextField asks it for the label on pointer entry and exit,
// when hidden, when edited and when destroyed.
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QLabel>

// The floating label's frame in widget coordinates of the window: the
// target's left edge, its bottom 7 points above the target's bottom, the
// measured size widened by 5 points.
QRectF floatingLabelFrame(const QRectF& targetInWindow, qreal windowHeight, const QSizeF& measured);

class FloatabilityView
{
public:
    static constexpr int kShowDelayMs = 1000;
    static constexpr int kStayMs = 5000;
    static constexpr int kFadeMs = 200;

    static FloatabilityView& getInstance();
    static void showWithTarget(QWidget* target, const QString& title, const QFont& font, bool animated);
    static void closeWithTarget(QWidget* target, bool animated);
    static void updateWithTarget(QWidget* target, const QString& title, const QFont& font);

    // The label on screen, or none.
    QLabel* textField() const { return m_textField; }
    QWidget* target() const { return m_target; }

private:
    void show(QWidget* target, const QString& title, const QFont& font, bool animated);
    void close(QWidget* target, bool animated);
    void build(QWidget* target, const QFont& font, const QSizeF& measured, bool animated);
    void setAlpha(qreal alpha);
    qreal alpha() const;

    QPointer<QLabel> m_textField;
    QString m_title;
    int m_timer = 0;
    int m_stopTimer = 0;
    QWidget* m_target = nullptr;   // compared by identity only
};

class ZRFloatabilityTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit ZRFloatabilityTextField(QWidget* parent = nullptr);
    ~ZRFloatabilityTextField() override;
    bool openFloatability() const { return m_openFloatability; }
    void setOpenFloatability(bool on) { m_openFloatability = on; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Editing changed the text: the floating label follows it.
    void floatingTextChanged();
    // Called for every edit by the user; a derived field adds its own notices.
    virtual void textWasEdited() { floatingTextChanged(); }

private:
    bool m_openFloatability = true;
};
