#pragma once
// The contact editor's form: a name row and one to several number rows, an
// add-number button while the form has 2 or 3 rows, delete buttons on the
// number rows while there are more than 2 rows, the Save button and the
// close spot. It validates what was typed (trimmed) and hands the texts to
// its owner; it shows the owner's refusal text under the name.
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <functional>

// The form's height for a number of rows (the name row included).
int zrContactFormHeight(int rows);

class ZRContactForm : public QWidget
{
    Q_OBJECT
public:
    enum class Kind
    {
        New,
        Edit,
        FromCallLog
    };
    // fields: the name, then the numbers, as the form opens.
    ZRContactForm(Kind kind, const QStringList& fields, QWidget* parent = nullptr);

    int rowCount() const { return int(m_fields.size()); }
    QLineEdit* field(int row) const { return m_fields[row]; }
    QLabel* prompt(int row) const { return m_prompts[row]; }
    QPushButton* addBtn() const { return m_addBtn; }
    QPushButton* deleteBtn(int row) const { return m_deletes[row]; }
    QPushButton* saveBtn() const { return m_saveBtn; }
    QPushButton* closeBtn() const { return m_closeBtn; }
    QStringList componetData() const;

    void addNumberRow();
    void deleteNumberRow(int row);
    // Empty name or no number: the row's prompt says so; false.
    bool checkContentIfValid();
    // The owner's refusal text, shown under the name (empty: none).
    void setErrorInfo(const QString& text);

    std::function<void(const QStringList& fields)> onSave;
    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild(const QStringList& texts);

    Kind m_kind;
    QWidget* m_body;
    QList<QLineEdit*> m_fields;
    QList<QLabel*> m_prompts;
    QList<QPushButton*> m_deletes;
    QPushButton* m_addBtn = nullptr;
    QPushButton* m_saveBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
};
