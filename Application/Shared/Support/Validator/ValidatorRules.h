#pragma once
// Checks of what a user typed (addresses, numbers, names, search keys) and
// small text tests. Pure functions of their arguments. A null QString stands
// for "no text".
#include <QString>

class ValidatorRules
{
public:
    // Every character an ASCII letter / letter or digit / digit (empty passes).
    static bool checkIfAlphabetical(const QString& text);
    static bool checkIfAlphaNumeric(const QString& text);
    static bool checkNumeric(const QString& text);
    static bool checkIfEmailId(const QString& text);
    static bool checkPostCodeUK(const QString& text);
    // The whole text is one IPv4 address (each octet 0 to 255) or one full
    // eight-group IPv6 address; nothing around it.
    static bool checkIfIPAddress(const QString& text);
    static bool checkIfVaildPhoneNumber(const QString& text);
    // (minimum, maximum) characters, no line break; (0, 0) accepts anything.
    static bool checkIfInRange(const QString& text, int minimum, int maximum);
    // A link with a scheme other than mailto and ftp somewhere in the text.
    static bool checkIfURL(const QString& text);
    static bool checkIfShorthandURL(const QString& text);

    // pattern: a regular expression, case-insensitive; a match anywhere.
    static bool hasInvalidString(const QString& text, const QString& pattern);
    static bool isdigit(const QString& text);
    static bool hasInAlphabet(const QString& text);
    static bool hasChineseWord(const QString& text);
    static bool hasChineseCharacterInHead(const QString& text);
    static bool hasChineseCharacter(const QString& text);
    static bool isNotEqualToString(const QString& text, const QString& other);
    // Literal, case-sensitive; an empty needle gives false.
    static bool containsString(const QString& text, const QString& needle);
    // The text between the first start marker and the next end marker after it.
    static bool stringBetweenString(const QString& text, const QString& start, const QString& end, QString* out);
    static bool isPureInt(const QString& text);
    static bool isPureFloat(const QString& text);
};

class StringHash
{
public:
    // Lower-case hex digests of the UTF-8 bytes up to the first NUL.
    static QString md5Hash(const QString& text);
    static QString sha1Hash(const QString& text);
};
