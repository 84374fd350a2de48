#include "ZRAccountChooseView.h"

#include <QComboBox>
#include <QHBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

namespace
{
class ChooserList : public QComboBox
{
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidDialDropDownListViewAppear),
                                                     this);
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidDialDropDownListViewDisappear),
                                                     this);
    }
};
} // namespace

ZRAccountChooseView::ZRAccountChooseView(QWidget* parent) : QWidget(parent), m_list(new ChooserList(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0, 26));
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 2, 16, 2);
    for (const char* title : {UI_TEXT_KEY("Auto"), UI_TEXT_KEY("Cloud"), UI_TEXT_KEY("SIP/H.323")})
        m_list->addItem(_getLocalizeSting(QString::fromLatin1(title)), QString::fromLatin1(title));
    uiText::setAccessibleName(m_list, QStringLiteral("Dial Type"));
    row->addWidget(m_list);
    row->addStretch(1);
    // The entries keep their English titles as data and show them anew in a
    // new language.
    ui::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kDidChangeLanguageNotification), this,
        [this](const ui::Notification&)
        {
            for (int i = 0; i < m_list->count(); ++i)
                m_list->setItemText(i, _getLocalizeSting(m_list->itemData(i).toString()));
        });
}

QString ZRAccountChooseView::title() const
{
    return m_list->currentData().toString();
}

void ZRAccountChooseView::chooseTitle(const QString& title)
{
    const int index = m_list->findData(title);
    if (index >= 0)
        m_list->setCurrentIndex(index);
}

int dialTypeOfTitle(const QString& title)
{
    if (title == QLatin1String("Cloud"))
        return 1;
    if (title == QLatin1String("SIP/H.323"))
        return 2;
    return 0;
}
