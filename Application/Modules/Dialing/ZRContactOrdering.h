#pragma once
// The orderings of contact names, written out rather than left to the
// locale's collation (which sorts digits and pinyin initials differently).
#include <QString>
#include <QStringView>

// Compares two texts: case-blind when asked, and runs of digits by their value
// when asked ("a9" before "a10"). Negative, zero or positive.
int zrCompareText(QStringView a, QStringView b, bool caseInsensitive, bool numericRuns);

// The whole text scans as one integer (optional leading blanks and sign).
bool zrIsPureInt(QStringView text);

// The dial search's order of contact rows: Chinese names (by pinyin initials)
// first, then the other names, names that are only digits last.
struct ZRContactSortKey
{
    QString name;          // the shown name
    QString compareString; // pinyin initials of a Chinese name, else the name
    bool isChineseName = false;
};
bool zrDialContactLess(const ZRContactSortKey& a, const ZRContactSortKey& b);

// The same order over keys prepared once per row (the compare string case-
// folded, the pure-integer test done), for sorting many rows.
struct ZRDialSortEntry
{
    QString name;
    QString foldedCompare;
    bool isChineseName = false;
    bool pureInt = false;
};
ZRDialSortEntry zrPrepareDialSort(const ZRContactSortKey& key);
bool zrDialSortLess(const ZRDialSortEntry& a, const ZRDialSortEntry& b);

// The contacts page's order: letter buckets (the upper-cased first character
// of the compare string; "#" for anything not A to Z), "#" first or last, the
// other buckets by the case-sensitive digit-run comparison; inside a bucket
// Chinese names first, then by the same comparison of compare strings.
QString zrContactBucketKey(const QString& compareString);
struct ZRContactBucketOrder
{
    bool poundFirst = true;
    bool bucketLess(const QString& a, const QString& b) const;
    bool rowLess(const ZRContactSortKey& a, const ZRContactSortKey& b) const;
};
