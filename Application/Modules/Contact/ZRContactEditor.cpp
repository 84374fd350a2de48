#include "ZRContactEditor.h"

#include "ColorCatalog.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>

#include "ui/announcer.h"
#include "ui/dialog_keys.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

ZRContactEditor::ZRContactEditor(QWidget* host, ZRContactForm::Kind kind, const QStringList& fields)
    : QWidget(host), m_form(new ZRContactForm(kind, fields, this))
{
    // The form, of a fixed size, in the middle of the dimmed host.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form, 0, 0, Qt::AlignCenter);
    setGeometry(host->rect());
    host->installEventFilter(this);
    m_form->onClose = [this] { finish(false); };
    // The in-call screen takes the window: the editor gives way.
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kWillAppearIncomingViewNotification), this,
        [this](const ui::Notification&) { finish(false); });
    show();
    raise();
    // Escape closes the form as its close spot does; Tab stays in the form.
    auto* keys = new ui::DialogKeys(this, [this] { finish(false); });
    keys->focusInside(m_form->field(0));
    // Its title is told as it opens (the focus names only its first field).
    ui::announce(this, m_form->accessibleName());
}

ZRContactEditor* ZRContactEditor::newContact(QWidget* host, const QString& number)
{
    auto* editor = new ZRContactEditor(host, number.isEmpty() ? ZRContactForm::Kind::New : ZRContactForm::Kind::FromCallLog,
                                       {QString(), number});
    const bool fromCallLog = !number.isEmpty();
    editor->m_form->onSave = [editor, fromCallLog](const QStringList& fields) {
        const ZRContactChange change = ZRContactDataSource::saveContactDetailInfo(fields, fromCallLog);
        if (!change.ok)
        {
            editor->m_form->setErrorInfo(change.errorText);
            return;
        }
        editor->finish(true);
    };
    return editor;
}

ZRContactEditor* ZRContactEditor::editContact(QWidget* host, const ZRContactProfileDataEntity& record)
{
    QStringList fields{record.name};
    fields << record.arrayNumbers;
    auto* editor = new ZRContactEditor(host, ZRContactForm::Kind::Edit, fields);
    editor->m_record = record;
    editor->m_form->onSave = [editor](const QStringList& texts) {
        const ZRContactChange change = ZRContactDataSource::updateContactDetailInfo(texts, editor->m_record.context);
        if (!change.ok)
        {
            editor->m_form->setErrorInfo(change.errorText);
            return;
        }
        editor->finish(true);
    };
    return editor;
}

void ZRContactEditor::finish(bool changed)
{
    if (m_finished)
        return;
    m_finished = true;
    hide();
    // Called from the form's own buttons: the editor goes once they have returned.
    deleteLater();
    if (onFinished)
        onFinished(changed);
}

void ZRContactEditor::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), ColorCatalog::dimmingMaskColor());
}

bool ZRContactEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}
