#include "ZRContactForm.h"

#include "ColorCatalog.h"

#include "AppTheme.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "ZRSearchText.h"

namespace
{
// The window's close cross: grey, darker under the pointer.
const char* const kCloseStyle =
    "QPushButton { background: transparent; border: none; color: #888888; font-size: 14px; }"
    "QPushButton:hover { color: #3a3a3a; }";
// A number row's remove button: a red ring around the minus, filled under the
// pointer.
const char* const kDeleteStyle =
    "QPushButton { background: white; color: #e04040; border: 1px solid #e04040; border-radius: 11px; "
    "font-size: 14px; font-weight: bold; }"
    "QPushButton:hover { background: #e04040; color: white; }";
constexpr int kWidth = 310;
// The header's height, the hairline under it included.
constexpr int kTop = 46;
// A row: the field over its prompt; rows and buttons kRowGap apart.
constexpr int kRowHeight = 51;
constexpr int kFieldHeight = 30;
constexpr int kPromptHeight = 18;
constexpr int kRowGap = 14;
// The rows kSide in from the left and kRowEnd from the right, the captions'
// column kCaptionGap before the fields; the buttons kButtonSide in from either side.
constexpr int kSide = 20;
constexpr int kRowEnd = 22;
constexpr int kButtonSide = 40;
constexpr int kCaptionWidth = 76;
constexpr int kCaptionGap = 4;
constexpr int kBodyTop = 30;
constexpr int kBodyBottom = 30;
constexpr int kMaxFieldLength = 64;
} // namespace

int zrContactFormHeight(int rows)
{
    const bool addShown = rows == 2 || rows == 3;
    return 65 * rows + (addShown ? 180 : 136);
}

ZRContactForm::ZRContactForm(Kind kind, const QStringList& fields, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_body(new QWidget(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header: the title centred over the whole width, the close cross in
    // its top left corner, a hairline under both.
    auto* header = new QGridLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(_getLocalizeSting(kind == Kind::Edit ? QStringLiteral("Edit Contact") : QStringLiteral("New Contact")));
    title->setAlignment(Qt::AlignCenter);
    // Centred on the header with the hairline.
    title->setFixedHeight(kTop - 1);
    title->setContentsMargins(0, 1, 0, 0);
    AppTheme::setStyles(title, {QStringLiteral("text"), QStringLiteral("clear")});
    setAccessibleName(title->text());
    header->addWidget(title, 0, 0);
    m_closeBtn = new QPushButton(QStringLiteral("\u2715"), this);
    m_closeBtn->setFlat(true);
    m_closeBtn->setCursor(Qt::PointingHandCursor);
    m_closeBtn->setStyleSheet(QString::fromLatin1(kCloseStyle));
    m_closeBtn->setFixedSize(22, 22);
    m_closeBtn->setAccessibleName(_getLocalizeSting(QStringLiteral("Close")));
    connect(m_closeBtn, &QPushButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    auto* corner = new QVBoxLayout;
    corner->setContentsMargins(6, 6, 0, 0);
    corner->addWidget(m_closeBtn, 0, Qt::AlignLeft | Qt::AlignTop);
    header->addLayout(corner, 0, 0);
    layout->addLayout(header);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    AppTheme::setStyles(line, {QStringLiteral("hairline")});
    layout->addWidget(line);
    layout->addWidget(m_body, 1);
    QStringList texts = fields;
    while (texts.size() < 2)
        texts << QString();
    rebuild(texts);
}

QStringList ZRContactForm::componetData() const
{
    QStringList texts;
    for (QLineEdit* f : m_fields)
        texts << f->text();
    return texts;
}

void ZRContactForm::rebuild(const QStringList& texts)
{
    delete m_body->layout();
    qDeleteAll(m_body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_fields.clear();
    m_prompts.clear();
    m_deletes.clear();
    m_addBtn = nullptr;
    const int rows = int(texts.size());
    setFixedSize(kWidth, zrContactFormHeight(rows));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, kBodyTop, 0, kBodyBottom);
    body->setSpacing(kRowGap);
    // A row: its caption, then the field with the row's remove button, and
    // under the field the row's prompt.
    auto* form = new QFormLayout;
    form->setContentsMargins(kSide, 0, kRowEnd, 0);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(kCaptionGap);
    form->setVerticalSpacing(kRowGap);
    for (int i = 0; i < rows; ++i)
    {
        auto* caption = new QLabel(m_body);
        caption->setTextFormat(Qt::PlainText);
        caption->setText(i == 0 ? _getLocalizeSting(QStringLiteral("Name"))
                                : _getLocalizeSting(QStringLiteral("Number")) + QString::number(i));
        // A caption too long for its column goes on to a second line.
        caption->setWordWrap(true);
        caption->setFixedWidth(kCaptionWidth);
        // One line stands centred beside the field, two from its top.
        caption->setMinimumHeight(kFieldHeight);
        caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto* field = new QLineEdit(m_body);
        field->setMaxLength(kMaxFieldLength);
        field->setText(texts[i]);
        field->setFixedHeight(kFieldHeight);
        field->setAccessibleName(caption->text());
        caption->setBuddy(field);
        auto* prompt = new QLabel(m_body);
        prompt->setTextFormat(Qt::PlainText);
        AppTheme::setStyles(prompt, {QStringLiteral("promptText")});
        prompt->setFixedHeight(kPromptHeight);
        auto* del = new QPushButton(QStringLiteral("\u2212"), m_body);
        del->setFlat(true);
        del->setCursor(Qt::PointingHandCursor);
        del->setStyleSheet(QString::fromLatin1(kDeleteStyle));
        del->setFixedSize(22, 22);
        del->setAccessibleName(_getLocalizeSting(QStringLiteral("Delete")) + QString::number(i));
        // Hidden on the rows that cannot go, keeping its room so that
        // every field has the same width.
        QSizePolicy keep = del->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        del->setSizePolicy(keep);
        connect(del, &QPushButton::clicked, this, [this, del] {
            const int row = int(m_deletes.indexOf(del));
            if (row > 0)
                deleteNumberRow(row);
        });
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(field, 1);
        line->addWidget(del);
        auto* cell = new QVBoxLayout;
        cell->setSpacing(1);
        cell->setContentsMargins(0, 0, 0, kRowHeight - kFieldHeight - 1 - kPromptHeight);
        cell->addLayout(line);
        cell->addWidget(prompt);
        form->addRow(caption, cell);
        m_fields << field;
        m_prompts << prompt;
        m_deletes << del;
    }
    body->addLayout(form);
    auto button = [&](QPushButton* b) {
        b->setFixedHeight(30);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(kButtonSide, 0, kButtonSide, 0);
        row->addWidget(b);
        body->addLayout(row);
    };
    if (rows == 2 || rows == 3)
    {
        // Its words say what it does; the plus sign stands before them as its mark.
        const QString addText = _getLocalizeSting(QStringLiteral("Add New Number"));
        m_addBtn = new QPushButton(QStringLiteral("+  ") + addText, m_body);
        m_addBtn->setAccessibleName(addText);
        m_addBtn->setCursor(Qt::PointingHandCursor);
        m_addBtn->setStyleSheet(
            QStringLiteral("QPushButton { background: white; color: #42b49a; border: 1px solid #42b49a; "
                           "border-radius: 15px; font-size: 14px; }"
                           "QPushButton:hover { background: #42b49a; color: white; }"
                           "QPushButton:pressed { background: #27a286; color: white; }"));
        connect(m_addBtn, &QPushButton::clicked, this, [this] { addNumberRow(); });
        button(m_addBtn);
    }
    m_saveBtn = new QPushButton(_getLocalizeSting(QStringLiteral("Save")), m_body);
    AppTheme::setStyles(m_saveBtn, {QStringLiteral("greenButton"), QStringLiteral("round")});
    m_saveBtn->setAccessibleName(m_saveBtn->text());
    connect(m_saveBtn, &QPushButton::clicked, this, [this] {
        if (!checkContentIfValid())
            return;
        if (onSave)
            onSave(componetData());
    });
    button(m_saveBtn);
    body->addStretch(1);
    for (int i = 0; i < rows; ++i)
        m_deletes[i]->setVisible(i > 0 && rows > 2);
}

void ZRContactForm::addNumberRow()
{
    QStringList texts = componetData();
    texts << QString();
    rebuild(texts);
    m_fields.last()->setFocus();
}

void ZRContactForm::deleteNumberRow(int row)
{
    if (row <= 0 || row >= rowCount() || rowCount() <= 2)
        return;
    QStringList texts = componetData();
    texts.removeAt(row);
    rebuild(texts);
}

bool ZRContactForm::checkContentIfValid()
{
    for (QLabel* p : m_prompts)
        p->clear();
    if (m_fields.isEmpty())
        return false;
    // Checked as stored: a name or number of blanks is empty.
    if (zrStoredText(m_fields[0]->text()).isEmpty())
    {
        m_prompts[0]->setText(_getLocalizeSting(QStringLiteral("Name cannot empty!")));
        m_fields[0]->setFocus();
        return false;
    }
    for (int i = 1; i < m_fields.size(); ++i)
        if (!zrStoredText(m_fields[i]->text()).isEmpty())
            return true;
    if (m_fields.size() > 1)
    {
        m_prompts[1]->setText(_getLocalizeSting(QStringLiteral("Number cannot empty!")));
        m_fields[1]->setFocus();
    }
    return false;
}

void ZRContactForm::setErrorInfo(const QString& text)
{
    if (m_prompts.isEmpty())
        return;
    m_prompts[0]->setText(text);
    if (!text.isEmpty())
        m_fields[0]->setFocus();
}

void ZRContactForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ColorCatalog::panelEdgeColor());
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}
