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
