#include "ZRSettingCells.h"

#include "AppTheme.h"

#include <QAbstractItemView>
#include <QStylePainter>
#include <algorithm>

#include <QHBoxLayout>
#include <QIcon>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRCheckBox.h"
#include "ZRSecureTextField.h"
#include "ZRTextField.h"

namespace
{
// A choice box that ends a shown entry too long for it with an ellipsis
// (its tool tip and its list show it whole) instead of cutting it.
class ElidingComboBox final : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};
} // namespace

ZRSettingCell::ZRSettingCell(const ZRSettingElementPtr& element, QWidget* parent)
    : QWidget(parent), m_element(element), m_key(element->key())
{
    setProperty("nameKey", m_key);
    setFixedHeight(kRowHeight);
    setMinimumWidth(280);
}

void ZRSettingCell::retitle()
{
    if (m_titleLabel)
        m_titleLabel->setText(m_element->title());
}

void ZRCheckBoxCell::retitle()
{
    m_box->setTitle(m_element->title());
}

void ZRComboBoxCell::retitle()
{
    ZRSettingCell::retitle();
    // The choices' titles in the new language; the chosen one stays chosen.
    const QStringList titles = m_element->multipleTitles().value_or(QStringList());
    for (int i = 0; i < m_combo->count() && i < titles.size(); ++i)
        m_combo->setItemText(i, _getLocalizeSting(titles[i]));
}

void ZRItemButtonCell::retitle()
{
    m_button->setText(m_element->title());
}

QString ZRSettingCell::titleKey() const
{
    return m_element->infoDict().value(QStringLiteral("Title")).toString();
}

QLabel* ZRSettingCell::makeTitle()
{
    auto* label = new QLabel(m_element->title(), this);
    m_titleLabel = label;
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(100);
    // A title longer than its share of the row goes on to a second line
    // instead of being cut off.
    label->setWordWrap(true);
    AppTheme::setStyles(label, {QStringLiteral("text")});
    return label;
}

ZRCheckBoxCell::ZRCheckBoxCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target)
    : ZRSettingCell(element)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    m_box = new ZRCheckBox(0, this);
    m_box->setTitle(element->title());
    m_box->setChecked(element->value().toString() == QStringLiteral("1"));
    uiText::setAccessibleName(m_box, titleKey());
    m_box->setMinimumSize(180, 24);
    layout->addWidget(m_box);
    layout->addStretch(1);
    connect(m_box, &QAbstractButton::clicked, this, [this, target] { target->settingsChangedAction(m_box); });
}

ZRComboBoxCell::ZRComboBoxCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target)
    : ZRSettingCell(element)
{
    // The title above, the box below it: a box beside its title in a page
    // column has too little room for its choices ("Use system default
    // device" would be cut).
    setFixedHeight(kComboRowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 16, 8);
    layout->setSpacing(6);
    layout->addWidget(makeTitle());
    m_combo = new ElidingComboBox(this);
    uiText::setAccessibleName(m_combo, titleKey());
    m_combo->setMinimumWidth(140);
    m_combo->setMaximumWidth(230);
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Long device names: the box takes the row's room, never more than it
    // has, and its list opens as wide as its longest entry.
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setMinimumContentsLength(12);
    auto* row = new QHBoxLayout;
    row->addWidget(m_combo, 1);
    row->addStretch(0);
    layout->addLayout(row);
    // The title labels the list for screen readers (a list is named by its choice).
    m_titleLabel->setBuddy(m_combo);
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] { m_combo->setToolTip(m_combo->currentText()); });
    reloadChoices();
    connect(m_combo, &QComboBox::activated, this, [this, target] { target->settingsChangedAction(m_combo); });
}

void ZRComboBoxCell::reloadChoices()
{
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    const QStringList titles = m_element->multipleTitles().value_or(QStringList());
    const QStringList values = m_element->multipleValues().value_or(QStringList());
    // Titles are shown translated; the values behind them never pass through translation.
    int widest = 0;
    for (qsizetype i = 0; i < titles.size() && i < values.size(); ++i)
    {
        const QString title = _getLocalizeSting(titles[i]);
        m_combo->addItem(title, values[i]);
        m_combo->setItemData(m_combo->count() - 1, title, Qt::ToolTipRole);
        widest = std::max(widest, m_combo->view()->fontMetrics().horizontalAdvance(title));
    }
    m_combo->view()->setMinimumWidth(widest + 2 * m_combo->view()->frameWidth() + 32);
    const int index = m_combo->findData(m_element->value().toString());
    m_combo->setCurrentIndex(index < 0 ? 0 : index);
    m_combo->setToolTip(m_combo->currentText());
}

QString ZRComboBoxCell::selectedValue() const
{
    return m_combo->currentData().toString();
}

ZRTextFieldCell::ZRTextFieldCell(const ZRSettingElementPtr& element, ZRTextFieldDelegate* delegate, bool secure)
    : ZRSettingCell(element), m_secure(secure)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    layout->addWidget(makeTitle());
    if (secure)
    {
        auto* field = new ZRSecureTextField(this);
        field->setEchoMode(QLineEdit::Password);
        field->setText(element->value().toString());
        field->setDelegate(delegate);
        m_field = field;
    }
    else
    {
        auto* field = new ZRTextField(this);
        field->setDrawBorder(false);
        field->setText(element->value().toString());
        field->setDelegate(delegate);
        m_field = field;
    }
    m_field->setProperty("nameKey", m_key);
    uiText::setAccessibleName(m_field, titleKey());
    m_field->setMinimumWidth(140);
    AppTheme::setStyles(m_field, {QStringLiteral("settingField")});
    layout->addWidget(m_field, 1);
    m_titleLabel->setBuddy(m_field);
}

void ZRTextFieldCell::showAlterBorder(bool on)
{
    AppTheme::setState(m_field, "alterBorder", on);
}

ZRTitleValueCell::ZRTitleValueCell(const ZRSettingElementPtr& element) : ZRSettingCell(element)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    m_title = makeTitle();
    m_value = new QLabel(element->value().toString(), this);
    m_value->setTextFormat(Qt::PlainText);
    // A state longer than the row's share ("Server certificate not trusted",
    // a failure that says why) goes on to further lines and the row grows
    // with them.
    m_value->setWordWrap(true);
    setMinimumHeight(kRowHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A screen reader reads the value itself (the label's text is its name,
    // "Registered"); the title beside it describes it.
    m_value->setAccessibleDescription(element->title());
    showValue(m_value->text(), Tone::Plain);
    layout->addWidget(m_title);
    layout->addWidget(m_value, 1);
}

void ZRTitleValueCell::showValue(const QString& text, Tone tone)
{
    m_value->setText(text);
    AppTheme::setStyles(m_value, {tone == Tone::Error ? QStringLiteral("errorText")
                                  : tone == Tone::Ok  ? QStringLiteral("okText")
                                                      : QStringLiteral("secondaryText")});
}

ZRScopeValueCell::ZRScopeValueCell(const ZRSettingElementPtr& element, ZRTextFieldDelegate* delegate)
    : ZRSettingCell(element)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    layout->addWidget(makeTitle());
    const QVariantList range = element->value().toList();
    auto make = [&](int index, const QString& suffix) {
        auto* field = new ZRTextField(this);
        field->setDrawBorder(false);
        field->setText(index < range.size() ? range[index].toString() : QString());
        field->setDelegate(delegate);
        field->setProperty("nameKey", m_key + suffix);
        field->setAccessibleName(element->title() + QStringLiteral(" ") + _getLocalizeSting(suffix));
        AppTheme::setStyles(field, {QStringLiteral("settingField")});
        field->setMaximumWidth(64);
        return field;
    };
    m_low = make(0, QStringLiteral(UI_TEXT_KEY("Low")));
    m_high = make(1, QStringLiteral(UI_TEXT_KEY("High")));
    m_titleLabel->setBuddy(m_low);
    auto* dash = new QLabel(QStringLiteral("-"), this);
    layout->addWidget(m_low);
    layout->addWidget(dash);
    layout->addWidget(m_high);
    layout->addStretch(1);
}

void ZRScopeValueCell::showAlterBorder(QLineEdit* field, bool on)
{
    AppTheme::setState(field, "alterBorder", on);
}

ZRItemButtonCell::ZRItemButtonCell(const ZRSettingElementPtr& element, ZRSettingCellTarget* target)
    : ZRSettingCell(element)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 16, 0);
    m_button = new QPushButton(element->title(), this);
    m_button->setFlat(true);
    uiText::setAccessibleName(m_button, titleKey());
    layout->addWidget(m_button);
    layout->addStretch(1);
    setExpand(false);
    connect(m_button, &QPushButton::clicked, this, [this, target] { target->settingsChangedAction(this); });
}

void ZRItemButtonCell::setExpand(bool on)
{
    m_expand = on;
    m_button->setIcon(QIcon::fromTheme(on ? QStringLiteral("pan-up-symbolic") : QStringLiteral("pan-down-symbolic")));
}

ZRSettingCell* ZRSettingItemCellProvider::cellForElement(const ZRSettingElementPtr& element, ZRSettingCellTarget* target,
                                                        ZRTextFieldDelegate* delegate)
{
    const QString type = element->type();
    if (type == QStringLiteral("CheckBoxType"))
        return new ZRCheckBoxCell(element, target);
    if (type == QStringLiteral("ComboxType"))
        return new ZRComboBoxCell(element, target);
    if (type == QStringLiteral("TextFieldType"))
        return new ZRTextFieldCell(element, delegate, false);
    if (type == QStringLiteral("SecureTextFieldType"))
        return new ZRTextFieldCell(element, delegate, true);
    if (type == QStringLiteral("TitleValueType"))
        return new ZRTitleValueCell(element);
    if (type == QStringLiteral("ScopeValueType"))
        return new ZRScopeValueCell(element, delegate);
    if (type == QStringLiteral("FoldableItemType"))
        return new ZRItemButtonCell(element, target);
    return nullptr;
}
