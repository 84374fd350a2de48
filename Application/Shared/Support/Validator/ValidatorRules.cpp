#include "ValidatorRules.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace
{
int countMatches(const QString& text, const QString& pattern,
                 QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    const QRegularExpression re(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    if (!re.isValid())
        return 0;
    int count = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

bool fullMatch(const QString& text, const QString& pattern)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::UseUnicodePropertiesOption);
    return re.isValid() && re.match(text).hasMatch();
}

bool allOf(const QString& text, const char* cls)
{
    return !text.isNull() && countMatches(text, QString::fromLatin1(cls)) == text.size();
}

QByteArray bytesToNul(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}
} // namespace

bool ValidatorRules::checkIfAlphabetical(const QString& text)
{
    return allOf(text, "[a-zA-Z]");
}

bool ValidatorRules::checkIfAlphaNumeric(const QString& text)
{
    return allOf(text, "[a-zA-Z0-9]");
}

bool ValidatorRules::checkNumeric(const QString& text)
{
    return allOf(text, "[0-9]");
}

bool ValidatorRules::checkIfEmailId(const QString& text)
{
    return countMatches(text, R"(^[+\w\.\-']+@[a-zA-Z0-9-]+(\.[a-zA-Z]{2,})+$)",
                        QRegularExpression::CaseInsensitiveOption) == 1;
}

bool ValidatorRules::checkPostCodeUK(const QString& text)
{
    static const QString kPattern = QStringLiteral(
        R"(^([A-PR-UWYZa-pr-uwyz]([0-9]{1,2}|([A-HK-Ya-hk-y][0-9]|[A-HK-Ya-hk-y][0-9]([0-9]|[ABEHMNPRV-Yabehmnprv-y]))|[0-9][A-HJKS-UWa-hjks-uw])\ {0,1}[0-9][ABD-HJLNP-UW-Zabd-hjlnp-uw-z]{2}|([Gg][Ii][Rr]\ 0[Aa][Aa])|([Ss][Aa][Nn]\ {0,1}[Tt][Aa]1)|([Bb][Ff][Pp][Oo]\ {0,1}([Cc]\/[Oo]\ )?[0-9]{1,4})|(([Aa][Ss][Cc][Nn]|[Bb][Bb][Nn][Dd]|[BFSbfs][Ii][Qq][Qq]|[Pp][Cc][Rr][Nn]|[Ss][Tt][Hh][Ll]|[Tt][Dd][Cc][Uu]|[Tt][Kk][Cc][Aa])\ {0,1}1[Zz][Zz]))$)");
    return countMatches(text, kPattern) == 1;
}

bool ValidatorRules::checkIfIPAddress(const QString& text)
{
    if (text.isNull())
        return false;
    static const QString kOctet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])");
    if (fullMatch(text, QStringLiteral("(?:%1\\.){3}%1").arg(kOctet)))
        return true;
    return fullMatch(text, QStringLiteral("(?:[0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}"));
}

bool ValidatorRules::checkIfVaildPhoneNumber(const QString& text)
{
    if (text.isNull())
        return false;
    static const char* const kPatterns[] = {
        R"(^1(3[0-9]|5[0-35-9]|8[025-9])\d{8}$)",
        R"(^1(34[0-8]|(3[5-9]|5[017-9]|8[278])\d)\d{7}$)",
        R"(^1(3[0-2]|5[256]|8[56])\d{8}$)",
        R"(^1((33|53|8[019])[0-9]|349)\d{7}$)",
    };
    for (const char* pattern : kPatterns)
        if (fullMatch(text, QString::fromLatin1(pattern)))
            return true;
    return false;
}

bool ValidatorRules::checkIfInRange(const QString& text, int minimum, int maximum)
{
    if (minimum == 0 && maximum == 0)
        return true;
    if (minimum < 0 || maximum < minimum)
        return false;
    return countMatches(text, QStringLiteral("^.{%1,%2}$").arg(minimum).arg(maximum)) == 1;
}

bool ValidatorRules::checkIfURL(const QString& text)
{
    if (text.isNull())
        return false;
    static const QRegularExpression re(
        QStringLiteral(R"((?:\b([a-zA-Z][a-zA-Z0-9+.\-]*):(?://)?[^\s/?#]+[^\s]*)|(?:\bwww\.[^\s]+\.[a-zA-Z]{2,}[^\s]*))"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    const QString scheme = m.captured(1).toLower();
    return scheme != "mailto" && scheme != "ftp";
}

bool ValidatorRules::checkIfShorthandURL(const QString& text)
{
    if (text.isNull())
        return false;
    return countMatches(text, R"(^((https?)://)?[a-z0-9-]+(\.[a-z0-9-]+)+([/?].*)?$)",
                        QRegularExpression::CaseInsensitiveOption) == 1;
}

bool ValidatorRules::hasInvalidString(const QString& text, const QString& pattern)
{
    return countMatches(text, pattern, QRegularExpression::CaseInsensitiveOption) > 0;
}

bool ValidatorRules::isdigit(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool ValidatorRules::hasInAlphabet(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ValidatorRules::hasChineseWord(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0x4E00 && c.unicode() < 0x9FFF)
            return true;
    return false;
}

bool ValidatorRules::hasChineseCharacterInHead(const QString& text)
{
    return !text.isEmpty() && text[0].unicode() > 0x4E00 && text[0].unicode() < 0x9FFF;
}

bool ValidatorRules::hasChineseCharacter(const QString& text)
{
    if (text.contains('\n') || text.contains('\r'))
        return false;
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5)
            return true;
    return false;
}

bool ValidatorRules::isNotEqualToString(const QString& text, const QString& other)
{
    return text != other;
}

bool ValidatorRules::containsString(const QString& text, const QString& needle)
{
    return !needle.isEmpty() && text.contains(needle, Qt::CaseSensitive);
}

bool ValidatorRules::stringBetweenString(const QString& text, const QString& start, const QString& end, QString* out)
{
    const int a = text.indexOf(start);
    if (a < 0)
        return false;
    const int from = a + start.size();
    const int b = text.indexOf(end, from);
    if (b < 0)
        return false;
    if (out)
        *out = text.mid(from, b - from);
    return true;
}

bool ValidatorRules::isPureInt(const QString& text)
{
    const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?[0-9]+$)"));
    return re.match(text).hasMatch();
}

bool ValidatorRules::isPureFloat(const QString& text)
{
    const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$)"));
    return re.match(text).hasMatch();
}

QString StringHash::md5Hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytesToNul(text), QCryptographicHash::Md5).toHex());
}

QString StringHash::sha1Hash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytesToNul(text), QCryptographicHash::Sha1).toHex());
}
