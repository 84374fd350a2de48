#pragma once
// The type faces of the user interface: a regular, a bold and a thin face at
// any size, and the three fixed fonts of the dial pad. The faces are loaded by
// family from the Noto fonts (Latin from "Noto Sans", CJK from "Noto Sans CJK
// SC" as fallback), so text metrics are the same on every machine. Sizes are
// in the interface's points, which are device-independent pixels here.
#include <QFont>
#include <QString>

#include <optional>

namespace FontCatalog
{
QFont defaultFontWithSize(double size);
QFont boldFontWithSize(double size);
QFont thinFontWithSize(double size);
QFont dialPadNumberFont();
QFont dialPadKeyFont();
QFont dialPadInputFieldFont();

// The font of a face name ("HelveticaNeue", "HelveticaNeue-Bold",
// "HelveticaNeue-Thin") at a size; nothing for a face the catalog does not know.
std::optional<QFont> fontWithName(const QString& face, double size);
} // namespace FontCatalog
