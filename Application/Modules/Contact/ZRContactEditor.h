#pragma once
// The contact editors: a form laid over the whole window content, for a new
// contact, an edited one or one made from a call-log number. Save stores
// through the contact data source; a refusal stays in the form with its own
// text; a stored change or the close spot closes the editor and tells the
// owner (which reloads its list).
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ZRContactDataSource.h"
#include "ZRContactForm.h"

class ZRContactEditor : public QWidget
{
    Q_OBJECT
public:
    // New contact (number may be pre-filled from a call-log entry).
    static ZRContactEditor* newContact(QWidget* host, const QString& number = QString());
    // Editing the contact a card showed (the record by value).
    static ZRContactEditor* editContact(QWidget* host, const ZRContactProfileDataEntity& record);

    ZRContactForm* form() const { return m_form; }
    // Called once the editor is done: true when the phone book changed.
    std::function<void(bool changed)> onFinished;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ZRContactEditor(QWidget* host, ZRContactForm::Kind kind, const QStringList& fields);
    void finish(bool changed);

    ZRContactForm* m_form;
    ZRContactProfileDataEntity m_record;
    bool m_finished = false;
};
