#pragma once
// Search texts shared by the dial, contacts and call-log pages.
#include <QString>

#include "ZRCallDataEntity.h"

// A typed search key as the phone book takes it: every U+2006 removed; the
// dial pad's "*" becomes "." when starAsDot (the dial search), else stays.
QString zrSearchKey(const QString& typed, bool starAsDot);

// The text with the run the phone book's matcher finds for the key (first
// occurrence) marked.
ZRMarkedText zrMarkMatch(const QString& text, const QString& key);

// An edited name or number as stored: trimmed of blanks and line ends at both
// ends, every U+2006 removed.
QString zrStoredText(const QString& typed);
