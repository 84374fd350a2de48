#include "ZRPropertyList.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace plist
{
namespace
{
constexpr int kMaxDepth = 32;

// Reads the element the reader stands on (a start element); none on error.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    const QStringView name = xml.name();
    if (name == u"dict")
    {
        QVariantMap map;
        while (xml.readNextStartElement())
        {
            if (xml.name() != u"key")
                return std::nullopt;
            const QString key = xml.readElementText();
            if (xml.hasError() || !xml.readNextStartElement())
                return std::nullopt;
            std::optional<QVariant> value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            map.insert(key, *value);
        }
        if (xml.hasError())
            return std::nullopt;
        return QVariant(map);
    }
    if (name == u"array")
    {
        QVariantList list;
        while (xml.readNextStartElement())
        {
            std::optional<QVariant> value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        if (xml.hasError())
            return std::nullopt;
        return QVariant(list);
    }
    if (name == u"string" || name == u"integer" || name == u"real")
    {
        const QString text = xml.readElementText();
        if (xml.hasError())
            return std::nullopt;
        return QVariant(text);
    }
    if (name == u"true" || name == u"false")
    {
        const bool truth = name == u"true";
        xml.skipCurrentElement();
        if (xml.hasError())
            return std::nullopt;
        return QVariant(truth ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return std::nullopt;
}

void writeValue(QXmlStreamWriter& xml, const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap)
    {
        xml.writeStartElement(QStringLiteral("dict"));
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
        {
            xml.writeTextElement(QStringLiteral("key"), it.key());
            writeValue(xml, it.value());
        }
        xml.writeEndElement();
    }
    else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
    {
        xml.writeStartElement(QStringLiteral("array"));
        for (const QVariant& item : value.toList())
            writeValue(xml, item);
        xml.writeEndElement();
    }
    else
    {
        xml.writeTextElement(QStringLiteral("string"), value.toString());
    }
}
} // namespace

std::optional<QVariant> readData(const QByteArray& data)
{
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return std::nullopt;
    if (!xml.readNextStartElement())
        return std::nullopt;
    std::optional<QVariant> root = readValue(xml, 0);
    if (!root)
        return std::nullopt;
    // Nothing but the end of <plist> may follow.
    if (xml.readNextStartElement() || xml.hasError())
        return std::nullopt;
    return root;
}

std::optional<QVariant> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Settings descriptions are small; a huge file is not one of ours.
    constexpr qint64 kMaxSize = 4 * 1024 * 1024;
    if (file.size() > kMaxSize)
        return std::nullopt;
    return readData(file.readAll());
}

QByteArray write(const QVariant& root)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writeValue(xml, root);
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

bool writeFileAtomically(const QString& path, const QVariant& root)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = write(root);
    if (file.write(data) != data.size())
    {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
} // namespace plist
