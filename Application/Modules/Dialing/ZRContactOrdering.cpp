#include "ZRContactOrdering.h"

namespace
{
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
} // namespace

int zrCompareText(QStringView a, QStringView b, bool caseInsensitive, bool numericRuns)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        if (numericRuns && isDigit(a[i]) && isDigit(b[j]))
        {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Value order: skip leading zeros, then the longer run is larger,
            // then the first differing digit decides.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return (ei - si) < (ej - sj) ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        QChar ca = a[i], cb = b[j];
        if (caseInsensitive)
        {
            ca = ca.toCaseFolded();
            cb = cb.toCaseFolded();
        }
        if (ca != cb)
            return ca.unicode() < cb.unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool zrIsPureInt(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    const qsizetype digits = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i > digits && i == text.size();
}

ZRDialSortEntry zrPrepareDialSort(const ZRContactSortKey& key)
{
    return {key.name, key.compareString.toCaseFolded(), key.isChineseName, zrIsPureInt(key.name)};
}

bool zrDialSortLess(const ZRDialSortEntry& a, const ZRDialSortEntry& b)
{
    if (a.pureInt != b.pureInt)
        return b.pureInt;
    if (a.pureInt)
        return zrCompareText(a.name, b.name, false, true) < 0;
    if (a.isChineseName != b.isChineseName)
        return a.isChineseName;
    // Case-blind through the folded keys; digit runs by value unless both are Chinese.
    return zrCompareText(a.foldedCompare, b.foldedCompare, false, !a.isChineseName) < 0;
}

bool zrDialContactLess(const ZRContactSortKey& a, const ZRContactSortKey& b)
{
    return zrDialSortLess(zrPrepareDialSort(a), zrPrepareDialSort(b));
}

QString zrContactBucketKey(const QString& compareString)
{
    if (compareString.isEmpty())
        return QStringLiteral("#");
    const QChar first = compareString[0];
    const bool ascii = (first >= QLatin1Char('A') && first <= QLatin1Char('Z')) ||
                       (first >= QLatin1Char('a') && first <= QLatin1Char('z'));
    return ascii ? QString(first.toUpper()) : QStringLiteral("#");
}

bool ZRContactBucketOrder::bucketLess(const QString& a, const QString& b) const
{
    const bool aPound = a == QLatin1String("#"), bPound = b == QLatin1String("#");
    if (aPound != bPound)
        return poundFirst ? aPound : bPound;
    return zrCompareText(a, b, false, true) < 0;
}

bool ZRContactBucketOrder::rowLess(const ZRContactSortKey& a, const ZRContactSortKey& b) const
{
    const QString ka = zrContactBucketKey(a.compareString), kb = zrContactBucketKey(b.compareString);
    if (ka != kb)
        return bucketLess(ka, kb);
    if (a.isChineseName != b.isChineseName)
        return a.isChineseName;
    return zrCompareText(a.compareString, b.compareString, false, true) < 0;
}
