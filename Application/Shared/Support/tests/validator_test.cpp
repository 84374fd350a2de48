#include "ValidatorRules.h"

#include <gtest/gtest.h>

#include "test_table.h"

namespace
{
TEST(ValidatorRules, AddressesAreWholeAndInRange)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3.999", false},
        {"host 10.0.0.1", false},        // surrounding text
        {"10.0.0.1 10.0.0.2", false},
        {"10.0.0.1\n", false},
        {"1.2.3", false},
        {"fe80:0:0:0:200:f8ff:fe21:67cf", true},
        {"fe80::1", false},              // only the full eight-group form
        {"", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(ValidatorRules::checkIfIPAddress(QString::fromUtf8(c.text)), c.valid);
    }
    EXPECT_FALSE(ValidatorRules::checkIfIPAddress(QString()));
}

TEST(ValidatorRules, CharacterClassesAndRanges)
{
    EXPECT_TRUE(ValidatorRules::checkIfAlphabetical(""));
    EXPECT_TRUE(ValidatorRules::checkNumeric(""));
    EXPECT_FALSE(ValidatorRules::isdigit(""));
    EXPECT_FALSE(ValidatorRules::checkIfAlphabetical(QString()));
    EXPECT_TRUE(ValidatorRules::checkIfAlphaNumeric("abc123"));
    EXPECT_FALSE(ValidatorRules::checkIfAlphaNumeric("abc 123"));
    EXPECT_FALSE(ValidatorRules::checkNumeric("１２")) << "full-width digits are not ASCII digits";
    EXPECT_TRUE(ValidatorRules::checkIfInRange(QString(), 0, 0));
    EXPECT_TRUE(ValidatorRules::checkIfInRange("abc", 2, 4));
    EXPECT_FALSE(ValidatorRules::checkIfInRange("a", 2, 4));
    EXPECT_FALSE(ValidatorRules::checkIfInRange("abcde", 2, 4));
    EXPECT_FALSE(ValidatorRules::checkIfInRange("ab\nc", 2, 4));
    EXPECT_FALSE(ValidatorRules::checkIfInRange("abc", 4, 2)) << "minimum above maximum";
    EXPECT_TRUE(ValidatorRules::checkIfEmailId("a.b@example.com"));
    EXPECT_FALSE(ValidatorRules::checkIfEmailId("a@b"));
    EXPECT_TRUE(ValidatorRules::checkIfVaildPhoneNumber("13812345678"));
    EXPECT_FALSE(ValidatorRules::checkIfVaildPhoneNumber("1381234567"));
    EXPECT_TRUE(ValidatorRules::checkPostCodeUK("SW1A 1AA"));
    EXPECT_FALSE(ValidatorRules::checkPostCodeUK("12345"));
    EXPECT_TRUE(ValidatorRules::checkIfShorthandURL("example.com/path"));
    EXPECT_FALSE(ValidatorRules::checkIfShorthandURL("not a url"));
    EXPECT_TRUE(ValidatorRules::checkIfURL("see https://example.com/x"));
    EXPECT_FALSE(ValidatorRules::checkIfURL("mailto:a@example.com"));
    EXPECT_TRUE(ValidatorRules::hasInvalidString("user?name", "[?/\"]"));
    EXPECT_FALSE(ValidatorRules::hasInvalidString("user", "[")) << "a malformed pattern matches nothing";
}

TEST(ValidatorRules, ChineseRangesDiffer)
{
    const QString only4E00 = QString(QChar(0x4E00));
    EXPECT_FALSE(ValidatorRules::hasChineseWord(only4E00));
    EXPECT_TRUE(ValidatorRules::hasChineseCharacter(only4E00));
    EXPECT_TRUE(ValidatorRules::hasChineseWord("张三"));
    EXPECT_TRUE(ValidatorRules::hasChineseCharacterInHead("张三 a"));
    EXPECT_FALSE(ValidatorRules::hasChineseCharacterInHead("a张"));
    EXPECT_FALSE(ValidatorRules::hasChineseCharacter("张\n"));
    EXPECT_TRUE(ValidatorRules::hasInAlphabet("a1"));
    EXPECT_FALSE(ValidatorRules::hasInAlphabet(""));
}

TEST(ValidatorRules, SmallTextHelpers)
{
    QString between;
    EXPECT_TRUE(ValidatorRules::stringBetweenString("<a>x</a>", "<a>", "</a>", &between));
    EXPECT_EQ(between, "x");
    EXPECT_FALSE(ValidatorRules::stringBetweenString("end start", "start", "end", &between));
    EXPECT_FALSE(ValidatorRules::containsString("abc", ""));
    EXPECT_TRUE(ValidatorRules::containsString("abc", "bc"));
    EXPECT_TRUE(ValidatorRules::isPureInt(" 42"));
    EXPECT_FALSE(ValidatorRules::isPureInt("42a"));
    EXPECT_TRUE(ValidatorRules::isPureFloat("-4.5e3"));
    EXPECT_FALSE(ValidatorRules::isPureFloat("4.5.1"));
}

TEST(StringHash, KnownDigestsOfUtf8BytesUpToNul)
{
    EXPECT_EQ(StringHash::md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(StringHash::md5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(StringHash::sha1Hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(StringHash::md5Hash(QString("abc") + QChar(0) + "def"), StringHash::md5Hash("abc"));
    EXPECT_EQ(StringHash::md5Hash("中文").size(), 32);
    EXPECT_NE(StringHash::md5Hash("中文"), StringHash::md5Hash("中"));
}
} // namespace
