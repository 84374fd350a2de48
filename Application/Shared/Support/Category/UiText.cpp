#include "UiText.h"

namespace uiText
{
namespace
{
Translator& current()
{
    static Translator translator;
    return translator;
}
} // namespace

void setTranslator(Translator translator)
{
    current() = std::move(translator);
}

QString tr(const QString& key)
{
    const Translator& t = current();
    return t ? t(key) : key;
}
} // namespace uiText
