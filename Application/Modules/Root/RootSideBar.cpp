#include "RootSideBar.h"

#include "AppLanguageManager.h"
#include "UiText.h"

namespace
{
const char* const kNames[4] = {UI_TEXT_KEY("Dial"), UI_TEXT_KEY("Contacts"), UI_TEXT_KEY("Call Log"),
                               UI_TEXT_KEY("Settings")};
}

RootSideBar::RootSideBar(QWidget* parent) : ZRSideControlBar(parent)
{
    setObjectName(QStringLiteral("sideBar"));
    ZRSideControlBar::setDelegate(this);
}

QWidget* RootSideBar::itemAt(int index) const
{
    return index >= 0 && index < barButtonItems().size() ? barButtonItems()[index] : nullptr;
}

void RootSideBar::retranslate()
{
    for (int i = 0; i < barButtonItems().size() && i < 4; ++i)
    {
        const QString text = _getLocalizeSting(QString::fromLatin1(kNames[i]));
        barButtonItems()[i]->setAccessibleName(text);
        barButtonItems()[i]->setToolTip(text);
    }
}

void RootSideBar::sideBarItemIndexSelected(ZRSideControlBar*, int tag)
{
    if (m_route)
        m_route(tag);
}
