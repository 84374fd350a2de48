#include "ZRSearchText.h"

#include "ZRPhoneBookSource.h"

QString zrSearchKey(const QString& typed, bool starAsDot)
{
    QString key = typed;
    if (starAsDot)
        key.replace(QLatin1Char('*'), QLatin1Char('.'));
    key.remove(QChar(0x2006));
    return key;
}

ZRMarkedText zrMarkMatch(const QString& text, const QString& key)
{
    ZRMarkedText marked{text, -1, 0};
    if (text.isEmpty() || key.isEmpty())
        return marked;
    const QString match = QString::fromStdString(
        ZRPhoneBookSource::shared().getMatchSubKey(text.toUtf8().constData(), key.toUtf8().constData()));
    if (match.isEmpty())
        return marked;
    const qsizetype at = text.indexOf(match);
    if (at >= 0)
    {
        marked.matchStart = int(at);
        marked.matchLength = int(match.size());
    }
    return marked;
}

QString zrStoredText(const QString& typed)
{
    QString text = typed.trimmed();
    text.remove(QChar(0x2006));
    return text.trimmed();
}
