#include "ZRDialBoard.h"

#include "AppTheme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ZRAccountChooseView.h"
#include "ZRButton.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

ZRDialBoard::ZRDialBoard(bool showChooser, QWidget* parent)
    : QWidget(parent), m_chooserShown(showChooser), m_chooser(new ZRAccountChooseView(this)),
      m_field(new ZRTextField), m_backBtn(new ZRButton), m_callBtn(new ZRButton), m_pad(new ZRDialkeyPad)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);
    m_chooser->setFixedHeight(30);
    m_chooser->setBackgroundColor(QColor(0, 0, 0, 26));
    m_chooser->setVisible(showChooser);
    column->addWidget(m_chooser);

    auto* strip = new QWidget;
    strip->setFixedHeight(50);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(18, 0, 10, 0);
    stripRow->setSpacing(5);
    m_field->setDrawBorder(false);
    m_field->setFrame(false);
    QFont font = m_field->font();
    font.setPixelSize(20);
    m_field->setFont(font);
    uiText::setPlaceholderText(m_field, QStringLiteral("Number"));
    AppTheme::setStyles(m_field, {QStringLiteral("text"), QStringLiteral("clear")});
    uiText::setAccessibleName(m_field, QStringLiteral("Number"));
    m_field->setDelegate(this);
    stripRow->addWidget(m_field, 1);
    m_backBtn->setNormalImage(AssetCatalog::ac_btn_dialPad_del_nor());
    m_backBtn->setStayImage(AssetCatalog::ac_btn_dialPad_del_stay());
    m_backBtn->setSelectedImage(AssetCatalog::ac_btn_dialPad_del_sel());
    m_backBtn->setMouseTracking(true);
    uiText::setAccessibleName(m_backBtn, QStringLiteral("Delete"));
    m_backBtn->hide();
    stripRow->addWidget(m_backBtn);
    column->addWidget(strip);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    AppTheme::setStyles(line, {QStringLiteral("hairline")});
    column->addWidget(line);

    column->addSpacing(18);
    auto* padRow = new QHBoxLayout;
    padRow->setContentsMargins(22, 0, 22, 0);
    m_pad->setDelegate(this);
    padRow->addWidget(m_pad);
    column->addLayout(padRow);
    column->addSpacing(16);
    m_callBtn->setNormalImage(AssetCatalog::ac_btn_dialPad_call_nor());
    m_callBtn->setStayImage(AssetCatalog::ac_btn_dialPad_call_stay());
    m_callBtn->setSelectedImage(AssetCatalog::ac_btn_dialPad_call_sel());
    m_callBtn->setMouseTracking(true);
    uiText::setAccessibleName(m_callBtn, QStringLiteral("Call"));
    column->addWidget(m_callBtn, 0, Qt::AlignHCenter);

    connect(m_backBtn, &QAbstractButton::clicked, this, [this] {
        m_inputText = m_field->text();
        if (!m_inputText.isEmpty())
            backInput();
    });
    connect(m_callBtn, &QAbstractButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->dialBoardDidClickDailKeyBtn(this, m_callBtn);
    });

    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    center.addObserver(QLatin1String(notify::kDidDialDropDownListViewAppear), this,
                       [this](const ui::Notification&) {
                           m_field->clearFocus();
                           m_field->setReadOnly(true);
                       });
    center.addObserver(QLatin1String(notify::kDidDialDropDownListViewDisappear), this,
                       [this](const ui::Notification&) {
                           m_field->setReadOnly(false);
                           m_field->setFocus();
                       });
    // Back from a call's end: the field takes the keyboard again, unless a
    // new call's screen covers the page (its Answer keeps the focus).
    center.addObserver(QLatin1String(notify::kDidTalkFinishedViewDismissNotification), this,
                       [this](const ui::Notification&) {
                           // Once the page is back (it shows after the notice).
                           QPointer<QLineEdit> field(m_field);
                           QMetaObject::invokeMethod(
                               m_field,
                               [field] {
                                   if (field && field->isVisible())
                                       field->setFocus();
                               },
                               Qt::QueuedConnection);
                       });
}

ZRDialBoard::~ZRDialBoard()
{
    // The field outlives this object by a moment (children go last).
    m_field->setDelegate(nullptr);
    ui::NotificationCenter::defaultCenter().removeObservers(this);
}

void ZRDialBoard::restoreNumber(const QString& text)
{
    m_field->setStringValue(text);
    m_inputText = text;
    m_backBtn->setVisible(!text.isEmpty());
}

void ZRDialBoard::typeKey(const QString& key)
{
    if (m_field->isReadOnly())
        return;
    m_field->insert(key);
}

void ZRDialBoard::backInput()
{
    if (m_inputText.isEmpty() || m_field->isReadOnly())
        return;
    m_field->backspace();
}

void ZRDialBoard::dailKeyPad(ZRDialkeyPad*, ZRDialKey* item)
{
    emit dialSignal(item->tag());
}

std::optional<bool> ZRDialBoard::textFieldShouldChange(QLineEdit*, const QString& proposed)
{
    if (proposed == m_inputText)
        return false;
    m_backBtn->setVisible(!proposed.isEmpty());
    if (proposed.size() > kMaxNumberLength)
        return false;
    m_inputText = proposed;
    if (m_delegate)
        m_delegate->dialBoardDidInputTextChange(this, proposed);
    return true;
}

void ZRDialBoard::setKeyLit(const QString& characters, bool lit)
{
    const int index = int(dialKeyTexts().indexOf(characters));
    if (index >= 0)
        m_pad->dialKeyArray()[index]->setHighlighted(lit);
}

namespace
{
// Whether Return typed with that focus is the number field's call: not when
// the focus is on a control that acts on Return itself (a button, a list, a
// choice, another field) or in another window.
bool returnCalls(const QLineEdit* field)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == field)
        return true;
    if (focus->window() != field->window())
        return false;
    return !qobject_cast<QAbstractButton*>(focus) && !qobject_cast<QAbstractItemView*>(focus) &&
           !qobject_cast<QComboBox*>(focus) && !qobject_cast<QLineEdit*>(focus) &&
           !qobject_cast<QTextEdit*>(focus) && !qobject_cast<QPlainTextEdit*>(focus) &&
           !qobject_cast<QAbstractSpinBox*>(focus);
}
} // namespace

void ZRDialBoard::textFieldKeyboardEvent(QLineEdit* field, const QString& text, const QKeyEvent& event)
{
    if (event.type() == QEvent::KeyPress)
    {
        if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        {
            if (!text.isEmpty() && m_delegate && returnCalls(field))
                m_delegate->dialBoardDidClickDailKeyBtn(this, nullptr);
            return;
        }
        setKeyLit(event.text(), true);
    }
    else if (event.type() == QEvent::KeyRelease)
    {
        setKeyLit(event.text(), false);
    }
}
