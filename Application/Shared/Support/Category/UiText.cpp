#include "UiText.h"

#include <QApplication>
#include <QByteArray>
#include <QVariant>
#include <QWidget>

namespace uiText
{
namespace
{
Translator& current()
{
    static Translator translator;
    return translator;
}

// The dynamic property that keeps the key of a bound property.
constexpr const char kPrefix[] = "_uiTextKey_";

QByteArray keyProperty(const char* property)
{
    return QByteArray(kPrefix) + property;
}

void retranslateObject(QObject* object)
{
    for (const QByteArray& name : object->dynamicPropertyNames())
    {
        if (!name.startsWith(kPrefix))
            continue;
        const QString key = object->property(name.constData()).toString();
        object->setProperty(name.constData() + sizeof(kPrefix) - 1, tr(key));
    }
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

void bind(QObject* object, const char* property, const QString& key)
{
    if (!object)
        return;
    const QByteArray name = keyProperty(property);
    object->setProperty(name.constData(), key.isEmpty() ? QVariant() : QVariant(key));
    object->setProperty(property, key.isEmpty() ? QString() : tr(key));
}

QString boundKey(const QObject* object, const char* property)
{
    return object ? object->property(keyProperty(property).constData()).toString() : QString();
}

void retranslate()
{
    for (QWidget* widget : QApplication::allWidgets())
        retranslateObject(widget);
}

void retranslate(QWidget* root)
{
    if (!root)
        return;
    retranslateObject(root);
    for (QWidget* child : root->findChildren<QWidget*>())
        retranslateObject(child);
}
} // namespace uiText
