#pragma once
// The one door every user-visible text of the shared widgets goes through: the
// key is the English text. The application installs its language manager's
// lookup at start-up; until then the key itself is shown.
#include <QString>

#include <functional>

namespace uiText
{
using Translator = std::function<QString(const QString& key)>;
void setTranslator(Translator translator);
QString tr(const QString& key);
} // namespace uiText
