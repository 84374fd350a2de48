#pragma once
// XML property lists as Qt values: dictionaries are QVariantMap, arrays
// QVariantList, strings (and integers, reals and truth values, read as their
// text) QString. Only what the settings files use is read: dict, array,
// string, integer, real, true, false. Anything else makes the file unreadable.
#include <QString>
#include <QVariant>

#include <optional>

namespace plist
{
// The top-level object of the file; none when it is missing or not a
// well-formed property list.
std::optional<QVariant> readFile(const QString& path);
std::optional<QVariant> readData(const QByteArray& data);
QByteArray write(const QVariant& root);
// Written through a temporary file in the same folder, then renamed.
bool writeFileAtomically(const QString& path, const QVariant& root);
} // namespace plist
